#!/usr/bin/env bash
# The real program in a real X server with a window manager: the window shows centred,
# borderless, at its size, active, off the taskbar; closing it through the window manager
# ends the program.
set -uo pipefail
bin=$1
for tool in Xvfb openbox xwininfo xprop wmctrl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
fail() { echo "FAIL: $*"; exit 1; }

. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb
player=""
wm=""
config=$(mktemp -d)
trap 'kill $player $wm $xvfb 2>/dev/null || true; rm -rf "$config"' EXIT
export DISPLAY=$display
# What the player remembers (volume, display modes) stays in this run: never the user's own.
export XDG_CONFIG_HOME=$config
openbox >/dev/null 2>&1 &
wm=$!
sleep 0.5

env -u QT_QPA_PLATFORM SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb "$bin" &
player=$!
id=""
for _ in $(seq 100); do
  id=$(xwininfo -root -tree 2>/dev/null | awk '/"Zet MP3"/ && !id {id=$1} END {print id}')
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || fail "the window did not appear"
sleep 0.5

info=$(xwininfo -id "$id")
width=$(awk '/Width:/ {print $2}' <<<"$info")
height=$(awk '/Height:/ {print $2}' <<<"$info")
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
[ "$width" = 289 ] && [ "$height" = 191 ] || fail "size ${width}x${height}, not 289x191"
[ $(( x - 255 )) -ge -1 ] && [ $(( x - 255 )) -le 1 ] || fail "not centred: x=$x"
[ $(( y - 204 )) -ge -1 ] && [ $(( y - 204 )) -le 1 ] || fail "not centred: y=$y"

# The window manager applies these asynchronously: allow it a few seconds on a busy machine.
for _ in $(seq 50); do
  state=$(xprop -id "$id" _NET_WM_STATE)
  grep -q _NET_WM_STATE_SKIP_TASKBAR <<<"$state" && break
  sleep 0.1
done
grep -q _NET_WM_STATE_SKIP_TASKBAR <<<"$state" || fail "no skip-taskbar state: $state"
# Borderless: the window manager adds no frame.
extents=$(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null)
if grep -q '=' <<<"$extents"; then
  grep -q '= 0, 0, 0, 0' <<<"$extents" || fail "the window has a frame: $extents"
fi
# It starts active, ready for its keys.
for _ in $(seq 50); do
  active=$(xprop -root _NET_ACTIVE_WINDOW | awk '{print $NF}')
  [ "$(printf '%d' "$active" 2>/dev/null)" = "$(printf '%d' "$id")" ] && break
  sleep 0.1
done
[ "$(printf '%d' "$active" 2>/dev/null)" = "$(printf '%d' "$id")" ] || fail "the window is not active (active: $active, ours: $id)"
# Docks match the window to its desktop entry (StartupWMClass=zet; the desktop-file hint)
# and find an icon at every size they draw.
class=$(xprop -id "$id" WM_CLASS)
grep -q '= "zet", "zet"' <<<"$class" || fail "window class: $class"
entry=$(xprop -id "$id" _KDE_NET_WM_DESKTOP_FILE 2>/dev/null)
if grep -q '=' <<<"$entry"; then grep -q '"org.zetmp3.Zet"' <<<"$entry" || fail "desktop file hint: $entry"; fi
icons=$(xprop -len 1000000 -id "$id" -notype _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sort -u | tr '\n' ' ')
for size in 16 32 48 64 128 256; do
  grep -q "Icon ($size x $size)" <<<"$icons" || fail "no $size px icon: $icons"
done
echo "window: ${width}x${height} at $x,$y, active; $state; $class; $entry; $icons"

wmctrl -c "Zet MP3" || fail "could not ask the window to close"
for _ in $(seq 50); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$player" 2>/dev/null; then fail "the program still runs after its window closed"; fi
wait "$player"
rc=$?
[ "$rc" = 0 ] || fail "exit code $rc"
player=""
echo "closed: the program ended"
