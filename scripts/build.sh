#!/usr/bin/env bash
# Configures and builds the project into build/ (or the folder given as the first argument):
#   scripts/build.sh [DIR [CMAKE_ARGUMENT...] [-- TARGET...]]
# With targets after "--" only those (and what they need) are built.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
cmake_args=()
targets=()
while (($# > 0)); do
  if [[ $1 == -- ]]; then
    shift
    targets=("$@")
    break
  fi
  cmake_args+=("$1")
  shift
done
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" >/dev/null
if ((${#targets[@]} > 0)); then
  cmake --build "$build_dir" --target "${targets[@]}"
else
  cmake --build "$build_dir"
fi
