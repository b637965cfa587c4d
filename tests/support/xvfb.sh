# Sourced by the scripts that run the real program under Xvfb.
# start_xvfb: a private X server on a display number it picks itself, so that the servers of
# tests running at the same time never clash; sets `display` (":N") and `xvfb` (its pid), and
# returns once the server answers (or after 5 s).
start_xvfb() {
  local numberFile
  numberFile=$(mktemp)
  # -noreset: the server does not start over when its last client goes, which would turn the
  # next program away while it does.
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$numberFile" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$numberFile" ] && break; sleep 0.1; done
  display=:$(head -n 1 "$numberFile")
  rm -f "$numberFile"
  for _ in $(seq 50); do DISPLAY=$display xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
}
