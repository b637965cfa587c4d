#!/usr/bin/env bash
# The real program under a Wayland compositor that takes input, as a user drives it: weston's
# X11 backend inside Xvfb, its output one X window that xdotool types and clicks into.
# Native on Wayland at scale 1 and 2, and as an X11 client through weston's Xwayland:
#   - keys X, C and V play, pause and stop (read back over MPRIS on a private bus);
#   - a drag on the window's surface moves it with the pointer (the compositor's move,
#     seen where the compositor draws it: the window's box in weston's output);
#   - the Open button shows the file dialog, and Escape closes it (native only);
#   - the close button ends the program with exit code 0 (native only).
# Skips (77) where Xvfb, weston or its X11 backend, Qt's Wayland plugin or Xwayland is missing.
set -uo pipefail
bin=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xwininfo xdotool import weston dbus-run-session playerctl sox; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
/usr/bin/python3 -c 'import numpy, PIL' 2>/dev/null || { echo "SKIP: python3-numpy or python3-pil missing"; exit 77; }
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
ls "$plugins"/platforms/libqwayland-*.so >/dev/null 2>&1 || { echo "SKIP: Qt's Wayland plugin missing"; exit 77; }
if [ -z "${ZET_PRIVATE_BUS:-}" ]; then exec env ZET_PRIVATE_BUS=1 dbus-run-session -- "$0" "$@"; fi
[ -n "${ZET_DEBUG:-}" ] && set -x

work=$(mktemp -d)
chmod 700 "$work"
log=/dev/null
fail() {
  echo "FAIL: $*"
  [ -s "$log" ] && grep -v '^\[' "$log" | tail -5 | sed 's/^/  player: /'
  [ -n "${ZET_KEEP:-}" ] && { echo "  kept: $work"; trap - EXIT; }
  exit 1
}
. "$here/../support/xvfb.sh"
start_xvfb
weston_pid=""
player=""
trap 'kill $player $weston_pid 2>/dev/null; sleep 0.2; kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=$display XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work/config
cd "$work"
sox -n -r 8000 -c 1 long.wav synth 150 sine 440 vol 0.3

# A plain background, no panel (nothing to launch by a stray click), no animations.
background=406080
cat >weston.ini <<EOF
[core]
idle-time=0
[shell]
panel-position=none
background-color=0xff$background
locking=false
animation=none
close-animation=none
startup-animation=none
focus-animation=none
[keyboard]
keymap_layout=us
EOF

# Polls `$@` until it succeeds: up to $1 tenths of a second.
poll() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  return 1
}
pc() { playerctl -p zet "$@" 2>/dev/null; }
status_is() { [ "$(pc status)" = "$1" ]; }
# The box of the player's window in weston's output (pixels of the X window).
box() {
  import -silent -window "$outer" "$work/shot.png" 2>/dev/null && /usr/bin/python3 "$here/../support/window_box.py" "$work/shot.png" "$background" 60
}
box_is_size() {  # WIDTH HEIGHT: sets x y
  local b
  b=$(box) || return 1
  read -r x y w h <<<"$b"
  [ "$b" != none ] && [ $((w - $1)) -ge -2 ] && [ $((w - $1)) -le 2 ] && [ $((h - $2)) -ge -2 ] && [ $((h - $2)) -le 2 ]
}
box_at() {  # X Y, each within 2 pixels
  local b
  b=$(box) || return 1
  read -r x y w h <<<"$b"
  [ "$b" != none ] && [ $((x - $1)) -ge -2 ] && [ $((x - $1)) -le 2 ] && [ $((y - $2)) -ge -2 ] && [ $((y - $2)) -le 2 ]
}
# Points in the window, in its own pixels (1x), at the compositor's scale.
# Through Xwayland, weston draws a 1 px border round the window, inside its box.
at() {
  local border=0
  [ "$platform" = xcb ] && border=1
  echo $((x + border + $1 * scale)) $((y + border + $2 * scale))
}

start_weston() {  # SCALE [--xwayland]
  local socket=zet-$$-$1
  weston --backend=x11-backend.so --config="$work/weston.ini" --socket="$socket" --scale="$1" \
    --width=$((800 / $1)) --height=$((600 / $1)) "${@:2}" >"$work/weston.txt" 2>&1 &
  weston_pid=$!
  # Weston that cannot start here (no X11 backend, no GL or pixman renderer) is the
  # machine's lack, not the player's fault.
  if ! poll 300 test -S "$work/$socket"; then
    echo "SKIP: weston's X11 backend did not start: $(grep -i 'fatal\|fail\|error' "$work/weston.txt" | head -2)"
    exit 77
  fi
  export WAYLAND_DISPLAY=$socket
  outer=""
  for _ in $(seq 100); do
    outer=$(xwininfo -root -tree | awk '/"Weston Compositor/ {print $1; exit}')
    [ -n "$outer" ] && break
    sleep 0.1
  done
  [ -n "$outer" ] || fail "no window of weston's on the X server"
  # The pointer rests in a corner, off the window, where it hides nothing.
  xdotool mousemove 799 599
}
stop_weston() {
  kill "$weston_pid" 2>/dev/null
  wait "$weston_pid" 2>/dev/null
  weston_pid=""
}

# Starts the player on long.wav (PLATFORM: wayland or xcb) and waits until it plays and
# its window stands in weston's output at its size.
start_player() {
  platform=$1
  log=$work/player-$1-$scale.txt
  env -u QT_QPA_PLATFORM -u QT_SCALE_FACTOR QT_QPA_PLATFORM="$1" SDL_AUDIODRIVER=dummy WAYLAND_DEBUG=client \
    ${2:+DISPLAY=$2} "$bin" long.wav 2>"$log" &
  player=$!
  poll 300 status_is Playing || fail "$1 at scale $scale: not playing (${status:-no answer})"
  # Off the window, where the pointer hides nothing (weston may have missed the first move).
  xdotool mousemove 790 590 mousemove 799 599
  poll 300 focus_on "Zet MP3" || fail "$1 at scale $scale: the window does not have the keyboard (focus: $(focused))"
  poll 300 box_is_size $((289 * scale)) $((191 * scale)) ||
    fail "$1 at scale $scale: no $((289 * scale))x$((191 * scale)) window in weston's output (box: $(box))"
}

keys() {  # what
  local key want
  for step in c:Paused x:Playing v:Stopped x:Playing; do
    key=${step%%:*}
    want=${step#*:}
    xdotool key "$key"
    poll 100 status_is "$want" || fail "$1: key ${key^^} left the player $(pc status), not $want"
  done
}

# Sets x y w h to the window's box; false when there is none.
where() {
  local b
  b=$(box) && [ "$b" != none ] && read -r x y w h <<<"$b"
}
# Where Xwayland has the pointer: "X Y WINDOW".
xwayland_pointer() {
  DISPLAY=$xwayland xdotool getmouselocation --shell 2>/dev/null | sed -n 's/^[XYW][A-Z]*=//p' | head -3 | tr '\n' ' ' | sed 's/ $//'
}
# Puts the pointer at PX PY over the window and waits until the player has it there, as a
# hand rests a moment before it presses (a press in the same instant as the move can reach
# Xwayland before the pointer does).
pointer_in() {
  if [ "$platform" = xcb ]; then
    # Xwayland saw the pointer move (from where it was before this move: $3): it has it
    # over its one window. (Neither its coordinates nor the X window under them tell more:
    # after a compositor move, Xwayland's idea of where the window is lags weston's.)
    [ "$(xwayland_pointer)" != "$3" ]
  else
    grep -o 'wl_pointer@[0-9]*\.\(enter\|leave\)(' "$log" | tail -1 | grep -q enter
  fi
}
# weston's X11 backend at times passes no moves on to the window under the pointer until
# the pointer has been elsewhere in its output (above the window helps where beside it does
# not): the pointer then visits the places around the window in turn and comes back.
hover() {
  local around=() spot
  [ "$y" -gt 8 ] && around+=("$((x + w / 2)) 4")
  [ "$x" -gt 8 ] && around+=("4 $((y + h / 2))")
  [ $((y + h)) -lt 592 ] && around+=("$((x + w / 2)) 596")
  [ $((x + w)) -lt 792 ] && around+=("796 $((y + h / 2))")
  for i in $(seq 12); do
    if [ "$platform" = xcb ]; then
      # Twice, a little apart: Xwayland keeps the pointer where it last saw it, and only a
      # move it sees shows that the pointer reached it.
      local was
      was=$(xwayland_pointer)
      # (The first, 2 px towards the window's middle: a small button's edge is near.)
      local mx=2 my=2
      [ "$1" -gt $((x + w / 2)) ] && mx=-2
      [ "$2" -gt $((y + h / 2)) ] && my=-2
      xdotool mousemove $(($1 + mx)) $(($2 + my))
      if poll 10 pointer_in "$1" "$2" "$was"; then
        was=$(xwayland_pointer)
        xdotool mousemove "$1" "$2"
        poll 10 pointer_in "$1" "$2" "$was" && return 0
      fi
    else
      xdotool mousemove "$1" "$2"
      poll 10 pointer_in "$1" "$2" && return 0
    fi
    spot=${around[$((i % ${#around[@]}))]}
    xdotool mousemove $spot
    sleep 0.2
  done
  fail "the pointer did not reach the window at $1 $2 (pointer: $([ "$platform" = xcb ] && DISPLAY=$xwayland xdotool getmouselocation 2>&1))"
}
moved_from() { where && [ "$x $y" != "$1 $2" ]; }
within() { [ "$1" -ge $(($2 - 2)) ] && [ "$1" -le $(($3 + 2)) ]; }
# Drags the surface towards the output's middle in ten steps of the pointer, as a hand does.
# The compositor takes the drag over once the player asked it to, a moment after the press
# (later on a loaded machine): the pointer goes on one step at a time until the window
# follows, and from then on the window keeps the grabbed point under the pointer.
drag() {  # what
  local x0=$x y0=$y dx=8 dy=6 px py steps=10 first=0 i
  [ "$x" -gt $(((800 - w) / 2)) ] && dx=-8
  [ "$y" -gt $(((600 - h) / 2)) ] && dy=-6
  read -r px py <<<"$(at 200 88)"
  hover "$px" "$py"
  xdotool mousedown 1
  for i in $(seq $steps); do
    xdotool mousemove $((px + dx * i)) $((py + dy * i))
    if [ "$first" = 0 ]; then
      poll 20 moved_from "$x0" "$y0" && first=$i
    else
      sleep 0.03
    fi
  done
  sleep 0.1
  xdotool mouseup 1
  xdotool mousemove 799 599
  [ "$first" != 0 ] || fail "$1: the window did not follow the pointer (at $(box), from $x0 $y0)"
  # Every step from the one the window first followed moved it.
  local lo=$((steps - first + 1)) hi=$steps
  poll 50 eval 'where && within $(((x - x0) / dx)) $lo $hi && within $(((y - y0) / dy)) $lo $hi' ||
    fail "$1: the drag left the window at $(box), from $x0 $y0: not $lo to $hi steps of ($dx, $dy)"
}

# The title of the window that has the keyboard: native, the title of the top-level whose
# surface the compositor last gave the keyboard (none after a leave); on X11, Xwayland's focus.
focused() {
  if [ "$platform" = xcb ]; then
    DISPLAY=$xwayland xdotool getwindowfocus getwindowname 2>/dev/null
    return
  fi
  local last surface xdg toplevel
  last=$(grep -o 'wl_keyboard@[0-9]*\.\(enter\|leave\)([0-9]*, wl_surface@[0-9]*' "$log" | tail -1)
  case "$last" in *enter*) ;; *) return 1 ;; esac
  surface=${last##*@}
  xdg=$(grep -o "get_xdg_surface(new id xdg_surface@[0-9]*, wl_surface@$surface)" "$log" | tail -1 |
    grep -o 'xdg_surface@[0-9]*' | cut -d@ -f2)
  [ -n "$xdg" ] || return 1
  toplevel=$(grep -o "xdg_surface@$xdg\.get_toplevel(new id xdg_toplevel@[0-9]*" "$log" | tail -1 | cut -d@ -f3)
  [ -n "$toplevel" ] || return 1
  grep -o "xdg_toplevel@$toplevel\.set_title(\"[^\"]*\")" "$log" | tail -1 | sed 's/.*set_title("\(.*\)")/\1/'
}
focus_on() { [ "$(focused)" = "$1" ]; }

open_dialog() {  # what: the Open button shows the file dialog with the keyboard; Escape closes it
  read -r px py <<<"$(at 128 88)"
  hover "$px" "$py"
  xdotool click 1
  xdotool mousemove 799 599
  poll 150 focus_on "Select Filename" || fail "$1: no file dialog with the keyboard after a click on Open (focus: $(focused))"
  # Escape closes it; the window takes the keyboard back, and its keys work again.
  xdotool key Escape
  poll 100 focus_on "Zet MP3" || fail "$1: the window did not take the keyboard back after Escape (focus: $(focused))"
  xdotool key v
  poll 100 status_is Stopped || fail "$1: V after the dialog left the player $(pc status)"
}

close_button() {  # what: a click on the close button ends the program, with code 0
  local rc
  read -r px py <<<"$(at 284 4)"
  hover "$px" "$py"
  xdotool click 1
  poll 100 eval '! kill -0 "$player" 2>/dev/null' || fail "$1: still running 10 s after a click on the close button"
  wait "$player"
  rc=$?
  player=""
  [ "$rc" = 0 ] || fail "$1: ended with code $rc after the close button"
}

# --- Native on Wayland ----------------------------------------------------------------------
for scale in 1 2; do
  start_weston "$scale"
  start_player wayland
  keys "wayland at scale $scale"
  drag "wayland at scale $scale"
  open_dialog "wayland at scale $scale"
  close_button "wayland at scale $scale"
  echo "wayland at scale $scale: keys X, C, V, a drag by the surface, the Open dialog and the close button work"
  stop_weston
done

# --- Through Xwayland -----------------------------------------------------------------------
scale=1
command -v Xwayland >/dev/null || { echo "SKIP: Xwayland missing (the native checks passed)"; exit 77; }
start_weston 1 --xwayland
xwayland=$(grep -o 'xserver listening on display :[0-9]*' "$work/weston.txt" | grep -o ':[0-9]*$')
[ -n "$xwayland" ] || fail "weston started no Xwayland: $(tail -3 "$work/weston.txt")"
start_player xcb "$xwayland"
keys "Xwayland"
drag "Xwayland"
open_dialog "Xwayland"
close_button "Xwayland"
echo "Xwayland: keys X, C, V, a drag by the surface, the Open dialog and the close button work"
stop_weston
