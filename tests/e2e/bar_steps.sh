#!/usr/bin/env bash
# The position bar of the real program under Xvfb, clicked with xdotool at several places of
# a track while it plays: its right arrow and the trough right of the thumb never move the
# track back, its left arrow and the trough left of the thumb never move it forward, though
# the thumb lags the track by up to a second. The position is read over MPRIS on a private bus.
set -uo pipefail
bin=$(readlink -f "$1")
for tool in Xvfb xwininfo xdotool dbus-run-session playerctl sox; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
if [ -z "${ZET_PRIVATE_BUS:-}" ]; then
  exec env ZET_PRIVATE_BUS=1 dbus-run-session -- "$0" "$@"
fi
work=$(mktemp -d)
fail() { echo "FAIL: $*"; [ -s "$work/err.txt" ] && sed 's/^/  player: /' "$work/err.txt"; exit 1; }
. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb
player=""
trap 'kill $player $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=$display XDG_CONFIG_HOME="$work/config"

cd "$work"
# 150 s: a step of the bar (1 %) is 1.5 s, so a thumb a second behind often sits a step back.
sox -n -r 8000 -c 1 long.wav synth 150 sine 440 vol 0.3
env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy "$bin" long.wav 2>"$work/err.txt" &
player=$!
pc() { playerctl -p zet "$@" 2>/dev/null; }
for _ in $(seq 100); do [ "$(pc status)" = Playing ] && break; sleep 0.1; done
[ "$(pc status)" = Playing ] || fail "not playing"
id=$(xdotool search --name '^Zet MP3$' | head -n 1)
[ -n "$id" ] || fail "no window"

# The bar: 257 x 9 at (16, 64) in the window, 9 px of arrow at each end.
y=68
right_arrow=268
left_arrow=20
checked=0
step() {  # step NAME X WAY(+1|-1)
  local before after
  before=$(pc position)
  xdotool mousemove --window "$id" "$2" "$y" click 1
  sleep 0.15
  after=$(pc position)
  [ -n "${ZET_DEBUG:-}" ] && echo "$1: $before -> $after"
  if [ "$3" = 1 ]; then
    awk -v a="$after" -v b="$before" 'BEGIN { exit !(a > b) }' || fail "$1 at ${before}s went back to ${after}s"
  else
    awk -v a="$after" -v b="$before" 'BEGIN { exit !(a < b - 0.05) }' || fail "$1 at ${before}s went to ${after}s"
  fi
  checked=$((checked + 1))
}
# Between clicks the track plays on past the place the last seek left the thumb, and the
# tick follows it once a second: each click lands at another point between two ticks.
pause() { sleep "1.$((RANDOM % 9))$((RANDOM % 10))"; }
for place in 10 60 110 135; do
  pc position "$place" >/dev/null
  for i in 1 2; do
    pause; step "right arrow" "$right_arrow" 1
    pause; step "left arrow" "$left_arrow" -1
  done
  # The trough on the far side of the thumb from where it stands.
  pause
  if [ "$place" -lt 75 ]; then step "trough right" 250 1; else step "trough left" 40 -1; fi
done
echo "ok: $checked steps on the bar, none the wrong way"
