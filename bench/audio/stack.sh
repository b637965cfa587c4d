#!/usr/bin/env bash
# What playing costs the whole stack on a real PipeWire server (started here): the player
# and the server's CPU and the player's wakeups playing a 192 kbit/s MP3, the same for
# `mpg123 -o pulse` when it is installed, and the cost at rest after Pause.
#   stack.sh ZET_BINARY [CLICK_PROBE]
set -uo pipefail
bin=$1
probe=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
support=$here/../../tests/support/sound-server
if [ -z "${SOUND_SERVER_DIR:-}" ]; then exec "$support" "$0" "$@"; fi
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=${ZET_STACK_SECONDS:-20}
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$((2 * seconds + 30))" -ac 2 -b:a 192k "$work/song.mp3" ||
  { echo "stack: no MP3 encoder"; exit 0; }
hz=$(getconf CLK_TCK)
ticks() {  # utime+stime of the processes named
  local t=0
  for pid in "$@"; do t=$((t + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0))); done
  echo $t
}
switches() {  # context switches of every thread of the processes named
  local n=0
  for pid in "$@"; do
    for s in /proc/"$pid"/task/*/status; do
      n=$((n + $(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$s" 2>/dev/null || echo 0)))
    done
  done
  echo $n
}
server=$(cat "$SOUND_SERVER_DIR/pipewire.pid" "$SOUND_SERVER_DIR/pipewire-pulse.pid")
measure() {  # measure PLAYER_PID: "cpu% server_cpu% wakeups/s server_wakeups/s" over $seconds
  # The player with its decoder helper (the one playing lives through the whole measure).
  local p0 s0 w0 sw0 p1 s1 w1 sw1 pids
  pids="$1 $(pgrep -P "$1" | tr '\n' ' ')"
  p0=$(ticks $pids); s0=$(ticks $server); w0=$(switches $pids); sw0=$(switches $server)
  sleep "$seconds"
  p1=$(ticks $pids); s1=$(ticks $server); w1=$(switches $pids); sw1=$(switches $server)
  $py -c "print('%.2f %.2f %.0f %.0f' % (($p1-$p0)*100/$hz/$seconds, ($s1-$s0)*100/$hz/$seconds, ($w1-$w0)/$seconds, ($sw1-$sw0)/$seconds))"
}

# The window shown (analyser on) on a private X server when there is one, then minimised;
# else off screen.
xvfb=""
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  display=:$(( 200 + RANDOM % 300 ))
  Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 50); do DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
  # A window manager, so that the window can be minimised as a user would.
  if command -v openbox >/dev/null; then
    DISPLAY=$display openbox >/dev/null 2>&1 &
    wm=$!
    trap 'kill $wm $xvfb 2>/dev/null; rm -rf "$work"' EXIT
    sleep 0.5
  fi
  env -u SDL_AUDIODRIVER DISPLAY=$display QT_QPA_PLATFORM=xcb "$bin" "$work/song.mp3" 2>/dev/null &
  where="shown"
else
  env -u SDL_AUDIODRIVER QT_QPA_PLATFORM=offscreen "$bin" "$work/song.mp3" 2>/dev/null &
  where="offscreen"
fi
zet=$!
sleep 3
read -r cpu scpu wake swake <<<"$(measure $zet)"
echo "stack_zet_cpu_$where $($py -c "print('%.2f' % ($cpu + $scpu))") %core target <=0.8"
echo "stack_zet_wakeups_$where $wake /s target <=60"
echo "stack_server_wakeups $swake /s target <=60"
if [ -n "$xvfb" ]; then
  DISPLAY=$display xdotool search --pid $zet 2>/dev/null | while read -r w; do DISPLAY=$display xdotool windowminimize "$w" 2>/dev/null; done
  sleep 1
  read -r mcpu_ mscpu_ mwake_ _ <<<"$(measure $zet)"
  echo "stack_zet_cpu_minimised $($py -c "print('%.2f' % ($mcpu_ + $mscpu_))") %core target <=0.5"
  echo "stack_zet_wakeups_minimised $mwake_ /s target <=60"
fi
# The sink goes away while a second one is there: how long until sound comes out of it.
if [ -n "$probe" ]; then
  pactl load-module module-null-sink sink_name=zet_second >/dev/null
  "$probe" --first-sound zet_second 5 >"$work/back.txt" &
  p=$!
  sleep 1
  t0=$($py -c 'import time; print(time.monotonic_ns())')
  pactl unload-module "$(pactl list short modules | awk '/sink_name=zet_test_sink/ {print $1}')"
  wait $p
  t1=$(cat "$work/back.txt")
  if [ -n "$t1" ]; then
    echo "stack_sound_back_after_sink_removal $(( (t1 - t0) / 1000000 )) ms target <=200"
  else
    echo "stack: no sound on the second sink; streams: $(pactl list short sink-inputs | tr '\n' ' ') sinks: $(pactl list short sinks | tr '\n' ' ')" >&2
  fi
fi
playerctl -p zet pause 2>/dev/null
sleep 7
w0=$(switches $zet); sleep 10; w1=$(switches $zet)
echo "stack_rest_wakeups $(( (w1 - w0) / 10 )) /s target <=0"
if pactl list short sinks | grep "$(pactl get-default-sink)" | grep -q SUSPENDED; then s=1; else s=0; fi
echo "stack_rest_sink_suspended $s bool target >=1"
kill -TERM $zet; wait $zet 2>/dev/null

# Position as heard: a click at 10.000 s against what the player says at that moment.
if [ -n "$probe" ]; then
  $py - "$work/click.wav" <<'PY'
import sys, struct
import numpy as np
rate = 44100
x = np.zeros(rate * 12, dtype='<f4')
x[rate * 10:rate * 10 + 44] = 0.9
data = np.repeat(x, 2).tobytes()
with open(sys.argv[1], 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 3, 2, rate, rate * 8, 8, 32) + b'data' + struct.pack('<I', len(data)) + data)
PY
  env -u SDL_AUDIODRIVER QT_QPA_PLATFORM=offscreen "$bin" "$work/click.wav" 2>/dev/null &
  zet=$!
  sleep 1.5
  for _ in $(seq 50); do playerctl -p zet position 8 2>/dev/null && break; sleep 0.2; done
  err=$("$probe" "$(pactl get-default-sink)" 10.0 15 | sed -n 's/.*error \([-+0-9.]*\) ms.*/\1/p')
  [ -n "$err" ] && echo "stack_position_error $($py -c "print('%.1f' % abs($err))") ms target <=10"
  kill -TERM $zet; wait $zet 2>/dev/null
fi
# The floor: the least any native client can cost here, `pw-play` playing a float WAV at the
# graph's own rate (nothing to decode or resample) asking the same latency as the player.
if command -v pw-play >/dev/null; then
  ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$((seconds + 10))" -ac 2 -c:a pcm_f32le "$work/floor.wav" &&
    { pw-play --latency=4096 "$work/floor.wav" & f=$!
      sleep 3
      read -r fcpu fscpu fwake fswake <<<"$(measure $f)"
      kill $f; wait $f 2>/dev/null
      echo "stack_floor_pw_play_cpu $($py -c "print('%.2f' % ($fcpu + $fscpu))") %core target <=100"
      echo "stack_floor_pw_play_wakeups $fwake /s target <=100"
      echo "stack_floor_server_wakeups $fswake /s target <=100"; }
fi
if command -v mpg123 >/dev/null; then
  mpg123 -q -o pulse "$work/song.mp3" &
  m=$!
  sleep 3
  read -r mcpu mscpu _ _ <<<"$(measure $m)"
  kill $m; wait $m 2>/dev/null
  echo "stack_vs_mpg123 $(/usr/bin/python3 -c "print('%.2f' % (($cpu + $scpu) / max($mcpu + $mscpu, 0.01)))") ratio target <=0.5"
  [ -n "${mcpu_:-}" ] &&
    echo "stack_vs_mpg123_minimised $(/usr/bin/python3 -c "print('%.2f' % (($mcpu_ + $mscpu_) / max($mcpu + $mscpu, 0.01)))") ratio target <=0.5"
fi
