#!/usr/bin/env bash
# Whole-process start-up time of the programs against a trivial C program
# built here, side by side in one hyperfine run (medians). Every program does
# no work: a usage text, or a database that does not exist.
#
# usage: bench/startup-time.sh [BUILDDIR...]
#   BUILDDIR  builds whose bin/ programs are measured (default: build); with
#             several, each command is labelled with its build's folder name
#   RUNS=N    runs per command (default: 200)
# For figures without a terminal, run it outside the terminal's session:
#   setsid bench/startup-time.sh build </dev/null
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -gt 0 ]] || set -- build
runs=${RUNS:-200}
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return 0; }\n' >"$work/trivial.c"
cc -O2 -o "$work/trivial" "$work/trivial.c"
printf '#include <curses.h>\nint main(void) { return curses_version() == 0; }\n' >"$work/curses.c"
# shellcheck disable=SC2046
cc -O2 -o "$work/with-ncursesw" "$work/curses.c" $(pkg-config --cflags --libs ncursesw)

commands=("$work/trivial" "$work/with-ncursesw")
names=(trivial "C + ncursesw")
for build in "$@"; do
  build=$(cd "$build" && pwd)
  label=$(basename "$build")
  # A sample installation beside copies of the programs, for those that read
  # ZARN.INI from their own folder.
  inst=$work/$label
  "$build/tools/make_sample_install" "$inst" >/dev/null
  mkdir "$inst/bin"
  for p in "$build"/bin/*; do
    [[ -f $p && -x $p ]] && cp "$p" "$inst/bin/"
  done
  cp "$inst/ZARN.INI" "$inst/bin/"
  for c in "vespador" "talmirko" "quomba NOSUCH" "dequomba NOSUCH" "clean-spells"; do
    [[ -x $inst/bin/${c%% *} ]] || continue
    commands+=("$inst/bin/$c")
    if [[ $# -gt 1 ]]; then names+=("$label: $c"); else names+=("$c"); fi
  done
done

# Every run in the same sample installation (the same seed gives the same
# files whichever build wrote it).
cd "$work/$(basename "$(cd "$1" && pwd)")"
hyperfine -N -i --warmup 20 --runs "$runs" --export-json "$work/r.json" --style none \
  "${commands[@]}" </dev/null >/dev/null 2>&1

python3 - "$work/r.json" "${names[@]}" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
names = sys.argv[2:]
base = results[0]["median"]
width = max(len(n) for n in names)
print(f"{'command':<{width}} {'median ms':>10} {'x trivial':>10}")
for name, r in zip(names, results):
    print(f"{name:<{width}} {r['median'] * 1000:>10.3f} {r['median'] / base:>10.2f}")
EOF
