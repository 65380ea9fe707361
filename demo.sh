#!/usr/bin/env bash
# Builds the programs (Release, no tests) into build-demo/, writes a sample
# installation into DIR (default ./demo-install) and starts the menu there.
#
# usage: ./demo.sh [DIR]
#   DIR must be missing, empty, or a sample installation this script wrote
#   before (it holds the marker file .quorbel-demo): then the sample's files
#   are written afresh and any other file there is left as it is. Nothing is
#   ever deleted.
set -euo pipefail
cd "$(dirname "$0")"
me=demo.sh
build=build-demo
marker_name=.quorbel-demo

if [[ $# -gt 1 || ${1:-} == -* ]]; then
  echo "usage: ./$me [DIR]   (default DIR: demo-install)" >&2
  exit 2
fi
dir=${1:-demo-install}

# Refuse before building anything.
if [[ -L $dir ]]; then
  echo "$me: $dir is a symbolic link; give a folder" >&2
  exit 1
elif [[ -e $dir && ! -d $dir ]]; then
  echo "$me: $dir exists and is not a folder" >&2
  exit 1
elif [[ -d $dir && ! -f $dir/$marker_name && -n $(ls -A "$dir") ]]; then
  echo "$me: $dir is not empty and is not a sample installation written by $me;" >&2
  echo "$me: nothing was changed. Give a new or empty folder: ./$me /tmp/quorbel-demo" >&2
  exit 1
fi

tools/install-deps build

if [[ ! -f $build/build.ninja ]]; then
  echo "== configuring $build (once)"
  mkdir -p "$build"
  if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    >"$build/configure.log" 2>&1; then
    cat "$build/configure.log"
    echo "$me: configuring failed (the messages above)" >&2
    exit 1
  fi
fi
echo "== building the programs into $build/bin"
if ! cmake --build "$build" -j "$(nproc)"; then
  echo "$me: the build failed (the messages above)" >&2
  exit 1
fi

echo "== writing the sample installation into $dir"
force=()
[[ -f $dir/$marker_name ]] && force=(--force)
"$build/tools/make_sample_install" "$dir" "${force[@]}"
echo "A sample installation written by demo.sh; it may rewrite its files." >"$dir/$marker_name"
tools/make-installation "$dir" "$build"

program=./toolmenu
[[ -x $build/bin/toolmenu ]] || program="./vespador /P MUSER"
if [[ ! -t 0 || ! -t 1 ]]; then
  echo "Ready. In a terminal: cd $dir && $program"
  exit 0
fi
echo "== starting $program in $dir"
cd "$dir"
# shellcheck disable=SC2086
exec $program
