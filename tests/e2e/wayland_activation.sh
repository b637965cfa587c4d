#!/usr/bin/env bash
# A second start brings the running player forward on Wayland with its launcher's token:
# under a headless sway (a compositor that takes XDG activation tokens; weston 10 has none),
# another window has the focus, a token is asked of the compositor as a launcher does, and
# `zet` (no files), then `zet FILE`, runs with it in XDG_ACTIVATION_TOKEN. The running player
# must send xdg_activation_v1.activate with that very token (its WAYLAND_DEBUG log) and the
# compositor must then give it the focus; the file plays; no second window appears.
# sway refuses to run as root: as root, the test runs as nobody.
set -uo pipefail
bin=$(readlink -f "$1")
token_tool=${2:+$(readlink -f "$2")}
[ -n "$token_tool" ] || { echo "SKIP: the token client was not built (wayland-scanner or wayland-protocols missing)"; exit 77; }
for tool in sway swaymsg weston-flower dbus-run-session playerctl sox; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
/usr/bin/python3 -c 'import json' 2>/dev/null || { echo "SKIP: python3 missing"; exit 77; }
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
ls "$plugins"/platforms/libqwayland-*.so >/dev/null 2>&1 || { echo "SKIP: Qt's Wayland plugin missing"; exit 77; }
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || { echo "SKIP: running as root, and no setpriv to run sway as nobody"; exit 77; }
  as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  for f in "$bin" "$token_tool" "$0"; do
    "${as_nobody[@]}" test -r "$f" -a -x "$f" ||
      { echo "SKIP: running as root, and nobody cannot run $f (sway refuses root)"; exit 77; }
  done
  exec "${as_nobody[@]}" env HOME=/tmp "$0" "$bin" "$token_tool"
fi
if [ -z "${ZET_PRIVATE_BUS:-}" ]; then exec env ZET_PRIVATE_BUS=1 dbus-run-session -- "$0" "$@"; fi

work=$(mktemp -d)
chmod 700 "$work"
log=$work/player.txt
fail() {
  echo "FAIL: $*"
  [ -s "$log" ] && grep -v '^\[' "$log" | tail -5 | sed 's/^/  player: /'
  exit 1
}
sway_pid=""
player=""
other=""
trap 'kill $player $other $sway_pid 2>/dev/null; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work/config HOME=$work
unset DISPLAY WAYLAND_DISPLAY
poll() {  # TENTHS COMMAND...: until COMMAND succeeds
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  return 1
}
cd "$work"
sox -n -r 8000 -c 1 tone.wav synth 60 sine 440 vol 0.3

# A window the compositor activates at once, on a token, the way a desktop does (sway's own
# default marks it urgent instead).
cat >sway.cfg <<'EOF'
xwayland disable
focus_on_window_activation focus
default_border none
output * bg #406080 solid_color
EOF
WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway -c "$work/sway.cfg" >"$work/sway.txt" 2>&1 &
sway_pid=$!
started() { ls "$work"/sway-ipc.*.sock >/dev/null 2>&1 && ls "$work"/wayland-[0-9] >/dev/null 2>&1; }
if ! poll 300 started; then
  echo "SKIP: sway did not start headless: $(grep -i 'error' "$work/sway.txt" | head -2)"
  exit 77
fi
export SWAYSOCK=$(ls "$work"/sway-ipc.*.sock | head -1)
export WAYLAND_DISPLAY=$(basename "$(ls -d "$work"/wayland-[0-9] | head -1)")

# The app id of the focused window, and how many windows have an app id.
tree() { swaymsg -t get_tree 2>/dev/null; }
focused() {
  tree | /usr/bin/python3 -c '
import json, sys
def walk(n):
    if n.get("focused"): print(n.get("app_id") or n.get("name")); return True
    return any(walk(c) for c in n.get("nodes", []) + n.get("floating_nodes", []))
walk(json.load(sys.stdin))'
}
focus_on() { [ "$(focused)" = "$1" ]; }
windows_of() { tree | grep -c "\"app_id\": \"$1\""; }
pc() { playerctl -p zet "$@" 2>/dev/null; }
on_bus() { pc status >/dev/null; }

env -u QT_QPA_PLATFORM -u QT_SCALE_FACTOR QT_QPA_PLATFORM=wayland SDL_AUDIODRIVER=dummy WAYLAND_DEBUG=client \
  "$bin" 2>"$log" &
player=$!
poll 300 focus_on org.zetmp3.Zet || fail "the player's window did not show with the focus (focus: $(focused))"
poll 300 on_bus || fail "the player is not on the bus"

# Another window takes the focus, and the player is asked forward by a second start.
cover() {
  if [ -z "$other" ]; then
    weston-flower >/dev/null 2>&1 &
    other=$!
  else
    swaymsg '[app_id="org.freedesktop.weston.flower"] focus' >/dev/null
  fi
  poll 300 focus_on org.freedesktop.weston.flower || fail "the other window did not take the focus (focus: $(focused))"
}
second_start() {  # what [FILE]
  local token
  token=$("$token_tool" org.zetmp3.Zet) || fail "$1: the compositor gave no token"
  XDG_ACTIVATION_TOKEN=$token QT_QPA_PLATFORM=wayland SDL_AUDIODRIVER=dummy timeout 20 "$bin" "${@:2}" \
    2>>"$work/second.txt" || fail "$1: the second start failed: $(tail -2 "$work/second.txt")"
  poll 100 grep -q "xdg_activation_v1@[0-9]*\.activate(\"$token\", wl_surface@" "$log" ||
    fail "$1: the running player did not activate with the token ($(grep -o 'xdg_activation_v1@[0-9]*\.activate([^)]*)' "$log" | tail -1))"
  poll 100 focus_on org.zetmp3.Zet || fail "$1: the player did not come forward (focus: $(focused))"
  [ "$(windows_of org.zetmp3.Zet)" = 1 ] || fail "$1: a second window appeared"
  echo "$1: the running player activated with the launcher's token and has the focus"
}

cover
second_start "zet with no files"
cover
pc stop >/dev/null
second_start "zet FILE" "$work/tone.wav"
poll 100 eval '[ "$(pc status)" = Playing ]' || fail "zet FILE: the file does not play ($(pc status))"
echo "zet FILE: the file plays"
