#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the unit and
# whole-program tests, the same again under AddressSanitizer and
# UndefinedBehaviorSanitizer, every build type with both compilers, and each
# fuzz target for a short time, and the Debian package. Warnings are errors
# in these builds.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps test

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}

# Every C and C++ file git tracks is formatted as .clang-format says;
# FORMAT_CHECK=--changed checks only the files changed since main.
echo "== formatting"
tools/check-format "${FORMAT_CHECK:---all}"

# Every include goes down the chain of modules (the table in the script).
echo "== layers"
tools/check-layers

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DQB_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQB_SANITIZE=ON -DBUILD_TESTING=ON -DQB_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# Builds one configuration quietly; a failed build shows its output.
build_quietly() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  if ! cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
    cat "$dir/build.log"
    echo "build failed: $dir ($*)"
    exit 1
  fi
}

echo "== every build type with GCC and Clang, the programs only"
for compiler in gcc clang; do
  case $compiler in
    gcc) compilers=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
    clang) compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  esac
  for type in Release Debug MinSizeRel; do
    echo "-- $compiler $type"
    build_quietly "build-types/$compiler-$type" -DCMAKE_BUILD_TYPE="$type" -DBUILD_TESTING=OFF \
      -DQB_WERROR=ON "${compilers[@]}"
  done
done

echo "== a user's build: Release, no test dependency, warnings not errors; installed and packaged"
build_quietly build-user -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
tools/check-install build-user
tools/check-package build-user

echo "== fuzz targets, ${fuzz_seconds} s each"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_targets
# A finding (a crash, a sanitizer report or a leak) fails the suite and names its reproducer, which stays in
# build-fuzz/findings/ (replay it with the target and the file's name).
findings=build-fuzz/findings
mkdir -p "$findings"
ran=0
for target in build-fuzz/bin/*_fuzz; do
  [ -x "$target" ] || continue
  ran=$((ran + 1))
  name=$(basename "$target")
  corpus=$(mktemp -d)
  log=$(mktemp)
  cp -r "fuzz/corpus/${name%_fuzz}/." "$corpus/" 2>/dev/null || true
  echo "-- $name"
  status=0
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" "$corpus" >"$log" 2>&1 || status=$?
  grep -E "stat::number_of_executed_units|ERROR|SUMMARY|Test unit written" "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log"
    echo "$name: the fuzzer found a failure (exit status $status); reproducer:"
    ls -1 "$findings/$name-"* 2>/dev/null || echo "  (none written)"
    exit 1
  fi
  if ! "$target" -runs=0 "$corpus" >/dev/null 2>&1; then
    echo "$name: a corpus input fails"
    exit 1
  fi
  rm -rf "$corpus" "$log"
done
if [ "$ran" -eq 0 ]; then
  echo "no fuzz target was built"
  exit 1
fi
echo "== all tests passed"
