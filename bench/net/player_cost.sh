#!/usr/bin/env bash
# What the whole player costs while it plays internet radio against the same MP3 from disk:
# CPU time (user + system) and context switches of the player's process and its helpers
# (the decoder helper that reads files), all their threads, per second, over
# 20 s of each, through SDL's dummy output (real time, no sound card). The station is the
# local one the tests use (tests/support/stream_server.py), sending at the sound's pace.
#   player_cost.sh ZET
set -uo pipefail
bin=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
mkdir -p "$work/run" && chmod 700 "$work/run"
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=30:sample_rate=44100" -ac 2 -b:a 128k "$work/sine.mp3"
/usr/bin/python3 "$root/tests/support/stream_server.py" "$work/port" "$work/sine.mp3" --seconds 30 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done

measure() {  # measure NAME TARGET: 20 s of the player playing TARGET, after 3 s to settle
  DBUS_SESSION_BUS_ADDRESS= "$bin" "$2" 2>/dev/null &
  local p=$!
  sleep 3
  local t0 c0 t1 c1 family
  family="$p $(pgrep -P $p | tr '\n' ' ')"
  t0=$(for q in $family; do awk '{print $14 + $15}' "/proc/$q/stat"; done | awk '{s += $1} END {print s}')
  c0=$(for q in $family; do cat /proc/$q/task/*/status; done | awk '/ctxt_switches/ {s += $2} END {print s}')
  sleep 20
  t1=$(for q in $family; do awk '{print $14 + $15}' "/proc/$q/stat"; done | awk '{s += $1} END {print s}')
  c1=$(for q in $family; do cat /proc/$q/task/*/status; done | awk '/ctxt_switches/ {s += $2} END {print s}')
  echo "$1: $(echo $family | wc -w) processes" >&2
  kill -TERM $p; wait $p 2>/dev/null
  awk -v n="$1" -v t=$((t1 - t0)) -v c=$((c1 - c0)) -v hz="$(getconf CLK_TCK)" \
    'BEGIN {printf "%s %.2f %.1f\n", n, t * 1000 / hz / 20, c / 20}' 
}
stream=$(measure stream "http://127.0.0.1:$(cat "$work/port")/plain.mp3")
file=$(measure file "$work/sine.mp3")
read -r _ sCpu sSw <<<"$stream"
read -r _ fCpu fSw <<<"$file"
echo "player_stream_cpu_ms_per_s $sCpu ms target report"
echo "player_file_cpu_ms_per_s $fCpu ms target report"
echo "player_stream_switches_per_s $sSw 1/s target report"
echo "player_file_switches_per_s $fSw 1/s target report"
