#!/usr/bin/env bash
# The join of two tracks in the real program, as a sound card hears it: under Xvfb the
# player plays `zet a b` through SDL's disk driver (48 kHz), a 440 Hz sine cut in two at a
# sample that is on no frame or buffer boundary. Two WAVs, two LAME MP3s, a 44.1 kHz and a
# 48 kHz WAV, an MP3 then a WAV: no silence at the join, the whole sine as long as its two
# halves; for the WAVs the sample-aligned error within 5 ms of the join is no larger
# (within 1 dB) than elsewhere.
set -uo pipefail
bin=$1
for tool in Xvfb xwininfo /usr/bin/python3 ffmpeg; do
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
export XDG_CONFIG_HOME="$work/config"

# halves <dir> <rate a> <rate b>: a.wav and b.wav, 32-bit float, the sine cut at 0.61 s + 7.
halves() {
  /usr/bin/python3 - "$@" <<'PY'
import sys, struct
import numpy as np
out, ra, rb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
cut = ra * 61 // 100 + 7
frames_b = rb * 69 // 100 + 3
def write(path, rate, start, n):
    t = (np.arange(n) + start) / rate
    x = (0.5 * np.sin(2 * np.pi * 440 * t + 0.7)).astype('<f4')
    data = np.repeat(x, 2).tobytes()
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' +
                struct.pack('<IHHIIHH', 16, 3, 2, rate, rate * 8, 8, 32) + b'data' + struct.pack('<I', len(data)) + data)
write(out + '/a.wav', ra, 0, cut)
write(out + '/b.wav', rb, round(cut * rb / ra), frames_b)
print(cut / ra + frames_b / rb, cut / ra)
PY
}

check() {  # check <name> <a> <b> <seconds> <join seconds> <exact>
  local name=$1 a=$2 b=$3 seconds=$4 join=$5 exact=$6
  rm -f "$work/out.raw"
  QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/out.raw" DBUS_SESSION_BUS_ADDRESS= \
    "$bin" "$a" "$b" 2>"$work/err.txt" &
  player=$!
  # The pair and the start of its next round (the advance wraps to the first entry).
  for _ in $(seq 100); do
    size=$(stat -c %s "$work/out.raw" 2>/dev/null || echo 0)
    [ "$size" -gt $(( 48000 * 8 * 3 )) ] && break
    sleep 0.1
  done
  kill -TERM $player; wait $player
  player=""
  /usr/bin/python3 - "$work/out.raw" "$name" "$seconds" "$join" "$exact" <<'PY' || exit 1
import sys
import numpy as np
path, name, seconds, join, exact = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), sys.argv[5] == "1"
rate = 48000
left = np.fromfile(path, dtype='<f4').reshape(-1, 2)[:, 0].astype(np.float64)
loud = np.nonzero(np.abs(left) > 1e-4)[0]
if len(loud) == 0:
    print("FAIL %s: nothing came out" % name); sys.exit(1)
start = loud[0]
n = int(round(seconds * rate))
seg = left[start:start + n]
quiet = np.abs(seg) <= 1e-4
longest = run = 0
for q in quiet:
    run = run + 1 if q else 0
    longest = max(longest, run)
# The next round starts with the first half again: where the sound stops being the sine.
t = np.arange(n) / rate
expected = 0.5 * np.sin(2 * np.pi * 440 * t + 0.7)
err = seg - expected
j, w = int(round(join * rate)), rate // 200
at_join = np.sqrt(np.mean(err[j - w:j + w] ** 2))
elsewhere = np.sqrt(np.mean(np.concatenate([err[w * 4:j - 2 * w], err[j + 2 * w:n - 4 * w]]) ** 2))
# Round two starts right after the pair: its first sample repeats the pair's first.
again = np.abs(left[start + n] - left[start]) < 0.02 if start + n < len(left) else False
print("%s: longest silence %d frames, error at the join %.2e, elsewhere %.2e, next round on time %s" %
      (name, longest, at_join, elsewhere, again))
ok = longest <= 2 and again
if exact:
    ok = ok and at_join <= max(elsewhere * 1.122, 1e-6)
if not ok:
    print("FAIL %s" % name); sys.exit(1)
PY
}

mkdir -p "$work/same" "$work/mixed"
read -r secs join < <(halves "$work/same" 48000 48000)
check "two WAVs" "$work/same/a.wav" "$work/same/b.wav" "$secs" "$join" 1
ffmpeg -hide_banner -loglevel error -y -i "$work/same/a.wav" -c:a libmp3lame -b:a 256k "$work/same/a.mp3" || fail "no LAME"
ffmpeg -hide_banner -loglevel error -y -i "$work/same/b.wav" -c:a libmp3lame -b:a 256k "$work/same/b.mp3" || fail "no LAME"
check "two LAME MP3s" "$work/same/a.mp3" "$work/same/b.mp3" "$secs" "$join" 0
check "an MP3 then a WAV" "$work/same/a.mp3" "$work/same/b.wav" "$secs" "$join" 0
read -r secs join < <(halves "$work/mixed" 44100 48000)
check "44.1 kHz then 48 kHz WAV" "$work/mixed/a.wav" "$work/mixed/b.wav" "$secs" "$join" 0
echo "ok"
