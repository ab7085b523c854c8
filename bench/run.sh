#!/usr/bin/env bash
# Runs the five benchmarks one after the other and ends with their results, each with its target and PASS or
# MISS (docs/benchmarks.md says what each measures). Fixtures are made on the first run and kept in
# BENCH_WORK (default $TMPDIR/zelka-bench). The package installation benchmark (bench/install_bench.sh) is
# run too when INSTALL_BENCH=1.
#   bench/run.sh                 environment: ROUNDS (default 3), BENCH_WORK, and the size knobs of the
#                                scripts (UPDATE_MB, REFRESH_SIZES, CARD_BRANDS, BIG_PACKAGE_MB, MULTI_MB)
#   ROUNDS=1 UPDATE_MB=200 REFRESH_SIZES="100 1000" BIG_PACKAGE_MB=300 bench/run.sh    a quick run
set -euo pipefail
source "$(dirname "$0")/lib.sh"

scripts=(update_bench.sh refresh_bench.sh memory_bench.sh responsiveness_bench.sh multi_card_bench.sh)
[[ ${INSTALL_BENCH:-0} == 1 ]] && scripts+=(install_bench.sh)
log=$bench_work/run.log
: >"$log"
echo "machine: $(nproc) cores, $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
  "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) memory; load $(load_average)" | tee -a "$log"
started=$(now)
status=0
for script in "${scripts[@]}"; do
  echo "== $script" | tee -a "$log"
  script_started=$(now)
  "$bench_source/bench/$script" 2>&1 | tee -a "$log" || status=1
  echo "($script took $(since "$script_started") s)" | tee -a "$log"
done
echo
echo "== results (load $(load_average); $(since "$started") s in all; log in $log)"
grep '^RESULT ' "$log" | sed 's/^RESULT //'
exit "$status"
