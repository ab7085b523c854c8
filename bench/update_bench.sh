#!/usr/bin/env bash
# End-to-end update benchmark (not a test): `zelka-update update` installs a catalogue of 20 brand packages
# and 2 common packages (about 1 GB of 7z archives) from the stand-in server on 127.0.0.1 onto an empty card
# folder, against the same steps with the raw tools (curl each package into a file, `7z x` it into a staging
# folder, `cp -r` its CarDB tree onto the card; a common package is unpacked straight onto the card).
# The two alternate, ROUNDS times each; it prints the medians and their ratio program / raw tools.
#   bench/update_bench.sh        environment: ROUNDS (default 3), UPDATE_MB (default 1000), BENCH_WORK
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build_targets zelka-update zelka-update-server
make_update_catalogue
start_server "$update_catalogue"

run=$bench_work/update-run
rm -rf "$run"
mkdir -p "$run"
card=$run/card
program_copy "$run/program" "$card"

run_program() {
  "${program_env[@]}" "$program" --user "$bench_user" --card "$card" update >"$run/program.log" 2>&1
}

run_raw() { raw_update "$card" "$run"; }

package_mb=$(($(du -sb "$update_catalogue/packages" | cut -f1) / 1000000))
echo "update: $((update_brands + 2)) packages, ${package_mb} MB; ${rounds} rounds each; load $(load_average)"
: >"$run/program.times"
: >"$run/raw.times"
# The order alternates, so that neither side always runs on a disk still busy with the other's writes. Each
# run ends with sync: the card's data is on the disk, not only in the page cache, when the clock stops.
for ((round = 1; round <= rounds; round++)); do
  order=(program raw)
  ((round % 2 == 0)) && order=(raw program)
  for kind in "${order[@]}"; do
    rm -rf "$card" && mkdir -p "$card"
    sync
    start=$(now)
    if ! "run_$kind" || ! sync || ! card_is_complete "$card"; then
      echo "the $kind run did not bring the card up to date" >&2
      [[ $kind == program ]] && tail -n 20 "$run/program.log" >&2
      exit 1
    fi
    since "$start" >>"$run/$kind.times"
  done
done
rm -rf "$card"
program_median=$(median <"$run/program.times")
raw_median=$(median <"$run/raw.times")
update_ratio=$(ratio "$program_median" "$raw_median")
echo "zelka-update update, median: ${program_median} s ($(values_of "$run/program.times"))"
echo "raw tools, median:           ${raw_median} s ($(values_of "$run/raw.times"))"
echo "load average after the runs: $(load_average)"
result "update ratio program / raw tools" "$update_ratio" "<= 1.05" "$(at_most "$update_ratio" 1.05)"
