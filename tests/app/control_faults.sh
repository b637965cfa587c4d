#!/usr/bin/env bash
# The controls as a user meets them: the real program under Xvfb, playerctl on a private
# session bus and xdotool for the mouse and the keys. Each part is a way the controls once
# went wrong: a click then Enter playing another entry, the bus's Play restarting a playing
# track and its Pause toggling, a move of the bar after Stop starting the next module, a
# list of broken files tried for ever, an unplayable kind ending the list, seeks while
# paused not shown, and the entry after a removed one skipped.
set -uo pipefail
bin=$(readlink -f "$1")
for tool in Xvfb xwininfo xdotool dbus-run-session playerctl sox python3; do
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

for f in a:440:4 b:660:4 c:880:4 short:550:2 Stuff:330:4; do
  IFS=: read -r name freq secs <<<"$f"
  sox -n -r 44100 -c 2 "$name.wav" synth "$secs" sine "$freq" vol 0.5
done
for f in x y z; do echo "not a module" >"$f.mod"; done
echo "[playlist]" >Listen.pls
printf 'Listen.pls\r\nStuff.wav\r\n' >list.m3u
# Two small ProTracker modules: one looped square-wave sample, one note, 64 rows (7.7 s).
python3 - <<'PY'
import struct
for name, period in (("m1.mod", 428), ("m2.mod", 320)):
    head = name[:2].encode().ljust(20, b"\0")
    sample = b"square".ljust(22, b"\0") + struct.pack(">HBBHH", 32, 0, 64, 0, 32)
    empty = b"\0" * 22 + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
    orders = bytes([1, 127]) + bytes(128)
    rows = bytearray(64 * 4 * 4)
    rows[0:4] = struct.pack(">HH", period, 0x1000)  # sample 1, no effect
    data = bytes([100] * 32 + [156] * 32)
    open(name, "wb").write(head + sample + empty * 30 + orders + b"M.K." + bytes(rows) + data)
PY

pc() { playerctl -p zet "$@" 2>&1; }
wait_for() {  # wait_for EXPECTED command...: until the command prints EXPECTED (5 s)
  local want=$1; shift
  for _ in $(seq 50); do [ "$("$@")" = "$want" ] && return 0; sleep 0.1; done
  return 1
}
start() {
  env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy "$bin" "$@" 2>"$work/err.txt" &
  player=$!
  for _ in $(seq 50); do pc status >/dev/null 2>&1 && [ "$(pc status)" != "No players found" ] && break; sleep 0.1; done
  id=$(xdotool search --sync --name '^Zet MP3$' | head -n 1)
  [ -n "$id" ] || fail "no window"
}
finish() {
  kill "$player" 2>/dev/null
  wait "$player" 2>/dev/null
  player=""
}
# Row k of the list box (at 8,120 in the window, rows about 13 pixels high).
click_row() { xdotool mousemove --window "$id" 40 $((129 + 13 * $1)) click 1; sleep 0.2; }
key() { xdotool key "$1"; sleep 0.2; }
seconds() { python3 -c "import sys; print(float(sys.argv[1]))" "$(pc position)"; }
between() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'; }

# 1. A click on an entry, then Enter, plays that entry, whatever was clicked before.
start a.wav b.wav c.wav
wait_for a pc metadata xesam:title || fail "first file: $(pc metadata xesam:title)"
for row in 2 1 2 0 2; do
  click_row "$row"
  key Return
  want=$(echo a b c | cut -d' ' -f$((row + 1)))
  wait_for "$want" pc metadata xesam:title || fail "click on row $row then Enter played $(pc metadata xesam:title)"
done

# 2. The bus's Play leaves a playing track where it is; its Pause does not toggle.
sleep 1.5
before=$(seconds)
pc play >/dev/null
sleep 0.2
after=$(seconds)
awk -v a="$after" -v b="$before" 'BEGIN { exit !(a >= b) }' || fail "Play while playing went from $before s to $after s"
pc pause >/dev/null
wait_for Paused pc status || fail "not paused"
pc pause >/dev/null
sleep 0.3
[ "$(pc status)" = Paused ] || fail "a second Pause gave $(pc status)"

# 6. Seeks while paused show at once and set where it resumes, to the millisecond.
pc position 1 >/dev/null
wait_for 1.000000 pc position || fail "position after seeking to 1 s while paused: $(pc position)"
for _ in 1 2 3; do pc position 0.5+ >/dev/null; sleep 0.1; done
wait_for 2.500000 pc position || fail "three seeks of 0.5 s while paused: $(pc position)"
pc play >/dev/null
wait_for Playing pc status || fail "not playing after Play"
between "$(seconds)" 2.5 2.9 || fail "resumed at $(seconds) s, not 2.5 s"
finish

# 7. The playing entry removed: the one that followed it plays next.
start a.wav short.wav c.wav
click_row 1
key Return
wait_for short pc metadata xesam:title || fail "short did not play"
key Delete
wait_for c pc metadata xesam:title || fail "after the removed entry's end: $(pc metadata xesam:title)"
finish

# 3. After Stop on a module, a click in the bar's trough starts nothing.
start m1.mod m2.mod
wait_for m1 pc metadata xesam:title || fail "m1 did not play: $(pc metadata xesam:title)"
pc stop >/dev/null
wait_for Stopped pc status || fail "not stopped"
xdotool mousemove --window "$id" 250 68 click 1
sleep 2.5
[ "$(pc status)" = Stopped ] || fail "a bar click after Stop gave $(pc status)"
[ "$(pc metadata xesam:title)" = m1 ] || fail "a bar click after Stop played $(pc metadata xesam:title)"
finish

# 4. A list of files no engine reads: each told once, then it stops.
start x.mod y.mod z.mod
sleep 3
[ "$(pc status)" = Stopped ] || fail "a list of broken modules: $(pc status)"
lines=$(grep -c 'Cannot play' "$work/err.txt")
[ "$lines" = 3 ] || fail "$lines lines for three broken modules"

# 5. An entry of a kind the player does not play is skipped like any failure.
finish
start list.m3u
click_row 0
key Return
wait_for Stuff pc metadata xesam:title || fail "the entry after Listen.pls: $(pc metadata xesam:title)"
[ "$(pc status)" = Playing ] || fail "Stuff.wav is not playing"
finish
echo "ok: click+Enter, bus Play and Pause, seeks while paused, a removed entry's follower, no start after Stop, a lap of broken files, an unplayable kind skipped"
