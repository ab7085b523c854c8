#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
#   ./test.sh             the plain suite
#   ./test.sh --sanitize  the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")"

build_dir=build
cmake_args=()
if [[ ${1:-} == --sanitize ]]; then
  build_dir=build-sanitize
  cmake_args+=(-DZELKA_SANITIZE=ON)
fi

scripts/install-deps.sh
scripts/build.sh "$build_dir" "${cmake_args[@]}"
cd "$build_dir"
ctest --output-on-failure --timeout 600 -j2
