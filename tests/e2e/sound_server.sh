#!/usr/bin/env bash
# The real player on a real desktop sound server (PipeWire, WirePlumber and the PulseAudio
# layer with null sinks, started by tests/support/sound-server): what reaches the sink
# through the native stream (clean, exact length, right level), how the stream names
# itself, rests at Stop, shares its volume with the system's mixer, and lives through a
# sink going away and the server restarting; then sound_outages.sh: the sound coming back
# after restarts, a long outage, no sink, our node destroyed, and a server that starts late.
#   sound_server.sh ZET_BINARY [CLICK_PROBE]
set -uo pipefail
bin=$1
probe=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${SOUND_SERVER_DIR:-}" ]; then exec "$here/../support/sound-server" "$0" "$@"; fi
for tool in pw-record parec sox pactl pw-dump pw-cli playerctl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
py=/usr/bin/python3
work=$(mktemp -d)
player=""; rec=""
cleanup() {
  [ -n "$rec" ] && kill "$rec" 2>/dev/null
  [ -n "$player" ] && kill -KILL "$player" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/err.txt" ] && sed 's/^/  zet: /' "$work/err.txt"; exit 1; }
wait_for() {  # wait_for SECONDS COMMAND...
  local until=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do ((SECONDS < until)) || return 1; sleep 0.1; done
}

# Float sines at 44.1 kHz: "first" 3 s at 1 kHz, "second" 30 s at 660 Hz, both at 0.5.
$py - "$work" <<'PY'
import sys, struct
import numpy as np
def sine(path, hz, seconds, rate=44100):
    t = np.arange(int(rate * seconds)) / rate
    data = np.repeat((0.5 * np.sin(2 * np.pi * hz * t)).astype('<f4'), 2).tobytes()
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' +
                struct.pack('<IHHIIHH', 16, 3, 2, rate, rate * 8, 8, 32) + b'data' + struct.pack('<I', len(data)) + data)
sine(sys.argv[1] + '/first.wav', 1000, 3)
sine(sys.argv[1] + '/second.wav', 660, 30)
# Silence with a click of 1 ms at exactly 10.000 s.
rate = 44100
x = np.zeros(rate * 12, dtype='<f4')
x[rate * 10:rate * 10 + 44] = 0.9
data = np.repeat(x, 2).tobytes()
with open(sys.argv[1] + '/click.wav', 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 3, 2, rate, rate * 8, 8, 32) + b'data' + struct.pack('<I', len(data)) + data)
PY

# Our stream's node in pw-dump: "<state> <prop>=<value>..." or nothing.
node() {
  pw-dump 2>/dev/null | $py -c '
import json, sys
for o in json.load(sys.stdin):
    info = o.get("info") or {}
    p = info.get("props") or {}
    if o.get("type", "").endswith(":Node") and p.get("application.name") == "Zet MP3":
        print(info.get("state"), "|".join("%s=%s" % (k, p.get(k)) for k in
              ("media.role", "media.category", "application.id", "application.icon-name", "node.latency", "media.name")))'
}
sink_input() { pactl list short sink-inputs | awk 'NR==1 {print $1}'; }
record() {  # record SINK FILE: what the sink plays, float stereo at 48 kHz, in the background
  recfile=$2
  pw-record --target "$1" -P stream.capture.sink=true --format f32 --rate 48000 --channels 2 "$2.wav" 2>/dev/null &
  rec=$!
  # Recording once the recorder is linked and running.
  wait_for 5 bash -c "pw-dump 2>/dev/null | $py -c '
import json, sys
sys.exit(not any((o.get(\"info\") or {}).get(\"state\") == \"running\" and
                 ((o.get(\"info\") or {}).get(\"props\") or {}).get(\"application.name\") == \"pw-record\"
                 for o in json.load(sys.stdin)))'"
  sleep 0.1
}
stop_record() {
  kill -INT "$rec" 2>/dev/null; wait "$rec" 2>/dev/null; rec=""
  sox "$recfile.wav" -t f32 "$recfile" 2>/dev/null
}
start_player() {
  env -u SDL_AUDIODRIVER QT_QPA_PLATFORM=offscreen "$bin" "$@" 2>>"$work/err.txt" &
  player=$!
}
best_window() {  # best_window FILE HZ: "level_dB thdn_dB" of the cleanest quarter second
  $py - "$1" "$2" <<'PY'
import sys
import numpy as np
x = np.fromfile(sys.argv[1], dtype='<f4').reshape(-1, 2)[:, 0].astype(np.float64)
hz, rate, n = float(sys.argv[2]), 48000, 12000
best = (-999.0, 0.0)
for at in range(0, len(x) - n, n // 2):
    seg = x[at:at + n]
    if np.min(np.abs(seg).reshape(-1, 40).max(axis=1)) < 1e-3:
        continue  # a stretch of silence: not all tone
    t = np.arange(n) / rate
    basis = np.vstack([np.sin(2 * np.pi * hz * t), np.cos(2 * np.pi * hz * t), np.ones_like(t)]).T
    fit = np.linalg.lstsq(basis, seg, rcond=None)[0]
    thdn = 10 * np.log10(np.sum((seg - basis @ fit) ** 2) / np.sum(seg ** 2))
    if best[0] == -999.0 or thdn < best[1]:
        best = (20 * np.log10(np.hypot(fit[0], fit[1])), thdn)
print("%.3f %.1f" % best)
PY
}
measure() {  # measure FILE HZ: "seconds level_dB thdn_dB gaps" of the tone
  # A busy machine may make the server (or the recorder) run a cycle late: silence is
  # inserted. The tone's length is what sounds (the gaps left out); its level and
  # cleanness are those of the cleanest stretch between gaps.
  $py - "$1" "$2" <<'PY'
import sys
import numpy as np
x = np.fromfile(sys.argv[1], dtype='<f4').reshape(-1, 2)[:, 0].astype(np.float64)
hz, rate = float(sys.argv[2]), 48000
loud = np.nonzero(np.abs(x) > 1e-4)[0]
if len(loud) < rate // 2:
    print("0 -999 0 0"); sys.exit()
cuts = np.nonzero(np.diff(loud) > 16)[0]
starts = np.concatenate([[loud[0]], loud[cuts + 1]])
ends = np.concatenate([loud[cuts], [loud[-1]]])
seconds = float(np.sum(ends - starts + 1)) / rate
worst = None
for a, b in zip(starts, ends):
    seg = x[a + 4800:b - 4800]
    if len(seg) < rate // 5:
        continue
    t = np.arange(len(seg)) / rate
    basis = np.vstack([np.sin(2 * np.pi * hz * t), np.cos(2 * np.pi * hz * t), np.ones_like(t)]).T
    fit = np.linalg.lstsq(basis, seg, rcond=None)[0]
    level = 20 * np.log10(np.hypot(fit[0], fit[1]))
    thdn = 10 * np.log10(np.sum((seg - basis @ fit) ** 2) / np.sum(seg ** 2))
    if worst is None or thdn < worst[1]:
        worst = (level, thdn)
if worst is None:
    worst = (-999.0, 0.0)
print("%.5f %.3f %.1f %d" % (seconds, worst[0], worst[1], len(starts) - 1))
PY
}

# ---- 1. The native stream: clean, exact, named; at rest once the track ends ----
# A busy machine may make the server itself (not the player, which would say so) drop a
# cycle: the measure is taken again then, up to three times.
for attempt in 1 2 3; do
  : >"$work/err.txt"
  record zet_test_sink "$work/one.raw"
  start_player "$work/first.wav"
  wait_for 10 bash -c "$(declare -f node); py=$py; node | grep -q '^running'" || fail "the stream never ran: $(node)"
  props=$(node)
  for want in media.role=Music media.category=Playback application.id=org.zetmp3.Zet \
              application.icon-name=org.zetmp3.Zet node.latency=4096/48000; do
    grep -q "$want" <<<"$props" || fail "the stream lacks $want: $props"
  done
  # The title follows once the tags are read.
  wait_for 5 bash -c "$(declare -f node); py=$py; node | grep -q 'media.name=first'" || fail "the stream has no title: $(node)"
  wait_for 10 bash -c "$(declare -f node); py=$py; node | grep -vq '^running'" || fail "the stream still runs after the end: $(node)"
  sleep 0.3
  stop_record
  grep -q "ran short" "$work/err.txt" && fail "the player ran short"
  read -r seconds level thdn gaps <<<"$(measure "$work/one.raw" 1000)"
  echo "native: $seconds s of tone at $level dBFS, THD+N $thdn dB ($gaps cycles the server ran late)"
  $py -c "import sys; sys.exit(not (abs($seconds - 3.0) <= 0.001 and abs($level + 6.02) <= 0.05 and $thdn <= -120))" && break
  [ $attempt = 3 ] && fail "expected 3.000 s at -6.02 dBFS, THD+N <= -120 dB"
  echo "(a dropout on the way to the sink; again)"
  kill -TERM $player; wait $player
  player=""
done
# Nothing of ours keeps the sink awake: WirePlumber suspends it after its 5 s.
wait_for 10 bash -c "pactl list short sinks | grep zet_test_sink | grep -q SUSPENDED" ||
  fail "the sink does not suspend at rest: $(pactl list short sinks)"
kill -TERM $player; wait $player || fail "the player did not end cleanly"
player=""

# ---- 2. Titles, the system's volume, a sink going away, the server restarting ----
start_player "$work/first.wav" "$work/second.wav"
wait_for 15 bash -c "$(declare -f node); py=$py; node | grep -q 'media.name=second'" || fail "the title did not follow the track: $(node)"
# Pause: the stream goes inactive at once; Play: it runs again.
playerctl -p zet pause || fail "no MPRIS"
wait_for 3 bash -c "$(declare -f node); py=$py; node | grep -vq '^running'" || fail "the stream still runs while paused: $(node)"
playerctl -p zet play
wait_for 5 bash -c "$(declare -f node); py=$py; node | grep -q '^running'" || fail "the stream does not run again: $(node)"
echo "pause: the stream is inactive; play: it runs again"
id=$(sink_input)
[ -n "$id" ] || fail "no stream in the system's mixer"
pactl set-sink-input-volume "$id" 50%
wait_for 5 grep -rqx 'volume=50' "$XDG_CONFIG_HOME" || fail "the mixer's 50 % was not remembered: $(grep -r volume "$XDG_CONFIG_HOME")"
sleep 0.3
record zet_test_sink "$work/half.raw"
sleep 1.2
stop_record
read -r _ level _ _ <<<"$(measure "$work/half.raw" 660)"
echo "at 50 % in the system's mixer: $level dBFS (expected -24.08)"
$py -c "import sys; sys.exit(not abs($level + 6.02 + 18.06) <= 0.2)" || fail "the level does not follow the cubic scale"

# The stream follows the default sink when it changes.
pactl load-module module-null-sink sink_name=zet_second >/dev/null
second_id=$(pactl list short sinks | awk '$2 == "zet_second" {print $1}')
pactl set-default-sink zet_second
wait_for 5 bash -c "[ \"\$(pactl list sink-inputs | awk '/^\tSink:/ {print \$2; exit}')\" = $second_id ]" ||
  fail "the stream did not follow the default sink to zet_second"
wait_for 3 bash -c "[ \$(grep -c 'sound moved to' '$work/err.txt') = 1 ]" || fail "no line said the sound moved"
pactl set-default-sink zet_test_sink
wait_for 5 bash -c "[ \"\$(pactl list sink-inputs | awk '/^\tSink:/ {print \$2; exit}')\" != $second_id ]" ||
  fail "the stream did not follow the default sink back"
wait_for 3 bash -c "[ \$(grep -c 'sound moved to' '$work/err.txt') = 2 ]" || fail "no line said the sound moved back"
echo "the stream follows the default sink: $(grep 'sound moved to' "$work/err.txt" | tr '\n' ' ')"

# The sink goes away while a second is there: the stream goes on on the second one.
before=$(playerctl -p zet position 2>/dev/null || echo 0)
pactl unload-module "$(pactl list short modules | awk '/sink_name=zet_test_sink/ {print $1}')" || fail "could not take the sink away"
sleep 0.5
record zet_second "$work/moved.raw"
sleep 1
stop_record
after=$(playerctl -p zet position 2>/dev/null || echo 0)
read -r seconds level _ _ <<<"$(measure "$work/moved.raw" 660)"
echo "after the sink went away: $level dBFS on the second sink; position $before -> $after s"
$py -c "import sys; sys.exit(not ($level > -40 and $after > $before))" || fail "no sound on the second sink, or the position went back"
[ "$(grep -c 'sound moved to' "$work/err.txt")" = 3 ] || fail "the move to the second sink was not told once"

# No sink at all for a moment, then one comes: the stream holds its place and goes on there.
pactl unload-module "$(pactl list short modules | awk '/sink_name=zet_second/ {print $1}')"
sleep 1
held=$(playerctl -p zet position 2>/dev/null || echo 0)
pactl load-module module-null-sink sink_name=zet_third >/dev/null
sleep 0.5
record zet_third "$work/third.raw"
sleep 1
stop_record
resumed=$(playerctl -p zet position 2>/dev/null || echo 0)
read -r _ level _ _ <<<"$(measure "$work/third.raw" 660)"
echo "no sink, then one: $level dBFS on it; position $after -> $held (no sink) -> $resumed s"
$py -c "import sys; sys.exit(not ($level > -40 and $resumed > $held >= $after - 0.1))" || fail "no sound after a sink came back, or the position went back"

# The server is killed and comes back: the player answers and plays again.
"$here/../support/sound-server" --stop-pipewire
sleep 0.5
kill -0 $player || fail "the player ended with the server"
"$here/../support/sound-server" --start-pipewire || fail "the server did not restart"
wait_for 10 bash -c "$(declare -f node); py=$py; node | grep -q '^running'" || fail "the stream did not come back: $(node)"
sink=$(pactl get-default-sink)
record "$sink" "$work/back.raw"
sleep 1
stop_record
read -r _ level _ _ <<<"$(measure "$work/back.raw" 660)"
echo "after the server restarted: $level dBFS on $sink"
$py -c "import sys; sys.exit(not $level > -40)" || fail "no sound after the server came back"
playerctl -p zet status >/dev/null || fail "the player does not answer after the restart"
kill -TERM $player; wait $player || fail "the player did not end cleanly"
player=""

# ---- 3. The position as heard: a click at 10.000 s reaches the sink when the player says so ----
if [ -n "$probe" ]; then
  grep -rl '^volume=' "$XDG_CONFIG_HOME" | xargs -r sed -i 's/^volume=.*/volume=100/'
  start_player "$work/click.wav"
  wait_for 10 bash -c "$(declare -f node); py=$py; node | grep -q '^running'" || fail "the stream never ran: $(node)"
  wait_for 10 playerctl -p zet position 8 || fail "could not seek"
  "$probe" "$(pactl get-default-sink)" 10.0 15 || fail "the position as heard is off"
  kill -TERM $player; wait $player || fail "the player did not end cleanly"
  player=""
fi

# ---- 4. The SDL path through the PulseAudio layer: clean too, and named ----
for attempt in 1 2 3; do
  : >"$work/err.txt"
  # Unity on both sides: the player's own volume and the one the server remembers for it.
  grep -rl '^volume=' "$XDG_CONFIG_HOME" | xargs -r sed -i 's/^volume=.*/volume=100/'
  ZET_AUDIO=sdl SDL_AUDIODRIVER=pulseaudio QT_QPA_PLATFORM=offscreen "$bin" "$work/second.wav" 2>>"$work/err.txt" &
  player=$!
  wait_for 10 bash -c "pactl list sink-inputs | grep -q 'Zet MP3'" || fail "no SDL stream named Zet MP3"
  inputs=$(pactl list sink-inputs)
  grep -qi 'media.role = "music"' <<<"$inputs" || fail "the SDL stream has no music role: $inputs"
  pactl set-sink-input-volume "$(sink_input)" 100%
  sleep 0.3
  record "$(pactl get-default-sink)" "$work/sdl.raw"
  sleep 2
  stop_record
  kill -TERM $player; wait $player || fail "the player did not end cleanly"
  player=""
  grep -q "ran short" "$work/err.txt" && fail "the player ran short"
  # Its server-side buffers are small: a busy machine makes the server drop cycles now and
  # then (not the player, which would say so). The cleanest quarter second counts.
  read -r level thdn <<<"$(best_window "$work/sdl.raw" 660)"
  echo "SDL (pulseaudio): tone at $level dBFS, THD+N $thdn dB (the cleanest 0.25 s)"
  $py -c "import sys; sys.exit(not (abs($level + 6.02) <= 0.05 and $thdn <= -100))" && break
  [ $attempt = 3 ] && fail "expected -6.02 dBFS, THD+N <= -100 dB"
  echo "(a dropout on the way to the sink; again)"
done

# ---- 5. Outages: the sound comes back whatever the server does ----
"$here/sound_outages.sh" "$bin" "$work" || exit 1
echo ok
