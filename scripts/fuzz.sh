#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs each for the given time, one after the other.
#   scripts/fuzz.sh [SECONDS] [TARGET...]    default: 60 seconds for every target
# Each target starts from its seeds in fuzz/corpus/<target>/ and keeps what it finds in
# build-fuzz/corpus/<target>/; an input that crashes, hangs or leaks is written to
# build-fuzz/artifacts/<target>/. Runs at the lowest priority on one core, so other work goes on.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_package fuzz_server_answers fuzz_ui_strings fuzz_archive_items fuzz_html_page)
fi

scripts/install-deps.sh clang-14 libclang-rt-14-dev
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELKA_FUZZ=ON \
  >/dev/null
cmake --build build-fuzz --target fuzz_targets -j2

failed=()
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  work=build-fuzz/corpus/$target
  artifacts=build-fuzz/artifacts/$target
  mkdir -p "$work" "$artifacts"
  options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
           -artifact_prefix="$artifacts/")
  if [[ -f fuzz/dictionaries/$name.dict ]]; then
    options+=(-dict="fuzz/dictionaries/$name.dict")
  fi
  seeds=()
  [[ -d fuzz/corpus/$name ]] && seeds+=("fuzz/corpus/$name")
  # The built-in English strings are the natural seed of the string loader.
  [[ $target == fuzz_ui_strings ]] && cp resources/en.xml "$work/en.xml"
  echo "== $target for $seconds s"
  if ! nice -n 19 "build-fuzz/fuzz/$target" "${options[@]}" "$work" "${seeds[@]}" 2>"build-fuzz/$target.log"; then
    failed+=("$target")
    tail -n 40 "build-fuzz/$target.log"
  fi
  grep -E '^(stat::|#[0-9]+ +DONE)' "build-fuzz/$target.log" || true
done

if ((${#failed[@]} > 0)); then
  echo "Failed: ${failed[*]} (inputs in build-fuzz/artifacts/)"
  exit 1
fi
echo "Every target ran $seconds s without a finding."
