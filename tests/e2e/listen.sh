#!/usr/bin/env bash
# Listens to the real program as a sound card would: under Xvfb it plays, from its command
# line, a 44.1 kHz sine (32-bit float, -6 dBFS) on a 48 kHz output through SDL's disk
# driver, which writes what the player sends to the card into a file. The file must hold
# the tone at its level, clean (THD+N at most -90 dB), for exactly the file's length, and
# the player must not have run short of sound once.
set -uo pipefail
bin=$1
for tool in Xvfb xwininfo /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
/usr/bin/python3 -c 'import numpy' 2>/dev/null || { echo "SKIP: numpy missing"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb
player=""
trap 'kill $player $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=$display
# What the player remembers (volume, display modes) stays in this run: never the user's own.
export XDG_CONFIG_HOME="$work/config"

/usr/bin/python3 - "$work/sine.wav" <<'PY'
import sys, wave, struct
import numpy as np
rate, seconds = 44100, 3
t = np.arange(rate * seconds) / rate
x = (0.5 * np.sin(2 * np.pi * 1000 * t)).astype('<f4')
data = np.repeat(x, 2).tobytes()
with open(sys.argv[1], 'wb') as f:  # a WAVE_FORMAT_IEEE_FLOAT file, written by hand
    f.write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 3, 2, rate, rate * 8, 8, 32) + b'data' + struct.pack('<I', len(data)) + data)
PY

# The output runs at 48 kHz: the disk driver takes the rate the player asks for.
QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/out.raw" DBUS_SESSION_BUS_ADDRESS= \
  "$bin" "$work/sine.wav" 2>"$work/err.txt" &
player=$!
# 3 s of tone and some silence after it, in real time.
for _ in $(seq 100); do
  size=$(stat -c %s "$work/out.raw" 2>/dev/null || echo 0)
  [ "$size" -gt $(( 48000 * 8 * 4 )) ] && break
  sleep 0.1
done
kill -TERM $player; wait $player
player=""
grep -q "ran short" "$work/err.txt" && fail "the output ran short: $(grep 'ran short' "$work/err.txt")"

/usr/bin/python3 - "$work/out.raw" <<'PY' || exit 1
import sys
import numpy as np
rate, hz = 48000, 1000
x = np.fromfile(sys.argv[1], dtype='<f4').reshape(-1, 2)
left = x[:, 0].astype(np.float64)
loud = np.nonzero(np.abs(left) > 1e-4)[0]
if len(loud) == 0:
    print("FAIL: nothing came out"); sys.exit(1)
seconds = (loud[-1] - loud[0] + 1) / rate
seg = left[loud[0] + 4800: loud[-1] - 4800]
t = np.arange(len(seg)) / rate
basis = np.vstack([np.sin(2 * np.pi * hz * t), np.cos(2 * np.pi * hz * t), np.ones_like(t)]).T
fit = np.linalg.lstsq(basis, seg, rcond=None)[0]
level = 20 * np.log10(np.hypot(fit[0], fit[1]))
thdn = 10 * np.log10(np.sum((seg - basis @ fit) ** 2) / np.sum(seg ** 2))
print("heard %.4f s of tone at %.2f dBFS, THD+N %.1f dB" % (seconds, level, thdn))
ok = abs(seconds - 3.0) <= 0.001 and abs(level + 6.02) <= 0.05 and thdn <= -90 and np.array_equal(x[:, 0], x[:, 1])
if not ok:
    print("FAIL: expected 3.000 s at -6.02 dBFS, THD+N <= -90 dB, both sides alike"); sys.exit(1)
PY
echo "ok"
