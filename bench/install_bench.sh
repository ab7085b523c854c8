#!/usr/bin/env bash
# Package installation benchmark (not a test):
#  1. extracts the same 7z archive of about 300 MB in-process (Extract7zWithLibrary) and with `7z x`,
#     alternating, and prints the median times and their ratio in-process / console tool;
#  2. installs a multi-file package of more than 1 GB (a 7z member and large plain members) with Install7Z
#     and prints its time and the peak memory of the installing process (and of the console tool it ran).
# The fixtures are made once from files under /usr and kept in the work folder for later runs.
#   bench/install_bench.sh [build-dir]     environment: BENCH_WORK (fixtures in its install/), ROUNDS (default 3)
set -euo pipefail
BUILD_DIR=${1:-${BUILD_DIR:-build}}
source "$(dirname "$0")/lib.sh"
work=${BENCH_WORK:-${TMPDIR:-/tmp}/zelka-bench}/install
tree_bytes=${TREE_BYTES:-1300000000}

build_targets zelka-bench-install
bench="$build_dir/bench/zelka-bench-install"
mkdir -p "$work"
cd "$work"

if [[ ! -f payload.7z ]]; then
  echo "making the archive from about $((tree_bytes / 1000000)) MB of files under /usr ..."
  rm -rf tree && mkdir tree
  # Every second file, so that text, programs and data all have their share.
  find /usr/share /usr/bin /usr/lib/x86_64-linux-gnu -type f -size -64M -printf '%s %p\n' 2>/dev/null |
    awk -v limit="$tree_bytes" 'NR % 2 == 0 && total <= limit { total += $1; print substr($0, index($0, " ") + 1) }' >tree.list
  bsdtar -cf - -T tree.list 2>/dev/null | bsdtar -xf - -C tree
  (cd tree && 7z a -mx=3 ../payload.7z . >/dev/null)
fi
if [[ ! -f package.bin ]]; then
  echo "making the multi-file package ..."
  for i in 1 2 3; do head -c 250000000 /dev/urandom >"plain$i.bin"; done
  cp tree.list readme.txt
  "$bench" make-package package.bin readme.txt plain1.bin payload.7z plain2.bin plain3.bin
  rm -f plain?.bin
fi

archive_mb=$(($(stat -c %s payload.7z) / 1000000))
tree_mb=$(($(du -sb tree | cut -f1) / 1000000))
files=$(find tree -type f | wc -l)
echo "archive: ${archive_mb} MB, unpacking to ${tree_mb} MB in ${files} files; ${rounds} rounds each"

: >inprocess.times
: >console.times
for ((round = 1; round <= rounds; round++)); do
  rm -rf out && start=$(now)
  inprocess_result=$("$bench" extract payload.7z out)
  since "$start" >>inprocess.times
  rm -rf out && start=$(now)
  7z x payload.7z -oout -y >/dev/null
  since "$start" >>console.times
done
rm -rf out
inprocess=$(median <inprocess.times)
console=$(median <console.times)
echo "in-process extraction, median: ${inprocess} s ($(tr '\n' ' ' <inprocess.times))"
echo "7z x, median:                  ${console} s ($(tr '\n' ' ' <console.times))"
echo "in-process, last round:        ${inprocess_result}"
echo "ratio in-process / console:    $(awk -v a="$inprocess" -v b="$console" 'BEGIN { printf "%.3f", a / b }')"

package_mb=$(($(stat -c %s package.bin) / 1000000))
rm -rf install-out && mkdir install-out
result=$("$bench" install package.bin install-out)
rm -rf install-out
echo "multi-file package: ${package_mb} MB installed: ${result}"
