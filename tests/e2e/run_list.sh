#!/usr/bin/env bash
# The packages `scripts/setup` installs for building and running the player (without --dev)
# are enough: every library the player's build looks for (tests, benchmarks and fuzz
# targets off) comes from one of them or from what they depend on. Then the player built
# that way starts.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in cmake dpkg apt-cache pkg-config; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What the player's own build asks for, read from CMake's trace of a configure.
cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DZET_TESTS=OFF -DZET_BENCH=OFF -DZET_FUZZ=OFF \
  --trace-expand --trace-format=json-v1 --trace-redirect="$work/trace.json" >/dev/null 2>&1 ||
  fail "the player does not configure"
read_trace() {  # prints "pkg MODULE" and "qt COMPONENT" for the project's own look-ups
  python3 - "$work/trace.json" "$root" <<'PY'
import json, sys
root = sys.argv[2] + "/"
for line in open(sys.argv[1]):
    try:
        e = json.loads(line)
    except ValueError:
        continue
    if not e.get("file", "").startswith(root):
        continue
    args = e.get("args", [])
    if e.get("cmd") == "pkg_check_modules" and "IMPORTED_TARGET" in args:
        for m in args[args.index("IMPORTED_TARGET") + 1:]:
            print("pkg", m)
    if e.get("cmd") == "find_package" and args[:1] == ["Qt6"] and "COMPONENTS" in args:
        for c in args[args.index("COMPONENTS") + 1:]:
            print("qt", c)
PY
}
modules=$(read_trace | awk '$1 == "pkg" {print $2}' | sort -u)
qt=$(read_trace | awk '$1 == "qt" {print $2}' | sort -u)
[ -n "$modules" ] && [ -n "$qt" ] || fail "no library found in the configure trace"

files=()
for m in $modules; do
  pc=$(pkg-config --path "$m") || fail "pkg-config does not know $m"
  files+=("$(readlink -f "$pc")")
done
for c in $qt; do
  cfg=$(find /usr/lib /usr/share -path "*/cmake/Qt6$c/Qt6${c}Config.cmake" 2>/dev/null | head -n 1)
  [ -n "$cfg" ] || fail "no CMake package for Qt6 $c"
  files+=("$cfg")
done

# Everything the run list installs, with what it depends on.
mapfile -t run < <("$root/scripts/setup" --list)
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances "${run[@]}" 2>/dev/null | grep -v '^ ' | sed 's/:.*//' | sort -u >"$work/closure"
printf '%s\n' "${run[@]}" >>"$work/closure"

for f in "${files[@]}"; do
  pkg=$(dpkg -S "$f" 2>/dev/null | head -n 1 | cut -d: -f1)
  [ -n "$pkg" ] || fail "$f belongs to no package"
  grep -qx "$pkg" "$work/closure" || fail "$f comes from $pkg, which scripts/setup (without --dev) does not bring"
  echo "ok: $(basename "$f") from $pkg"
done

# The player so configured builds and starts (and answers --version without a display).
cmake --build "$work/build" -j"$(nproc)" --target zet >/dev/null 2>&1 || fail "the player does not build"
"$work/build/src/app/zet" --version >/dev/null || fail "the player does not start"
echo "ok: the player builds and starts with what scripts/setup installs"
