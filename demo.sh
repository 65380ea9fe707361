#!/usr/bin/env bash
# Builds the suite, writes a fresh sample installation and runs the keyword
# dumper on one of its databases, a screenful at a time.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
dir=${1:-demo-install}
rm -rf "$dir"
build/tools/make_sample_install "$dir"
tools/make-installation "$dir" build
cd "$dir"
exec ./vespador /P MUSER
