#!/usr/bin/env bash
# A second start brings the running player forward: under Xvfb with openbox and a private
# session bus, another window takes the focus, then `zet` runs again with a launcher's
# startup id, with no files and then with one; the player's window becomes the active one,
# and no second window appears.
set -uo pipefail
bin=$1
for tool in Xvfb openbox xwininfo xprop xev xmessage dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
if [ -z "${ZET_IN_BUS:-}" ]; then ZET_IN_BUS=1 exec dbus-run-session -- "$0" "$@"; fi
fail() { echo "FAIL: $*"; exit 1; }

. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb
player=""
other=""
config=$(mktemp -d)
trap 'kill $player $other $wm $xvfb 2>/dev/null || true; rm -rf "$config"' EXIT
export DISPLAY=$display XDG_CONFIG_HOME=$config
openbox >/dev/null 2>&1 &
wm=$!
sleep 0.5
active() { printf '%d' "$(xprop -root _NET_ACTIVE_WINDOW | awk '{print $NF}')" 2>/dev/null; }
window() { xwininfo -root -tree 2>/dev/null | awk -v t="\"$1\"" 'index($0, t) && !id {id=$1} END {print id}'; }
# The X server's time now (a launcher's startup id carries the time of the user's click on
# that clock): a property change on the root window, as xev sees it.
server_time() {
  local seen t=""
  seen=$(mktemp)
  xev -root -event property >"$seen" 2>/dev/null &
  local xev=$!
  for _ in $(seq 50); do
    xprop -root -f _ZET_NOW 8s -set _ZET_NOW now
    t=$(grep -o 'time [0-9]*' "$seen" | grep -o '[0-9]*' | tail -1)
    [ -n "$t" ] && break
    sleep 0.1
  done
  kill "$xev" 2>/dev/null
  rm -f "$seen"
  echo "$t"
}
wait_active() { for _ in $(seq 50); do [ "$(active)" = "$(printf '%d' "$1")" ] && return 0; sleep 0.1; done; return 1; }

env -u QT_QPA_PLATFORM SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb "$bin" 2>"$config/err.txt" &
player=$!
id=""
for _ in $(seq 100); do id=$(window "Zet MP3"); [ -n "$id" ] && break; sleep 0.1; done
[ -n "$id" ] || fail "the window did not appear"
# The bus name is taken after the first paint.
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.mpris.MediaPlayer2.zet 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.1
done

xmessage -title covering "another window" &
other=$!
oid=""
for _ in $(seq 100); do oid=$(window covering); [ -n "$oid" ] && break; sleep 0.1; done
[ -n "$oid" ] || fail "the other window did not appear"
wait_active "$oid" || fail "the other window did not take the focus"

# The launcher's startup id carries the time of the user's action: now, on the X server.
now=$(server_time)
[ -n "$now" ] || fail "no time from the X server"
env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb DESKTOP_STARTUP_ID="zet-test_TIME$now" \
  timeout 10 "$bin" 2>>"$config/err.txt" || fail "the second start failed: $(tail -3 "$config/err.txt")"
wait_active "$id" || fail "the player did not come forward (active: $(active), ours: $(printf '%d' "$id"))"
[ "$(xwininfo -root -tree | grep -c '"Zet MP3"')" = 1 ] || fail "a second window appeared"
echo "activation: the running player came forward over another window"

# `zet FILE` from a launcher: the file goes to the running player, which comes forward too.
command -v wmctrl >/dev/null && command -v sox >/dev/null || { echo "SKIP: wmctrl or sox missing"; exit 77; }
sox -n -r 8000 -c 1 "$config/tone.wav" synth 30 sine 440 vol 0.3
wmctrl -i -a "$oid"
wait_active "$oid" || fail "the other window did not take the focus again"
now=$(server_time)
env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb DESKTOP_STARTUP_ID="zet-test_TIME$now" \
  timeout 10 "$bin" "$config/tone.wav" 2>>"$config/err.txt" || fail "the start with a file failed: $(tail -3 "$config/err.txt")"
wait_active "$id" || fail "the player did not come forward with the file (active: $(active), ours: $(printf '%d' "$id"))"
[ "$(xwininfo -root -tree | grep -c '"Zet MP3"')" = 1 ] || fail "a second window appeared"
echo "activation: a file from a launcher brought the running player forward"
