#!/usr/bin/env bash
# The sound comes back whatever the server does (run by sound_server.sh, inside the private
# server of tests/support/sound-server): three restarts in a row, a 10 s outage, the player
# started before any server, the last sink removed and another added, our stream's node
# destroyed from outside. After each: sound at the sink's monitor within 1 s of the server
# answering, the position where it was, one line on stderr per change, and while the server
# is away no thread of the player wakes more than twice a second.
#   sound_outages.sh ZET_BINARY WORK_DIR
set -uo pipefail
bin=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
server="$here/../support/sound-server"
py=/usr/bin/python3
player=""; rec=""
cleanup() {
  [ -n "$rec" ] && kill "$rec" 2>/dev/null
  [ -n "$player" ] && kill -KILL "$player" 2>/dev/null
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/out.txt" ] && sed 's/^/  zet: /' "$work/out.txt"; exit 1; }
wait_for() {  # wait_for SECONDS COMMAND...
  local until=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do ((SECONDS < until)) || return 1; sleep 0.02; done
}
now() { date +%s.%N; }
pos() { playerctl -p zet position 2>/dev/null || echo -1; }
lines() { grep -c '^zet: ' "$work/out.txt"; }

# A steady 660 Hz tone of a minute, float stereo at 44.1 kHz.
$py - "$work/long.wav" <<'PY'
import sys, struct
import numpy as np
rate = 44100
t = np.arange(rate * 60) / rate
data = np.repeat((0.5 * np.sin(2 * np.pi * 660 * t)).astype('<f4'), 2).tobytes()
with open(sys.argv[1], 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 3, 2, rate, rate * 8, 8, 32) + b'data' + struct.pack('<I', len(data)) + data)
PY

start_player() {
  : >"$work/out.txt"
  env -u SDL_AUDIODRIVER QT_QPA_PLATFORM=offscreen "$bin" "$@" 2>>"$work/out.txt" &
  player=$!
}
stop_player() { kill -TERM "$player"; wait "$player" || fail "the player did not end cleanly"; player=""; }

# Context switches of each of the player's threads: "tid comm count" lines.
switches() {
  for t in /proc/"$player"/task/*; do
    awk -v tid="${t##*/}" -v comm="$(tr ' ' _ <"$t/comm" 2>/dev/null)" \
      '/^(non)?voluntary_ctxt_switches/ {s += $2} END {print tid, comm, s}' "$t/status" 2>/dev/null
  done
}
# wakeups SECONDS: watches the player that long; prints "max_per_second busiest_thread" over
# its threads other than the window's (the UI thread's tick runs whatever the sound does).
wakeups() {
  switches >"$work/sw0"; sleep "$1"; switches >"$work/sw1"
  $py - "$work/sw0" "$work/sw1" "$1" "$player" <<'PY'
import sys
def read(p):
    return {l.split()[0]: (l.split()[1], int(l.split()[2])) for l in open(p) if len(l.split()) == 3}
a, b, secs, main = read(sys.argv[1]), read(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
rates = sorted(((b[t][1] - a[t][1]) / secs, b[t][0], t) for t in b if t in a and t != main)
ui = (b[main][1] - a[main][1]) / secs if main in a and main in b else -1
worst = rates[-1] if rates else (0.0, "none", "0")
print("%.2f %s %.2f %s" % (worst[0], worst[1], ui, ",".join("%s=%.1f" % (r[1], r[0]) for r in rates if r[0] > 0)))
PY
}

# back CASE LINE HELD UP: once the server answers again (now; it began to start at UP),
# sound must reach the sink's monitor within 1 s, the line LINE must be said once, and the
# position must go on from HELD (it may have played since the server began to start).
back() {
  local case=$1 line=$2 held=$3 up=$4 t0 tline="" first
  t0=$(now)
  parec --latency-msec=20 -d zet_test_sink.monitor --format=float32le --rate=48000 --channels=2 --raw >"$work/$case.raw" 2>/dev/null &
  rec=$!
  local until=$((SECONDS + 5))
  until grep -qE "$line" "$work/out.txt"; do ((SECONDS < until)) || break; sleep 0.01; done
  grep -qE "$line" "$work/out.txt" && tline=$($py -c "print('%.3f' % ($(now) - $t0))")
  local at; at=$(pos)
  local since; since=$($py -c "print('%.3f' % ($(now) - $up))")
  sleep 1.2
  kill "$rec" 2>/dev/null; wait "$rec" 2>/dev/null; rec=""
  first=$($py - "$work/$case.raw" <<'PY'
import sys
import numpy as np
x = np.fromfile(sys.argv[1], dtype='<f4').reshape(-1, 2)[:, 0]
loud = np.nonzero(np.abs(x) > 0.05)[0]
print("%.3f" % (loud[0] / 48000) if len(loud) > 4800 else "none")
PY
)
  echo "$case: '$(grep -oE "$line" "$work/out.txt" | head -1)' after ${tline:-never} s (server up in $($py -c "print('%.2f' % ($t0 - $up))") s); sound at the monitor ${first} s into a recording started as the server answered; position $held -> $at s"
  [ -n "$tline" ] || fail "$case: no '$line'"
  [ "$(grep -cE "$line" "$work/out.txt")" = 1 ] || fail "$case: '$line' said more than once"
  [ "$first" != none ] || fail "$case: no sound at the sink"
  $py -c "import sys; sys.exit(not ($first <= 1.0 and $tline <= 1.0))" || fail "$case: the sound came back later than 1 s"
  # Held while away: it goes on from where it was (what played since the server began to start, at most).
  $py -c "import sys; sys.exit(not ($held - 0.3 <= $at <= $held + $since + 0.3))" || fail "$case: the position did not hold ($held -> $at)"
}

# away CASE SECONDS: the server stays away that long; the player waits, holding its place,
# with no thread waking more than twice a second.
away() {
  local case=$1 secs=$2 held during w ui all
  sleep 0.5
  held=$(pos)
  read -r w name ui all <<<"$(wakeups "$((secs - 1))")"
  during=$(pos)
  echo "$case: away ${secs} s: position $held -> $during; busiest thread $name ${w}/s (window ${ui}/s; ${all:-none})"
  $py -c "import sys; sys.exit(not abs($during - $held) < 0.05)" || fail "$case: the track ran on unheard ($held -> $during)"
  $py -c "import sys; sys.exit(not $w <= 2.0)" || fail "$case: a thread wakes ${w} times a second while waiting ($all)"
  sleep 0.5
}

expect_lines() {  # expect_lines N: the lines said so far
  [ "$(lines)" = "$1" ] || fail "expected $1 lines on stderr, got $(lines)"
}

# ---- three restarts in a row, then one 10 s outage ----
start_player "$work/long.wav"
wait_for 10 bash -c "[ \$(playerctl -p zet position 2>/dev/null | cut -d. -f1) -ge 1 ]" || fail "the player did not start"
for i in 1 2 3; do
  before=$(pos)
  "$server" --stop-pipewire
  wait_for 3 grep -qF "sound server gone; waiting" "$work/out.txt" || fail "restart $i: no line for the server going"
  up=$(now)
  "$server" --start-pipewire || fail "the server did not restart"
  back "restart$i" "sound back on zet_test_sink" "$before" "$up"
  expect_lines 2
  : >"$work/out.txt"
done
"$server" --stop-pipewire
wait_for 3 grep -qF "sound server gone; waiting" "$work/out.txt" || fail "no line for the server going"
held=$(pos)
away outage 10
up=$(now)
"$server" --start-pipewire || fail "the server did not restart"
back outage "sound back on zet_test_sink" "$held" "$up"
expect_lines 2

# ---- the last sink goes, then another comes ----
: >"$work/out.txt"
held=$(pos)
pactl unload-module "$(pactl list short modules | awk '/sink_name=zet_test_sink/ {print $1}')" || fail "could not remove the sink"
wait_for 3 grep -qF "no sound device left; waiting" "$work/out.txt" || fail "no line for the sink going"
away nosink 4
up=$(now)
pactl load-module module-null-sink sink_name=zet_test_sink sink_properties=device.description=zet_test_sink >/dev/null
back nosink "sound back on zet_test_sink" "$held" "$up"
expect_lines 2

# ---- our stream's node destroyed from outside ----
: >"$work/out.txt"
held=$(pos)
id=$(pw-dump 2>/dev/null | $py -c '
import json, sys
for o in json.load(sys.stdin):
    p = ((o.get("info") or {}).get("props") or {})
    if o.get("type", "").endswith(":Node") and p.get("application.name") == "Zet MP3":
        print(o["id"]); break')
[ -n "$id" ] || fail "no node of ours"
up=$(now)
pw-cli destroy "$id" >/dev/null 2>&1
back destroyed "sound stream was cut; back on zet_test_sink" "$held" "$up"
expect_lines 1

# ---- our stream unlinked although the sink is there: it would play into nothing ----
: >"$work/out.txt"
sleep 0.5
held=$(pos)
up=$(now)
for link in $(pw-dump 2>/dev/null | $py -c '
import json, sys
objs = json.load(sys.stdin)
ours = [o["id"] for o in objs if o.get("type", "").endswith(":Node") and
        ((o.get("info") or {}).get("props") or {}).get("application.name") == "Zet MP3"]
for o in objs:
    if o.get("type", "").endswith(":Link") and (o.get("info") or {}).get("output-node-id") in ours:
        print(o["id"])'); do
  pw-cli destroy "$link" >/dev/null 2>&1
done
back unlinked "sound stream was cut; back on zet_test_sink" "$held" "$up"
expect_lines 1
stop_player

# ---- the player started before any server ----
"$server" --stop-pipewire
start_player "$work/long.wav"
wait_for 10 grep -qF "no sound server or device found; playing silently" "$work/out.txt" || fail "no line for playing silently"
sleep 2
grep -q "ALSA lib" "$work/out.txt" && fail "ALSA's own lines reached stderr"
# No server to wait for at start: it plays silently in real time, and on through the server.
up=$(now)
held=$(pos)
"$server" --start-pipewire || fail "the server did not start"
# A server whose sink comes a moment after it (as WirePlumber makes it) is told as found,
# and the sound then as back.
back late "sound server found; playing on zet_test_sink|sound back on zet_test_sink" "$held" "$up"
expect_lines $((2 + $(grep -c "sound server found, with no sound device yet; waiting" "$work/out.txt")))
stop_player
echo "outages: ok"
