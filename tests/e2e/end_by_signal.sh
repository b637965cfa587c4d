#!/usr/bin/env bash
# The real program under Xvfb plays a WAV file (opened through its Open button and file
# dialog, the sound written by SDL's disk driver), then gets SIGTERM, SIGINT or SIGHUP: it
# must end through the window's close path, with exit code 0, within a second.
set -uo pipefail
bin=$1
for tool in Xvfb openbox xwininfo xdotool python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb
player=""
wm=""
trap 'kill $player $wm $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=$display
# What the player remembers (volume, display modes) stays in this run: never the user's own.
export XDG_CONFIG_HOME="$work/config"
openbox >/dev/null 2>&1 &
wm=$!
sleep 0.5

# 20 s of a 440 Hz tone at half scale, 44.1 kHz stereo 16-bit.
python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
    one = b"".join(struct.pack("<hh", v, v) for v in
                   (int(16000 * math.sin(2 * math.pi * 440 * i / 44100)) for i in range(44100)))
    w.writeframes(one * 20)
PY

window_named() {  # prints the id of the first window with this exact name, if any
  xwininfo -root -tree 2>/dev/null | awk -v n="\"$1\"" 'index($0, n) && !id {id=$1} END {print id}'
}
wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds
  local tries=$(( $1 * 10 )); shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}
has_window() { [ -n "$(window_named "$1")" ]; }
no_window() { [ -z "$(window_named "$1")" ]; }
has_sound() { [ -s "$1" ] && [ "$(tr -d '\000' <"$1" | head -c 1 | wc -c)" = 1 ]; }

for sig in TERM INT HUP; do
  out="$work/out-$sig.raw"
  # The generic Qt theme, so the file dialog is Qt's own whatever the desktop around.
  env -u QT_QPA_PLATFORM -u QT_QPA_PLATFORMTHEME -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION \
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$out" QT_QPA_PLATFORM=xcb "$bin" 2>"$work/err-$sig.txt" &
  player=$!
  wait_for 10 has_window "Zet MP3" || fail "SIG$sig: the window did not appear"
  id=$(window_named "Zet MP3")
  wait_for 5 sh -c "xprop -root _NET_ACTIVE_WINDOW | grep -qi \"$(printf '0x%x' "$id")\"" ||
    fail "SIG$sig: the window is not active"

  # Open has the focus: Space opens the dialog; type the file's path and accept.
  xdotool key space
  wait_for 10 has_window "Select Filename" || fail "SIG$sig: the file dialog did not open"
  sleep 0.3
  xdotool type --delay 2 "$work/tone.wav"
  sleep 0.2
  for _ in 1 2 3; do  # a first Return may only take the completer's choice
    xdotool key Return
    wait_for 2 no_window "Select Filename" && break
  done
  no_window "Select Filename" || fail "SIG$sig: the file dialog did not close"
  wait_for 10 has_sound "$out" || fail "SIG$sig: no sound came out"

  kill -"$sig" "$player"
  gone=""
  for i in $(seq 20); do
    sleep 0.05
    kill -0 "$player" 2>/dev/null || { gone=$(( i * 50 )); break; }
  done
  [ -n "$gone" ] || fail "SIG$sig: the player still runs a second later"
  wait "$player"
  rc=$?
  player=""
  [ "$rc" = 0 ] || fail "SIG$sig: exit code $rc"
  grep -q "ran short" "$work/err-$sig.txt" && fail "SIG$sig: the output ran short: $(grep 'ran short' "$work/err-$sig.txt")"
  echo "SIG$sig while playing: ended with code 0 within ${gone} ms"
done
