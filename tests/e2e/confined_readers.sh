#!/usr/bin/env bash
# From outside, while the real program plays an MP3, a FLAC, an Ogg Vorbis, an M4A and a
# module (given on its command line: played one after another) and reads their titles: the player's own memory
# map never holds a library that reads a sound file's bytes, and every decoder helper it
# starts is confined (seccomp filtering, no new privileges, a finite address-space limit).
# Usage: confined_readers.sh ZET MODULE
set -uo pipefail
bin=$1
module=$2
for tool in Xvfb xwininfo ffmpeg; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
# Through a real PipeWire, as on a desktop: the player's own output then. (SDL, its fallback
# where no sound server runs, links PulseAudio's client library, which links libsndfile: that
# would be mapped, though the player never hands it a byte.)
if [ -z "${SOUND_SERVER_DIR:-}" ]; then
  exec "$(dirname "$0")/../support/sound-server" "$0" "$@"
fi

work=$(mktemp -d)
. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb
player=""
trap 'kill $player $xvfb 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
export DISPLAY=$display

ff() { ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=f=440:d=2" -ac 2 "$@"; }
ff "$work/a.mp3" && ff "$work/b.flac" && ff -c:a libvorbis "$work/c.ogg" && ff -c:a aac "$work/d.m4a" ||
  { echo "FAIL: fixtures"; exit 1; }
cp "$module" "$work/e.med"

# Under AddressSanitizer the helpers set no address-space limit (its shadow memory needs
# terabytes of address space).
sanitized=0
ldd "$bin" | grep -q libasan && sanitized=1

# The files on the command line: added to the list and played in turn, their titles read.
env -u SDL_AUDIODRIVER XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb "$bin" "$work/a.mp3" "$work/b.flac" "$work/c.ogg" "$work/d.m4a" "$work/e.med" 2>"$work/err" &
player=$!

forbidden='libmpg123|libsndfile|libFLAC|libvorbis|libopus|libavcodec|libavformat|libopenmpt|libxmp|libtag'
found=""
helpers=0
bad=""
declare -A seen
for _ in $(seq 150); do  # 15 s: the list plays once through
  kill -0 "$player" 2>/dev/null || break
  hit=$(grep -Eo "($forbidden)[^/ ]*" "/proc/$player/maps" 2>/dev/null | sort -u | tr '\n' ' ')
  [ -n "$hit" ] && found="$found $hit"
  for child in $(pgrep -P "$player" 2>/dev/null); do
    [ "$(cat "/proc/$child/comm" 2>/dev/null)" = zet-xmp ] || continue
    status=$(cat "/proc/$child/status" 2>/dev/null) || continue
    # A helper is confined before it says hello; one caught in its first milliseconds is not
    # counted, and one counted once is not counted again.
    grep -q '^Seccomp:[[:space:]]*2' <<<"$status" || continue
    [ -n "${seen[$child]:-}" ] && continue
    seen[$child]=1
    helpers=$((helpers + 1))
    grep -q '^NoNewPrivs:[[:space:]]*1' <<<"$status" || bad="$bad $child:new-privileges"
    as=$(awk '/^Max address space/ {print $4}' "/proc/$child/limits" 2>/dev/null)
    if [ "$sanitized" = 0 ] && { [ -z "$as" ] || [ "$as" = unlimited ]; }; then bad="$bad $child:address-space=$as"; fi
    grep -q libmpg123 "/proc/$child/maps" 2>/dev/null || bad="$bad $child:not-a-decoder-helper"
  done
  sleep 0.1
done
kill -0 "$player" 2>/dev/null || { echo "FAIL: the player ended: $(head -c 400 "$work/err")"; exit 1; }
grep -q libpipewire "/proc/$player/maps" || { echo "FAIL: the player is not on PipeWire"; exit 1; }
kill -TERM "$player"
wait "$player" 2>/dev/null
player=""
fail=0
if [ -n "$found" ]; then
  echo "FAIL: the player mapped:$(tr ' ' '\n' <<<"$found" | sort -u | tr '\n' ' ')"
  fail=1
fi
if [ "$helpers" -lt 3 ]; then
  echo "FAIL: only $helpers confined helper(s) seen"
  fail=1
fi
if [ -n "$bad" ]; then
  echo "FAIL: helpers not confined:$bad"
  fail=1
fi
[ "$fail" = 0 ] && echo "ok: the player mapped no reader of sound files; $helpers helpers seen, each confined"
exit $fail
