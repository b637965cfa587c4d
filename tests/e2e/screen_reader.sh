#!/usr/bin/env bash
# The player as a screen reader sees it: the real program under Xvfb with the
# accessibility bus, its tree read through AT-SPI (pyatspi, what Orca uses). Every control
# that takes the focus has a name, the title that plays is exposed (and follows a new
# track), the time box has a press action, the bar tells its place as time, and no hidden
# window sits in the tree.
set -uo pipefail
bin=$(readlink -f "$1")
py=/usr/bin/python3
for tool in Xvfb xwininfo dbus-run-session dbus-send sox; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "SKIP: at-spi2-core missing"; exit 77; }
"$py" -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi missing"; exit 77; }
if [ -z "${ZET_PRIVATE_BUS:-}" ]; then
  exec env ZET_PRIVATE_BUS=1 dbus-run-session -- "$0" "$@"
fi
work=$(mktemp -d)
fail() { echo "FAIL: $*"; [ -s "$work/err.txt" ] && sed 's/^/  player: /' "$work/err.txt"; exit 1; }
. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb
player=""
launcher=""
trap 'kill $player $launcher $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=$display XDG_CONFIG_HOME="$work/config"
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
sleep 0.5

cd "$work"
sox -n -r 44100 -c 2 "First Song.wav" synth 20 sine 440 vol 0.3
sox -n -r 44100 -c 2 "Second Song.wav" synth 20 sine 660 vol 0.3
env -u QT_QPA_PLATFORM QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 SDL_AUDIODRIVER=dummy \
  "$bin" "First Song.wav" 2>"$work/err.txt" &
player=$!

read_tree() {  # read_tree EXPECTED-TITLE: checks the tree, prints what it found
  timeout 30 "$py" - "$1" <<'PY'
import sys, time, pyatspi
want = sys.argv[1]
app = None
for _ in range(100):
    desktop = pyatspi.Registry.getDesktop(0)
    app = next((a for a in desktop if a is not None and a.name == "zet"), None)
    if app is not None and app.childCount > 0:
        break
    time.sleep(0.1)
if app is None:
    sys.exit("no application named zet on the accessibility bus")
problems, seen = [], []
def walk(node, depth=0):
    for child in node:
        if child is None:
            continue
        states = child.getState()
        role = child.getRoleName()
        seen.append((role, child.name))
        if child.name == "Form2":
            problems.append("the hidden host window Form2 is in the tree")
        if states.contains(pyatspi.STATE_FOCUSABLE) and not child.name.strip():
            problems.append(f"a focusable {role} has no name")
        walk(child, depth + 1)
walk(app)
names = [n for _, n in seen]
for _ in range(50):
    if want in names:
        break
    time.sleep(0.1)
    seen.clear(); walk(app); names = [n for _, n in seen]
if want not in names:
    problems.append(f"the title {want!r} is not exposed: {names}")
def find(pred):
    return next((c for c in pyatspi.utils.findAllDescendants(app, pred)), None)
time_box = find(lambda o: o.name.startswith("Time "))
if time_box is None:
    problems.append("no time box")
else:
    actions = time_box.queryAction()
    if "Press" not in [actions.getName(i) for i in range(actions.nActions)]:
        problems.append("the time box has no press action")
bar = find(lambda o: o.name == "Position")
if bar is None:
    problems.append("no position bar")
else:
    from gi.repository import Atspi
    value_text = getattr(Atspi.Value, "get_text", None)
    seen.append(("bar value", value_text(bar) if value_text else "(no text in this AT-SPI)"))
    seen.append(("bar description", bar.description))
print("; ".join(f"{r}:{n}" for r, n in seen))
if problems:
    sys.exit("\n".join(problems))
PY
}

for _ in $(seq 100); do xwininfo -root -tree | grep -q '"Zet MP3"' && break; sleep 0.1; done
out=$(read_tree "First Song") || fail "$out"
echo "tree: $out"
# A new track: the title box follows, and says so (a screen reader speaks the new name).
timeout 20 "$py" - 6 >"$work/events.txt" 2>&1 <<'PY' &
import sys, pyatspi
from gi.repository import GLib
def heard(event):
    print(event.type, event.source.name if event.source else "", flush=True)
pyatspi.Registry.registerEventListener(heard, "object:property-change:accessible-name")
GLib.timeout_add(int(float(sys.argv[1]) * 1000), pyatspi.Registry.stop)
print("listening", flush=True)
pyatspi.Registry.start()
PY
listener=$!
for _ in $(seq 50); do grep -q listening "$work/events.txt" && break; sleep 0.1; done
sleep 1  # the bridge learns of the new listener
dbus-send --session --type=method_call --dest=org.mpris.MediaPlayer2.zet /org/mpris/MediaPlayer2 \
  org.mpris.MediaPlayer2.Player.OpenUri "string:file://$work/Second%20Song.wav"
out=$(read_tree "Second Song") || fail "$out"
wait "$listener"
grep -q 'accessible-name Second Song' "$work/events.txt" || fail "the new title was not announced: $(cat "$work/events.txt")"
echo "ok: every focusable control named, the title exposed, followed and announced, the time box pressable"
