#!/usr/bin/env bash
# Hostile files through the real program under Xvfb: a FIFO, links to /dev/zero and
# /dev/urandom, a folder and a socket, each named as a sound file, a module or a playlist,
# given on the command line. For each the player must stay up, print what it refused on
# standard error when ZET_HOSTILE_MESSAGES=1 (the window's failure line), and end on SIGTERM
# within a second with exit code 0.
# With ZET_XMP_CRASH_PRELOAD set (a library that makes libxmp's loader abort on marked
# files) and ZET_MED_SEED (an OctaMED module), one more case: a module that crashes libxmp.
# Usage: hostile_files.sh ZET [EXTENSION...]   (default: mp3 wav mod m3u)
set -uo pipefail
bin=$1
shift
exts=("$@")
[ ${#exts[@]} -gt 0 ] || exts=(mp3 wav mod m3u)
for tool in Xvfb xwininfo python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done

work=$(mktemp -d)
. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb
player=""
sockets=""
trap 'kill $player $sockets $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=$display
export XDG_CONFIG_HOME="$work/config"

has_window() {
  xwininfo -root -tree 2>/dev/null | grep -q '"Zet MP3"'
}

make_case() {  # make_case KIND PATH
  case $1 in
    fifo) mkfifo "$2" ;;
    zero) ln -s /dev/zero "$2" ;;
    urandom) ln -s /dev/urandom "$2" ;;
    folder) mkdir "$2" ;;
    socket) python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])' "$2" ;;
    crashes-libxmp) { cat "$ZET_MED_SEED"; printf 'ZET-LIBXMP-CRASHES-HERE'; } >"$2" ;;
  esac
}

failures=0
printf '%-8s %-4s %s\n' kind ext "what the player did"
for ext in "${exts[@]}"; do
  kinds=(fifo zero urandom folder socket)
  if [ "$ext" = mod ] && [ -n "${ZET_XMP_CRASH_PRELOAD:-}" ] && [ -n "${ZET_MED_SEED:-}" ]; then
    kinds+=(crashes-libxmp)
  fi
  for kind in "${kinds[@]}"; do
    file="$work/$kind-file.$ext"
    make_case "$kind" "$file"
    err="$work/err-$kind-$ext.txt"
    preload=""
    [ "$kind" = crashes-libxmp ] && preload=$ZET_XMP_CRASH_PRELOAD  # reaches libxmp's helper only
    # No session bus: each case is a player of its own, never handing its file to the last.
    run="$work/run-$kind-$ext"
    mkdir -m 700 "$run"
    env -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$run" \
      SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb LD_PRELOAD="$preload" \
      ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" "$bin" "$file" 2>"$err" &
    player=$!
    verdict=""
    for _ in $(seq 200); do has_window && break; kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
    has_window || verdict="no window ($(kill -0 "$player" 2>/dev/null && echo running || echo ended); $(head -c 300 "$err" | tr '\n' ' '))"
    sleep 1.5  # the file is opened, refused, and its title asked for
    if [ -z "$verdict" ] && ! kill -0 "$player" 2>/dev/null; then verdict="died"; fi
    if [ -z "$verdict" ]; then
      kill -TERM "$player"
      gone=""
      for i in $(seq 20); do
        sleep 0.05
        kill -0 "$player" 2>/dev/null || { gone=$(( i * 50 )); break; }
      done
      if [ -z "$gone" ]; then
        verdict="still running 1 s after SIGTERM"
        kill -KILL "$player" 2>/dev/null
      fi
    fi
    wait "$player" 2>/dev/null
    rc=$?
    player=""
    [ -n "$verdict" ] || [ "$rc" = 0 ] || verdict="exit code $rc"
    said=$(grep -m1 -F "$kind-file.$ext" "$err" || true)
    # A module that takes libxmp's helper down may still play through libopenmpt: no message then.
    if [ -z "$verdict" ] && [ "${ZET_HOSTILE_MESSAGES:-0}" = 1 ] && [ -z "$said" ] && [ "$kind" != crashes-libxmp ]; then
      verdict="said nothing"
    fi
    if [ -n "$verdict" ]; then
      failures=$(( failures + 1 ))
      printf '%-8s %-4s FAIL: %s\n' "$kind" "$ext" "$verdict"
    else
      printf '%-8s %-4s stayed up, ended %s ms after SIGTERM%s\n' "$kind" "$ext" "$gone" "${said:+; said: $said}"
    fi
    rm -rf "$file"
  done
done
[ "$failures" = 0 ] || { echo "FAIL: $failures case(s)"; exit 1; }
