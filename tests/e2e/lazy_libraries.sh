#!/usr/bin/env bash
# The player starts without SDL and FluidSynth: they are loaded when the first track
# plays. A direct link to either would bring ~100 libraries into every start-up.
set -euo pipefail
needed=$(readelf -d "$1" | awk '/NEEDED/ {print $5}')
if grep -Ei 'sdl2|fluidsynth' <<<"$needed"; then
  echo "FAIL: the player links these directly"
  exit 1
fi
echo "ok: $(wc -l <<<"$needed") libraries needed, neither SDL nor FluidSynth"
