#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
#   ./test.sh             the plain suite
#   ./test.sh --sanitize  the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#   ./test.sh --tsan      the tests with worker threads (label "threads") built with ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")"

build_dir=build
cmake_args=()
ctest_args=()
case ${1:-} in
--sanitize)
  build_dir=build-sanitize
  cmake_args+=(-DZELKA_SANITIZE=ON)
  # A report of undefined behaviour fails the test instead of scrolling past in a passing one.
  export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
  ;;
--tsan)
  build_dir=build-tsan
  cmake_args+=(-DZELKA_TSAN=ON)
  ctest_args+=(-L threads)
  # Any report fails the test; the suppressions name only what happens inside Qt. The tests start the 7-Zip
  # tool from a process with threads, which execs at once.
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$PWD/tests/tsan.supp"
  ;;
esac

scripts/install-deps.sh
scripts/build.sh "$build_dir" "${cmake_args[@]}"
cd "$build_dir"
ctest --output-on-failure --timeout 600 -j2 "${ctest_args[@]}"
