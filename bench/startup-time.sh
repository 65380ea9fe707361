#!/usr/bin/env bash
# Whole-process start-up time of the programs against a trivial C program
# built here, side by side in one run (hyperfine, medians). Every program
# does no work: a usage text, or a file that does not exist.
#
# usage: bench/startup-time.sh [BUILDDIR] [RUNS]
#   BUILDDIR  the build whose bin/ is measured (default: build)
#   RUNS      runs per command (default: 200)
# Run it outside a terminal session for figures without a terminal:
#   setsid bench/startup-time.sh build-release </dev/null
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
runs=${2:-200}
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return 0; }\n' >"$work/trivial.c"
cc -O2 -o "$work/trivial" "$work/trivial.c"
printf '#include <ncurses.h>\nint main(void) { return curses_version() == 0; }\n' >"$work/curses.c"
# shellcheck disable=SC2046
cc -O2 -o "$work/with-ncursesw" "$work/curses.c" $(pkg-config --cflags --libs ncursesw)

# An installation for the programs that read ZARN.INI from their own folder.
"$build/tools/make_sample_install" "$work/inst" >/dev/null
mkdir "$work/inst/bin"
for p in "$build"/bin/*; do
  [[ -x $p && ! -d $p ]] && cp "$p" "$work/inst/bin/"
done
cp "$work/inst/ZARN.INI" "$work/inst/bin/"
cd "$work/inst"
b=$work/inst/bin

commands=("$work/trivial" "$work/with-ncursesw")
names=(trivial "C + ncursesw")
add() {
  [[ -x $b/$1 ]] || return 0
  commands+=("$b/$*")
  names+=("$*")
}
add vespador
add talmirko
add quomba NOSUCH
add dequomba NOSUCH
add clean-spells
add toolmenu --version

args=()
for c in "${commands[@]}"; do args+=("$c"); done
hyperfine -N -i --warmup 20 --runs "$runs" --export-json "$work/r.json" --style none \
  --input /dev/null "${args[@]}" >/dev/null 2>&1 ||
  hyperfine -N -i --warmup 20 --runs "$runs" --export-json "$work/r.json" --style none \
    "${args[@]}" </dev/null >/dev/null 2>&1

python3 - "$work/r.json" "${names[@]}" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
names = sys.argv[2:]
base = results[0]["median"]
print(f"{'command':<22} {'median ms':>10} {'x trivial':>10}")
for name, r in zip(names, results):
    print(f"{name:<22} {r['median'] * 1000:>10.3f} {r['median'] / base:>10.2f}")
EOF
