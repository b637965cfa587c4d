#!/usr/bin/env bash
# The real program native on Wayland, in a headless weston at scale 1 and 2: it starts on
# Qt's Wayland plugin, names itself with the desktop entry's app id, draws its window at
# 289 x 191 (578 x 382 pixels at scale 2, no decorations), and ends cleanly on SIGTERM.
# Headless weston takes no input: keys and drags are checked under X11 (real_window.sh).
set -uo pipefail
bin=$1
command -v weston >/dev/null || { echo "SKIP: weston missing"; exit 77; }
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
ls "$plugins"/platforms/libqwayland-*.so >/dev/null 2>&1 || { echo "SKIP: Qt's Wayland plugin missing"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
chmod 700 "$work"
weston_pid=""
player=""
trap 'kill $player $weston_pid 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work
export XDG_CONFIG_HOME=$work/config

for scale in 1 2; do
  socket=zet-$$-$scale
  weston --backend=headless-backend.so --socket="$socket" --scale="$scale" --idle-time=0 \
    --no-config >"$work/weston-$scale.txt" 2>&1 &
  weston_pid=$!
  for _ in $(seq 100); do [ -S "$work/$socket" ] && break; sleep 0.05; done
  [ -S "$work/$socket" ] || fail "weston did not start: $(tail -3 "$work/weston-$scale.txt")"

  env -u DISPLAY -u QT_QPA_PLATFORM -u QT_SCALE_FACTOR QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$socket" \
    WAYLAND_DEBUG=client SDL_AUDIODRIVER=dummy "$bin" 2>"$work/player-$scale.txt" &
  player=$!
  want=$((289 * scale))x$((191 * scale))
  for _ in $(seq 100); do
    grep -q "create_buffer(.*, $((289 * scale)), $((191 * scale)), " "$work/player-$scale.txt" && break
    kill -0 "$player" 2>/dev/null || break
    sleep 0.05
  done
  log=$work/player-$scale.txt
  kill -0 "$player" 2>/dev/null || fail "scale $scale: the player ended: $(grep -v '^\[' "$log" | tail -3)"
  grep -q 'xdg_toplevel@[0-9]*\.set_app_id("org.zetmp3.Zet")' "$log" || fail "scale $scale: no app id org.zetmp3.Zet"
  grep -q "create_buffer(.*, $((289 * scale)), $((191 * scale)), " "$log" ||
    fail "scale $scale: no $want buffer: $(grep -o 'create_buffer([^)]*)' "$log" | sort -u | head -3)"
  # Any other buffer size would be a decoration or a window of the wrong size.
  others=$(grep -o 'wl_shm_pool@[0-9]*\.create_buffer([^)]*)' "$log" | grep -v ", $((289 * scale)), $((191 * scale)), " | head -3)
  [ -z "$others" ] || fail "scale $scale: other buffers: $others"
  if [ "$scale" = 2 ]; then grep -q 'set_buffer_scale(2)' "$log" || fail "scale 2: the buffer is not drawn at scale 2"; fi

  kill -TERM "$player"
  for _ in $(seq 50); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$player" 2>/dev/null && fail "scale $scale: still running 5 s after SIGTERM"
  wait "$player"
  rc=$?
  player=""
  [ "$rc" = 0 ] || fail "scale $scale: ended with $rc: $(grep -v '^\[' "$log" | tail -3)"
  grep -q 'qt.qpa.plugin\|Could not load the Qt platform' "$log" && fail "scale $scale: $(grep qt.qpa "$log" | head -2)"
  echo "scale $scale: native on Wayland, $want, app id org.zetmp3.Zet, clean exit"
  kill "$weston_pid" 2>/dev/null
  wait "$weston_pid" 2>/dev/null
  weston_pid=""
done
