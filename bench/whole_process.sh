#!/usr/bin/env bash
# Whole-process cost of the programs against a trivial C program, and the
# codec's speed against zlib level 1, side by side for one or more builds.
# Run by hand (not by the tests); see bench/README.md for the figures.
#
# usage: bench/whole_process.sh [BUILD_DIR...]     (default: build)
#   RUNS=N   runs per measurement (default 40); each figure is a median
#
# Each build must have been made with the benchmarks (the default
# configuration with tests). The script builds the trivial program and the
# timer (bench/proc_time.c) with cc into a scratch directory, writes the
# benchmark files there with BUILD_DIR/bin/make_bench_files, and removes the
# scratch directory at the end. Programs run without a controlling terminal,
# with standard input, output and error on /dev/null.
set -euo pipefail

readonly RUNS=${RUNS:-40}
# The arguments of a no-work start: a usage text, or a missing ZARN.INI or
# database reported, and nothing read or written.
declare -A NO_WORK_ARGS=([dequomba]=NOSUCH)

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(dirname "$script_dir")

usage() {
  echo "usage: $(basename "$0") [BUILD_DIR...]" >&2
  exit 2
}

builds=()
for arg in "${@:-$repo_dir/build}"; do
  [[ $arg != -* ]] || usage
  if [[ ! -x $arg/bin/make_bench_files || ! -x $arg/bin/codec_bench ]]; then
    echo "$(basename "$0"): $arg has no benchmarks built (bin/make_bench_files, bin/codec_bench)" >&2
    exit 1
  fi
  builds+=("$(cd "$arg" && pwd)")
done
# The programs as the first build records them (programs.list).
if [[ ! -f ${builds[0]}/programs.list ]]; then
  echo "$(basename "$0"): ${builds[0]} has no list of programs (configure it again)" >&2
  exit 1
fi
mapfile -t PROGRAMS < <(cut -d'|' -f1 "${builds[0]}/programs.list")
readonly PROGRAMS

scratch=$(mktemp -d "${TMPDIR:-/tmp}/whole_process.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

cc -O2 -o "$scratch/proc_time" "$script_dir/proc_time.c"
printf 'int main(void) { return 0; }\n' >"$scratch/trivial.c"
cc -O2 -o "$scratch/trivial" "$scratch/trivial.c"
readonly TIME=$scratch/proc_time TRIVIAL=$scratch/trivial

# The median of the numbers on standard input.
median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Per build: its files, and links to its programs beside ZARN.INI (the
# programs look for ZARN.INI in their own directory).
for b in "${!builds[@]}"; do
  dir=$scratch/b$b
  "${builds[$b]}/bin/make_bench_files" "$dir"
  mkdir "$dir/empty"
  ln -s "${builds[$b]}/bin/talmirko" "$dir/merge/talmirko"
done

# Samples, interleaved with the trivial program's so that a change of the
# machine's load falls on both: samples/NAME holds one number per run.
mkdir "$scratch/samples"
sample() {  # NAME DIR CMD...
  local name=$1 dir=$2
  shift 2
  (cd "$dir" && "$TIME" "$@") >>"$scratch/samples/$name"
}
echo "Measuring ${#builds[@]} build(s), $RUNS runs each ..." >&2
for ((run = 0; run < RUNS; ++run)); do
  for b in "${!builds[@]}"; do
    dir=$scratch/b$b
    bin=${builds[$b]}/bin
    sample "trivial" "$dir/empty" "$TRIVIAL"
    sample "trivial2" "$dir/empty" "$TRIVIAL" --- "$TRIVIAL"
    for p in "${PROGRAMS[@]}"; do
      [[ -x $bin/$p ]] || continue
      # shellcheck disable=SC2086  # the arguments are words
      sample "start.$p.$b" "$dir/empty" "$bin/$p" ${NO_WORK_ARGS[$p]:-}
    done
    # Compressing then decompressing gives the plain file back, so every
    # run starts from the same file.
    sample "pack.$b" "$dir/index" "$bin/quomba" DB --- "$bin/dequomba" DB
    sample "merge.$b" "$dir/merge" ./talmirko I
  done
done

ms() { awk -v us="$1" 'BEGIN { printf "%.2f ms", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f x", a / b }'; }
row() {  # LABEL CELL...
  printf '%-58s' "$1"
  shift
  for cell in "$@"; do printf '  %-22s' "$cell"; done
  printf '\n'
}

trivial=$(median <"$scratch/samples/trivial")
trivial2=$(median <"$scratch/samples/trivial2")
echo
header=()
for b in "${!builds[@]}"; do header+=("${builds[$b]#"$repo_dir"/}"); done
row "" "${header[@]}"
row "trivial C program: one start, two starts" "$(ms "$trivial"), $(ms "$trivial2")"
echo
echo "Whole processes against the trivial program (median of $RUNS runs; time in brackets)"
# One row: LABEL SAMPLE BASE, the median of samples/SAMPLE.B for each build
# B against BASE microseconds.
timed_row() {
  local label=$1 sample=$2 base=$3 cells=() b f t
  for b in "${!builds[@]}"; do
    f=$scratch/samples/$sample.$b
    if [[ -s $f ]]; then
      t=$(median <"$f")
      cells+=("$(ratio "$t" "$base") ($(ms "$t"))")
    else
      cells+=("not built")
    fi
  done
  row "$label" "${cells[@]}"
}
for p in "${PROGRAMS[@]}"; do
  args=${NO_WORK_ARGS[$p]:-}
  timed_row "  $p${args:+ $args}: no-work start (<= 1.5 x)" "start.$p" "$trivial"
done
timed_row "  quomba then dequomba, 64 KB index (<= 3 x two starts)" pack "$trivial2"
timed_row "  talmirko I, 31 databases (<= 2.5 x)" merge "$trivial"

# The codec against zlib level 1, in one process: medians of 5 repetitions
# of Google Benchmark, bytes per second of plain data.
echo
echo "Codec against zlib level 1 (MiB/s of plain bytes, medians of 5 in one process)"
for b in "${!builds[@]}"; do
  "${builds[$b]}/bin/codec_bench" --benchmark_filter='BM_(Encode|ZlibDeflateLevel1|Decode|ZlibInflate)/[013]$' \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$scratch/codec.$b.csv" --benchmark_out_format=csv >/dev/null 2>&1
done
speed() {  # BUILD BENCHMARK INPUT -> bytes per second
  awk -F, -v name="\"$2/$3_median\"" '$1 == name { print $6 }' "$scratch/codec.$1.csv"
}
# Input 3, the 64 KB index with its name fields cleaned as QUOMBA compresses
# it, has no target: it shows what the compressor's own runs get.
for input in 0 1 3; do
  case $input in
    0) label="64 KB index" target_enc=" (>= 0.4 x)" target_dec=" (>= 4 x)" ;;
    1) label="1 MiB index data" target_enc=" (>= 0.4 x)" target_dec=" (>= 4 x)" ;;
    3) label="64 KB cleaned index" target_enc="" target_dec="" ;;
  esac
  enc=() dec=()
  for b in "${!builds[@]}"; do
    e=$(speed "$b" BM_Encode "$input") d=$(speed "$b" BM_ZlibDeflateLevel1 "$input")
    x=$(speed "$b" BM_Decode "$input") i=$(speed "$b" BM_ZlibInflate "$input")
    # A build from before an input existed has no figure for it.
    if [[ -z $e || -z $d || -z $x || -z $i ]]; then
      enc+=("not measured") dec+=("not measured")
      continue
    fi
    enc+=("$(ratio "$e" "$d") ($(awk -v e="$e" -v d="$d" 'BEGIN { printf "%.0f/%.0f", e / 1048576, d / 1048576 }'))")
    dec+=("$(ratio "$x" "$i") ($(awk -v e="$x" -v d="$i" 'BEGIN { printf "%.0f/%.0f", e / 1048576, d / 1048576 }'))")
  done
  row "  encoder / deflate-1, $label$target_enc" "${enc[@]}"
  row "  decoder / inflate, $label$target_dec" "${dec[@]}"
done
