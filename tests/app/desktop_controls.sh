#!/usr/bin/env bash
# The player as the desktop sees it: the real program under Xvfb on a private session bus,
# driven by playerctl (the client behind media keys and sound menus) and by a second start.
# What comes out of SDL's disk driver shows that play, pause, next, previous and stop are
# heard, not just announced.
set -uo pipefail
bin=$(readlink -f "$1")
for tool in Xvfb xwininfo xdotool dbus-run-session dbus-monitor dbus-send playerctl sox python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
if [ -z "${ZET_PRIVATE_BUS:-}" ]; then
  exec env ZET_PRIVATE_BUS=1 dbus-run-session -- "$0" "$@"
fi
fail() { echo "FAIL: $*"; [ -s "$work/err.txt" ] && sed 's/^/  player: /' "$work/err.txt"; exit 1; }

work=$(mktemp -d)
. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb
player=""
monitor=""
trap 'kill $player $monitor $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=$display
# What the player remembers (volume, display modes) stays in this run: never the user's own.
export XDG_CONFIG_HOME="$work/config"

cd "$work"
sox -n -r 44100 -c 2 low.wav synth 6 sine 440 vol 0.5
sox -n -r 44100 -c 2 high.wav synth 6 sine 880 vol 0.5
sox -n -r 44100 -c 2 "third one.wav" synth 6 sine 660 vol 0.5
echo "not music" > "$work/notes.txt"
out=$work/out.raw

pc() { playerctl -p zet "$@" 2>&1; }
# Peak of the float samples the output wrote after byte `offset`, after `seconds` more.
peak_after() {
  sleep "$2"
  python3 - "$out" "$1" <<'PY'
import array, sys
data = open(sys.argv[1], "rb").read()[int(sys.argv[2]):]
a = array.array("f"); a.frombytes(data[: len(data) // 4 * 4])
print(f"{max((abs(x) for x in a), default=0.0):.3f}")
PY
}
size() { stat -c %s "$out" 2>/dev/null || echo 0; }
loud() { awk -v p="$1" 'BEGIN { exit !(p > 0.2) }'; }
silent() { awk -v p="$1" 'BEGIN { exit !(p < 0.001) }'; }
wait_for() {  # wait_for EXPECTED command...: until the command prints EXPECTED (5 s)
  local want=$1; shift
  for _ in $(seq 50); do [ "$("$@")" = "$want" ] && return 0; sleep 0.1; done
  return 1
}

# A wrong option: one line, exit code 2, no window.
msg=$("$bin" --bogus 2>&1 >/dev/null); rc=$?
[ "$rc" = 2 ] || fail "--bogus gave exit code $rc"
[ "$(wc -l <<<"$msg")" = 1 ] || fail "--bogus printed more than one line: $msg"
xwininfo -root -tree | grep -q '"Zet MP3"' && fail "--bogus showed a window"

# Start with files: the missing one and the text file are named, the WAV plays.
dbus-monitor --session "type='signal',path='/org/mpris/MediaPlayer2'" >monitor.txt 2>&1 &
monitor=$!
env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$out" \
  "$bin" missing.mp3 low.wav notes.txt 2>"$work/err.txt" &
player=$!
wait_for Playing pc status || fail "no player on the bus: $(pc status)"
grep -q 'missing.mp3' "$work/err.txt" && grep -q 'notes.txt' "$work/err.txt" || fail "the bad files were not named"
[ "$(pc metadata xesam:title)" = low ] || fail "title: $(pc metadata xesam:title)"
[ "$(pc metadata xesam:url)" = "file://$work/low.wav" ] || fail "url: $(pc metadata xesam:url)"
[ "$(pc metadata mpris:length)" = 6000000 ] || fail "length: $(pc metadata mpris:length)"
at=$(size); p=$(peak_after "$at" 0.6); loud "$p" || fail "nothing heard while playing (peak $p)"

# Volume and Shuffle both ways; the list always loops (Forward wraps round).
pc volume 0.5 >/dev/null
wait_for 0.500000 pc volume || fail "volume after setting 0.5: $(pc volume)"
pc shuffle On >/dev/null
wait_for On pc shuffle || fail "shuffle on: $(pc shuffle)"
pc shuffle Off >/dev/null
wait_for Off pc shuffle || fail "shuffle off: $(pc shuffle)"
[ "$(pc loop)" = Playlist ] || fail "loop status: $(pc loop)"
pc volume 1 >/dev/null
wait_for 1.000000 pc volume || fail "volume after setting 1: $(pc volume)"

# Pause: silence, status and a position that holds.
pc pause >/dev/null
wait_for Paused pc status || fail "not paused: $(pc status)"
held=$(pc position)
sleep 0.5  # what the output had queued before the pause
at=$(size); p=$(peak_after "$at" 0.5); silent "$p" || fail "sound while paused (peak $p)"
[ "$(pc position)" = "$held" ] || fail "the position moved while paused"

# Play resumes; position 3 seeks through the bar (3 s of 6 is 50 %).
pc play >/dev/null
wait_for Playing pc status || fail "not playing after play"
pc position 3 >/dev/null
pos=$(pc position)
awk -v p="$pos" 'BEGIN { exit !(p >= 3.0 && p < 3.8) }' || fail "position after seeking to 3 s: $pos"

# Open through the bus: added and played.
pc open "file://$work/high.wav" >/dev/null
wait_for high pc metadata xesam:title || fail "open: title $(pc metadata xesam:title)"
at=$(size); p=$(peak_after "$at" 0.5); loud "$p" || fail "nothing heard after open (peak $p)"

# Next and previous work from the list's selection, as the buttons do: click the first
# entry (list box at 8,120 in the window), then next plays the second, previous the first.
id=$(xdotool search --name '^Zet MP3$' | head -n 1)
[ -n "$id" ] || fail "no window"
xdotool mousemove --window "$id" 30 124 click 1
sleep 0.3
pc next >/dev/null
wait_for high pc metadata xesam:title || fail "next: $(pc metadata xesam:title)"
pc previous >/dev/null
wait_for low pc metadata xesam:title || fail "previous: $(pc metadata xesam:title)"
at=$(size); p=$(peak_after "$at" 0.5); loud "$p" || fail "nothing heard after previous (peak $p)"

# A second start hands its file over and ends at once; with no file it only raises.
(cd "$work" && timeout 10 "$bin" "third one.wav" 2>>"$work/err.txt"); rc=$?
[ "$rc" = 0 ] || fail "the second start ended with $rc"
wait_for "third one" pc metadata xesam:title || fail "hand-over: $(pc metadata xesam:title)"
timeout 10 "$bin" 2>>"$work/err.txt" || fail "a second start with no files failed"
[ "$(xwininfo -root -tree | grep -c '"Zet MP3"')" = 1 ] || fail "a second window appeared"

# A stopped player is not waited for: the next start gives up on it at once and runs as a
# player of its own; the first, resumed, never plays what was meant for it.
before=$(pc metadata xesam:title)
sox -n -r 44100 -c 2 fourth.wav synth 6 sine 550 vol 0.5
kill -STOP "$player"
t0=$(date +%s%N)
env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy "$bin" fourth.wav 2>"$work/second.txt" &
second=$!
for _ in $(seq 100); do grep -q 'does not answer' "$work/second.txt" && break; sleep 0.05; done
t1=$(date +%s%N)
grep -q 'does not answer' "$work/second.txt" || { kill -CONT "$player"; kill "$second"; fail "the second start never gave up: $(cat "$work/second.txt")"; }
ms=$(( (t1 - t0) / 1000000 ))
for _ in $(seq 100); do [ "$(xwininfo -root -tree | grep -c '"Zet MP3"')" = 2 ] && break; sleep 0.1; done
windows=$(xwininfo -root -tree | grep -c '"Zet MP3"')
kill "$second"; wait "$second" 2>/dev/null
kill -CONT "$player"
[ "$windows" = 2 ] || fail "the second start did not run as a player of its own"
echo "hand-over attempt on a stopped player: $ms ms"
[ "$ms" -le 2000 ] || fail "the hand-over attempt took $ms ms"
sleep 1.5
[ "$(pc metadata xesam:title)" = "$before" ] || fail "the resumed player took the file: $(pc metadata xesam:title)"
pc metadata xesam:url | grep -q fourth && fail "the resumed player opened the file"

# Stop: silence.
pc stop >/dev/null
wait_for Stopped pc status || fail "not stopped: $(pc status)"
sleep 0.5
at=$(size); p=$(peak_after "$at" 0.5); silent "$p" || fail "sound after stop (peak $p)"

# Every change was announced, and the seek too.
grep -q '"PlaybackStatus"' monitor.txt || fail "no PropertiesChanged for the status"
grep -q 'member=Seeked' monitor.txt || fail "no Seeked signal"

# Quit: the unload path ends the program.
dbus-send --session --type=method_call --dest=org.mpris.MediaPlayer2.zet /org/mpris/MediaPlayer2 \
  org.mpris.MediaPlayer2.Quit
for _ in $(seq 50); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
kill -0 "$player" 2>/dev/null && fail "still running after Quit"
wait "$player"; rc=$?
[ "$rc" = 0 ] || fail "exit code $rc after Quit"
player=""
grep -q "ran short" "$work/err.txt" && fail "the output ran short"
echo "ok: playerctl play, pause, volume, shuffle, loop, position, open, next, previous, stop; hand-over, and none to a stopped player; Quit"
