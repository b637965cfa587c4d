#!/usr/bin/env bash
# A second start with no files brings the running player forward: under Xvfb with openbox
# and a private session bus, another window takes the focus, then `zet` runs again with a
# launcher's startup id; the player's window becomes the active one, and no second window
# appears.
set -uo pipefail
bin=$1
for tool in Xvfb openbox xwininfo xprop xmessage dbus-run-session; do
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
now=$(xprop -root -notype _NET_ACTIVE_WINDOW >/dev/null; date +%s%3N)
env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb DESKTOP_STARTUP_ID="zet-test_TIME$(( now % 4294967296 ))" \
  timeout 10 "$bin" 2>>"$config/err.txt" || fail "the second start failed: $(tail -3 "$config/err.txt")"
wait_active "$id" || fail "the player did not come forward (active: $(active), ours: $(printf '%d' "$id"))"
[ "$(xwininfo -root -tree | grep -c '"Zet MP3"')" = 1 ] || fail "a second window appeared"
echo "activation: the running player came forward over another window"
