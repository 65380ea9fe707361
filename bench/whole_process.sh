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
cc -O2 -o "$scratch/file_work" "$script_dir/file_work.c"
printf 'int main(void) { return 0; }\n' >"$scratch/trivial.c"
cc -O2 -o "$scratch/trivial" "$scratch/trivial.c"
readonly TIME=$scratch/proc_time TRIVIAL=$scratch/trivial FILE_WORK=$scratch/file_work
readonly OTHER_FILES=20000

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
  # The same databases in a folder that also holds OTHER_FILES other files.
  cp -r "$dir/merge" "$dir/merge_big"
  seq -f "$dir/merge_big/OTHER%05g.DAT" 0 $((OTHER_FILES - 1)) | xargs touch
done

# The file work of each job (bench/file_work.c), on copies of the same
# files, with the sizes the first build's programs write: TALMIRKO I reads
# ZARN.INI and the 62 files of its 31 databases and writes the merged pair;
# QUOMBA then DEQUOMBA read the index and write it back, compressed and then
# plain. Each write goes under a temporary name, is flushed and renamed,
# and the directory is flushed once per program; each job takes the locks
# its program takes.
fw=$scratch/file_work_dirs
mkdir -p "$fw"
cp -r "$scratch/b0/merge" "$fw/merge"
rm -f "$fw/merge/talmirko"
(cd "$scratch/b0/merge" && ./talmirko I >/dev/null 2>&1)
size_of() { stat -c %s "$1"; }
# The locks as the programs take them: the merged pair's alone for the whole
# run, each database's shared while its pair is read.
merge_steps=(k:.MITEMS.lock:x r:ZARN.INI)
for kdx in "$fw"/merge/DB*.KDX; do
  db=$(basename "$kdx" .KDX)
  merge_steps+=("k:.$db.lock:s" "r:$db.KDX" "r:$db.KDT" u)
done
merge_steps+=("w:MITEMS.KDX:$(size_of "$scratch/b0/merge/MITEMS.KDX")"
  "w:MITEMS.KDT:$(size_of "$scratch/b0/merge/MITEMS.KDT")" d)
mkdir "$fw/index"
cp "$scratch/b0/index/DB.IDX" "$fw/index/DB.IDX"
plain_size=$(size_of "$fw/index/DB.IDX")
(cd "$fw/index" && "${builds[0]}/bin/quomba" DB >/dev/null 2>&1)
packed_size=$(size_of "$fw/index/DB.IDX")
cp "$scratch/b0/index/DB.IDX" "$fw/index/DB.IDX"
quomba_steps=(k:.DB.lock:x r:DB.IDX "w:DB.IDX:$packed_size" d)
dequomba_steps=(k:.DB.lock:x r:DB.IDX "w:DB.IDX:$plain_size" d)
cp -r "$scratch/b0/merge_big" "$fw/merge_big"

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
    # The yardsticks' samples go with each build's, so they interleave too.
    sample "fw_merge.$b" "$fw/merge" "$FILE_WORK" "${merge_steps[@]}"
    sample "fw_merge_nofsync.$b" "$fw/merge" "$FILE_WORK" -n "${merge_steps[@]}"
    sample "fw_pack.$b" "$fw/index" "$FILE_WORK" "${quomba_steps[@]}" --- \
      "$FILE_WORK" "${dequomba_steps[@]}"
    sample "fw_pack_nofsync.$b" "$fw/index" "$FILE_WORK" -n "${quomba_steps[@]}" --- \
      "$FILE_WORK" -n "${dequomba_steps[@]}"
    sample "fw_listing.$b" "$fw/merge_big" "$FILE_WORK" l
    for p in "${PROGRAMS[@]}"; do
      [[ -x $bin/$p ]] || continue
      # shellcheck disable=SC2086  # the arguments are words
      sample "start.$p.$b" "$dir/empty" "$bin/$p" ${NO_WORK_ARGS[$p]:-}
    done
    # Compressing then decompressing gives the plain file back, so every
    # run starts from the same file.
    sample "pack.$b" "$dir/index" "$bin/quomba" DB --- "$bin/dequomba" DB
    sample "merge.$b" "$dir/merge" ./talmirko I
    sample "merge_big.$b" "$dir/merge_big" ./talmirko I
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
timed_row "  quomba then dequomba, 64 KB index (two starts)" pack "$trivial2"
timed_row "  talmirko I, 31 databases" merge "$trivial"

# Against the file work of the same job, sampled in the same rounds: the
# real program's median over the yardstick's, the yardstick's time and, in
# brackets, what its fsync calls take of it.
echo
echo "Jobs against their file work (median of $RUNS runs; file work's time, of it fsync)"
against_file_work() {  # LABEL SAMPLE YARDSTICK
  local label=$1 cells=() b real work bare
  for b in "${!builds[@]}"; do
    real=$(median <"$scratch/samples/$2.$b")
    work=$(median <"$scratch/samples/$3.$b")
    bare=$(median <"$scratch/samples/$3_nofsync.$b")
    cells+=("$(ratio "$real" "$work") ($(ms "$work"), $(ms "$(awk -v a="$work" -v b="$bare" 'BEGIN { print a - b }')"))")
  done
  row "$label" "${cells[@]}"
}
against_file_work "  talmirko I, 31 databases (<= 1.3 x)" merge fw_merge
against_file_work "  quomba then dequomba, 65,534-byte index (<= 2.3 x)" pack fw_pack
# With OTHER_FILES other files in the folder, less one read of its names
# (a file-work process that lists it, less a trivial start), against the
# time with none.
cells=()
for b in "${!builds[@]}"; do
  plain=$(median <"$scratch/samples/merge.$b")
  big=$(median <"$scratch/samples/merge_big.$b")
  listing=$(awk -v a="$(median <"$scratch/samples/fw_listing.$b")" -v t="$trivial" 'BEGIN { print a - t }')
  cells+=("$(ratio "$(awk -v a="$big" -v l="$listing" 'BEGIN { print a - l }')" "$plain") ($(ms "$big"), listing $(ms "$listing"))")
done
row "  talmirko I, $OTHER_FILES other files, less a listing (<= 1.25 x)" "${cells[@]}"

# The codec against the textbook tree encoder of the same window and zlib
# level 1 through reused streams, in one process: medians of 5 repetitions
# of Google Benchmark, bytes per second of plain data.
echo
echo "Codec against its yardsticks (MiB/s of plain bytes, medians of 5 in one process)"
for b in "${!builds[@]}"; do
  "${builds[$b]}/bin/codec_bench" \
    --benchmark_filter='BM_(Encode|TextbookTreeEncode|ZlibDeflateLevel1|Decode|ZlibInflate)/[013]$' \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$scratch/codec.$b.csv" --benchmark_out_format=csv >/dev/null 2>&1
done
speed() {  # BUILD BENCHMARK INPUT -> bytes per second
  awk -F, -v name="\"$2/$3_median\"" '$1 == name { print $6 }' "$scratch/codec.$1.csv"
}
# One row: LABEL OURS THEIRS INPUT, our speed over theirs for each build.
speed_row() {
  local cells=() b o t
  for b in "${!builds[@]}"; do
    o=$(speed "$b" "$2" "$4") t=$(speed "$b" "$3" "$4")
    # A build from before a benchmark existed has no figure for it.
    if [[ -z $o || -z $t ]]; then
      cells+=("not measured")
      continue
    fi
    cells+=("$(ratio "$o" "$t") ($(awk -v o="$o" -v t="$t" 'BEGIN { printf "%.0f/%.0f", o / 1048576, t / 1048576 }'))")
  done
  row "$1" "${cells[@]}"
}
for input in 0 1 3; do
  case $input in
    0) label="64 KB raw index" tree="" ;;
    1) label="1 MiB raw index data" tree="" ;;
    3) label="64 KB cleaned index" tree=" (>= 3 x)" ;;
  esac
  speed_row "  encoder / textbook tree encoder, $label$tree" BM_Encode BM_TextbookTreeEncode "$input"
  speed_row "  encoder / deflate-1 (no target), $label" BM_Encode BM_ZlibDeflateLevel1 "$input"
  speed_row "  decoder / inflate, $label (>= 4.5 x)" BM_Decode BM_ZlibInflate "$input"
done
