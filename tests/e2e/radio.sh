#!/usr/bin/env bash
# Internet radio through the real program from a real streaming server: Debian's icecast2
# with two mounts fed by ffmpeg (an MP3 sine at 440 Hz, an Ogg Vorbis sine at 660 Hz). The
# player is told to open each over the session bus (OpenUri); what it sends to the sound
# card (SDL's disk driver) must hold the station's tone, and the bus's xesam:title must
# follow the station's metadata as the server's admin changes it, say "Reconnecting…" while
# the server is away and come back with it. Ending the player during a connect takes <= 1 s.
#   radio.sh ZET
set -uo pipefail
bin=$1
for tool in icecast2 ffmpeg dbus-run-session gdbus /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
/usr/bin/python3 -c 'import numpy' 2>/dev/null || { echo "SKIP: numpy missing"; exit 77; }

if [ -z "${ZET_RADIO_INNER:-}" ]; then
  # A private session bus for the player and the checks.
  export ZET_RADIO_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi

fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$work/run" "$work/log" && chmod 700 "$work/run" && chmod 777 "$work/log"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
owner=""
# icecast2 will not run as root: it changes to nobody.
[ "$(id -u)" = 0 ] && owner="<security><changeowner><user>nobody</user><group>nogroup</group></changeowner></security>"
cat >"$work/icecast.xml" <<EOF
<icecast>
  <limits><clients>20</clients><sources>4</sources><burst-size>16384</burst-size></limits>
  <authentication><source-password>src-pw</source-password><admin-user>admin</admin-user>
    <admin-password>adm-pw</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>$port</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <paths><basedir>/usr/share/icecast2</basedir><logdir>$work/log</logdir>
    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
  <logging><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
  $owner
</icecast>
EOF
startServer() {
  icecast2 -c "$work/icecast.xml" >>"$work/icecast.out" 2>&1 &
  server=$!
  pids+=($server)
  for _ in $(seq 50); do
    /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null && break
    sleep 0.1
  done
}
startServer

base="http://127.0.0.1:$port"
feed() {  # feed MOUNT HZ CODEC FORMAT TYPE
  ffmpeg -nostdin -loglevel error -re -f lavfi -i "sine=frequency=$2:sample_rate=44100" -ac 2 -c:a "$3" -b:a 128k \
    -ice_name "Zet Test $1" -content_type "$5" -f "$4" "icecast://source:src-pw@127.0.0.1:$port/$1" \
    >"$work/feed-$1.txt" 2>&1 &
  pids+=($!)
}
feed radio.mp3 440 libmp3lame mp3 audio/mpeg
mp3Feed=$!
feed radio.ogg 660 libvorbis ogg application/ogg
setTitle() {  # setTitle MOUNT TEXT
  /usr/bin/python3 - "$base" "$1" "$2" <<'PY'
import sys, urllib.parse, urllib.request
base, mount, song = sys.argv[1:]
url = base + "/admin/metadata?" + urllib.parse.urlencode({"mount": "/" + mount, "mode": "updinfo", "song": song})
mgr = urllib.request.HTTPPasswordMgrWithDefaultRealm()
mgr.add_password(None, base, "admin", "adm-pw")
urllib.request.build_opener(urllib.request.HTTPBasicAuthHandler(mgr)).open(url, timeout=5).read()
PY
}
for _ in $(seq 50); do
  curl -sf -o /dev/null -m 1 -r 0-0 "$base/radio.mp3" 2>/dev/null; rc=$?
  [ $rc = 0 ] || [ $rc = 28 ] && break
  sleep 0.2
done
setTitle radio.mp3 "First Song" || fail "the server took no metadata: $(cat "$work/log/error.log")"

QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/out.raw" "$bin" 2>"$work/err.txt" &
player=$!
pids+=($player)
bus() { gdbus call --session --dest org.mpris.MediaPlayer2.zet --object-path /org/mpris/MediaPlayer2 "$@" 2>/dev/null; }
title() { bus --method org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player Metadata |
  sed -n "s/.*'xesam:title': <'\([^']*\)'>.*/\1/p"; }
for _ in $(seq 100); do bus --method org.freedesktop.DBus.Peer.Ping >/dev/null && break; sleep 0.1; done
waitTitle() {  # waitTitle TEXT SECONDS
  for _ in $(seq $(( $2 * 10 ))); do [ "$(title)" = "$1" ] && return 0; sleep 0.1; done
  return 1
}

# The MP3 mount: "Buffering…", then the title the server holds, then the next one.
bus --method org.mpris.MediaPlayer2.Player.OpenUri "$base/radio.mp3" >/dev/null || fail "OpenUri refused the address"
waitTitle "First Song" 10 || fail "the bus shows '$(title)', not 'First Song'"
setTitle radio.mp3 "Second Song"
waitTitle "Second Song" 10 || fail "the bus shows '$(title)' after the update, not 'Second Song'"
mp3Bytes=$(stat -c %s "$work/out.raw")
sleep 2
mp3End=$(stat -c %s "$work/out.raw")

# The server goes away for a few seconds: the player says it connects again, and plays on
# once the server and its source are back (with the title it had, or the station's name when
# the new server's first metadata names no song).
kill -KILL $server $mp3Feed; wait $server $mp3Feed 2>/dev/null
waitTitle "Reconnecting…" 15 || fail "the bus shows '$(title)' while the server is away"
sleep 3
startServer
feed radio.mp3 440 libmp3lame mp3 audio/mpeg
feed radio.ogg 660 libvorbis ogg application/ogg
back=""
for _ in $(seq 300); do
  case "$(title)" in "Zet Test radio.mp3" | "Second Song") back=1; break ;; esac
  sleep 0.1
done
[ -n "$back" ] || fail "the bus shows '$(title)' after the server came back"
backAt=$(stat -c %s "$work/out.raw")
sleep 3
backEnd=$(stat -c %s "$work/out.raw")
grep -c "connecting again" "$work/err.txt" | grep -qx 1 || fail "the reconnect was not told once: $(cat "$work/err.txt")"

# The Ogg mount: no ICY titles there; the station's name.
bus --method org.mpris.MediaPlayer2.Player.OpenUri "$base/radio.ogg" >/dev/null || fail "OpenUri refused the Ogg address"
waitTitle "Zet Test radio.ogg" 10 || fail "the bus shows '$(title)' for the Ogg mount"
sleep 3
kill -TERM $player; wait $player 2>/dev/null
grep -q "Cannot play" "$work/err.txt" && fail "$(grep 'Cannot play' "$work/err.txt")"

# Ending the player while it connects to a station that never answers takes at most 1 s.
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=3" -b:a 128k "$work/sine.mp3"
/usr/bin/python3 "$(dirname "$0")/../support/stream_server.py" "$work/station-port" "$work/sine.mp3" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/station-port" ] && break; sleep 0.1; done
QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/out2.raw" "$bin" 2>"$work/err2.txt" &
player=$!
pids+=($player)
for _ in $(seq 100); do bus --method org.freedesktop.DBus.Peer.Ping >/dev/null && break; sleep 0.1; done
bus --method org.mpris.MediaPlayer2.Player.OpenUri "http://127.0.0.1:$(cat "$work/station-port")/silent" >/dev/null ||
  fail "OpenUri refused the silent station"
sleep 0.5
[ "$(title)" = "Buffering…" ] || fail "the bus shows '$(title)' while it connects"
t0=$(date +%s%N)
kill -TERM $player; wait $player 2>/dev/null
ms=$(( ($(date +%s%N) - t0) / 1000000 ))
echo "ended $ms ms after SIGTERM while connecting"
[ $ms -le 1000 ] || fail "the player took $ms ms to end during a connect"

# What reached the card: 440 Hz while the MP3 played, 660 Hz at the end.
/usr/bin/python3 - "$work/out.raw" "$mp3Bytes" "$mp3End" "$backAt" "$backEnd" <<'PY' || exit 1
import sys
import numpy as np
x = np.fromfile(sys.argv[1], dtype='<f4').reshape(-1, 2)[:, 0].astype(np.float64)
rate = 48000  # SDL's disk driver writes the player's rate; checked by the tone's pitch below
def pitch(seg):
    spec = np.abs(np.fft.rfft(seg * np.hanning(len(seg))))
    return np.argmax(spec) * rate / len(seg)
mp3 = x[int(sys.argv[2]) // 8 - rate: int(sys.argv[3]) // 8]
back = x[int(sys.argv[4]) // 8: int(sys.argv[5]) // 8]
ogg = x[-2 * rate:]
got = (pitch(mp3), pitch(back), pitch(ogg), np.sqrt(np.mean(mp3 ** 2)), np.sqrt(np.mean(back ** 2)),
       np.sqrt(np.mean(ogg ** 2)))
print("heard %.1f Hz, %.1f Hz after the reconnect, then %.1f Hz (RMS %.3f, %.3f, %.3f)" % got)
# The output opens with the first track: its first loud frame is the wait after the click.
first = np.argmax(np.abs(x) > 0.01) / rate
print("first sound %.2f s after the address was opened (the server's burst: 1 s)" % first)
if abs(got[0] - 440) > 3 or abs(got[1] - 440) > 3 or abs(got[2] - 660) > 3 or min(got[3:]) < 0.05:
    print("FAIL: expected the MP3 mount's 440 Hz, again after the reconnect, then the Ogg mount's 660 Hz")
    sys.exit(1)
PY
echo "ok"
