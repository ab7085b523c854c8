#!/usr/bin/env bash
# End-to-end update benchmark (not a test): `zelka-update update` installs a catalogue of 20 brand packages
# and 2 common packages (about 1 GB of 7z archives) from the stand-in server on 127.0.0.1 onto an empty card
# folder, against the same steps with the raw tools run one after another (curl each package into a file,
# `7z x` it into a staging folder, `cp -r` its CarDB tree onto the card; a common package is unpacked straight
# onto the card; then `sync`).
# It does so once for each line speed of RATES (bytes a second per connection; 0 is loopback at full speed),
# in interleaved rounds: the program as shipped with an empty package cache, the program again onto a second
# card with the cache the first run filled (a dealer's second scanner), the program with [CARD] verify=0
# (which shows what reading the card back costs) and the raw tools, ROUNDS times each. It prints the medians
# and the ratios.
# The program's runs ask for --timings: the script sums, over the rows of its last run at each rate, where the
# time went (downloading, waiting, extracting, copying, flushing, reading back).
#   bench/update_bench.sh        environment: ROUNDS (default 3), UPDATE_MB (default 1000),
#                                RATES (default "0 16000000"), BENCH_WORK; PACKAGES (with PACKAGE_MB,
#                                RANDOM_SHARE, PACK_SWITCHES) for a catalogue of that many brand packages
#   PACKAGES=8 PACKAGE_MB=24 RANDOM_SHARE=50 PACK_SWITCHES=-mx=1 RATES=0 bench/update_bench.sh
#   PACKAGES=8 PACKAGE_MB=32 RANDOM_SHARE=0 PACK_SWITCHES="-mx=5 -md=32m" RATES=16000000 bench/update_bench.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build_targets zelka-update zelka-update-server
make_bench_catalogue
# A build from before --timings (BUILD_DIR may name one, to compare) runs without it.
timings=()
"$build_dir/zelka-update" --help 2>&1 | grep -q -- --timings && timings=(--timings)
rates=${RATES:-0 16000000}

run=$bench_work/update-run
rm -rf "$run"
mkdir -p "$run"
card=$run/card

run_program() {
  "${program_env[@]}" "$program" cache --clear >/dev/null
  "${program_env[@]}" "$program" "${timings[@]}" --user "$bench_user" --card "$card" update >"$run/program.log" 2>&1
}
# Right after run_program, onto an empty card again: every package comes from the cache after a 304.
run_warm() { "${program_env[@]}" "$program" --user "$bench_user" --card "$card" update >"$run/warm.log" 2>&1; }
run_unverified() {
  "${unverified_env[@]}" "$unverified" cache --clear >/dev/null
  "${unverified_env[@]}" "$unverified" --user "$bench_user" --card "$card" update >"$run/unverified.log" 2>&1
}
run_raw() { raw_update "$card" "$run"; }

# The target of the ratio program / raw tools at a rate: 0.9 on loopback (the program verifies, the raw tools
# do not), 0.55 on a line, where the overlap of download, decoding on every core and copying should show.
target_at() { if (($1 == 0)); then echo 0.9; else echo 0.55; fi; }
# Where the rows' time went in a run's log: the sums of the --timings lines (name, version, then six figures).
timings_of() {
  awk -F'\t' 'NF == 8 && $3 ~ /^[0-9.]+$/ { for (i = 3; i <= 8; ++i) sum[i] += $i; rows++ }
    END { printf "%d rows: downloading %.2f s, waiting %.2f s, extracting %.2f s, copying %.2f s, flushing %.2f s, reading back %.2f s\n",
          rows, sum[3], sum[4], sum[5], sum[6], sum[7], sum[8] }' "$1"
}
speed_name() { if (($1 == 0)); then echo loopback; else echo "$(($1 / 1000000)) MB/s"; fi; }

package_mb=$(($(du -sb "$update_catalogue/packages" | cut -f1) / 1000000))
echo "update: $((update_brands + 2 * update_commons)) packages, ${package_mb} MB ($(basename "$update_catalogue"));" \
  "${rounds} rounds each; $(nproc) cores; load $(load_average)"
for rate in $rates; do
  server_options=()
  ((rate > 0)) && server_options=(--rate "$rate")
  start_server "$update_catalogue" "${server_options[@]}"
  program_copy "$run/unverified" "$card" verify=0
  unverified_env=("${program_env[@]}") unverified=$program
  program_copy "$run/program" "$card"
  for kind in program warm unverified raw; do : >"$run/$kind.times"; done
  # The order turns round, so that no side always runs on a disk still busy with another's writes. Each run
  # ends with sync: the card's data is on the disk, not only in the page cache, when the clock stops.
  for ((round = 1; round <= rounds; round++)); do
    order=(program warm unverified raw)
    ((round % 3 == 2)) && order=(raw program warm unverified)
    ((round % 3 == 0)) && order=(unverified raw program warm)
    for kind in "${order[@]}"; do
      rm -rf "$card" && mkdir -p "$card"
      sync
      start=$(now)
      if ! "run_$kind" || ! sync || ! card_is_complete "$card"; then
        echo "the $kind run did not bring the card up to date" >&2
        [[ $kind != raw ]] && tail -n 20 "$run/$kind.log" >&2
        exit 1
      fi
      since "$start" >>"$run/$kind.times"
    done
  done
  rm -rf "$card"
  program_median=$(median <"$run/program.times")
  warm_median=$(median <"$run/warm.times")
  unverified_median=$(median <"$run/unverified.times")
  raw_median=$(median <"$run/raw.times")
  update_ratio=$(ratio "$program_median" "$raw_median")
  verify_share=$(awk -v p="$program_median" -v u="$unverified_median" 'BEGIN { printf "%.0f", (p > 0) ? 100 * (p - u) / p : 0 }')
  speed=$(speed_name "$rate")
  echo "-- $speed"
  echo "zelka-update update, median:          ${program_median} s ($(values_of "$run/program.times"))"
  echo "a second card, warm cache, median:    ${warm_median} s ($(values_of "$run/warm.times"))"
  echo "the same with [CARD] verify=0, median: ${unverified_median} s ($(values_of "$run/unverified.times"))"
  echo "raw tools, median:                    ${raw_median} s ($(values_of "$run/raw.times"))"
  echo "reading the card back: ${verify_share} % of the program's median"
  ((${#timings[@]})) && echo "the program's last run, summed over its rows: $(timings_of "$run/program.log")"
  echo "second card with a warm cache / first card: $(ratio "$warm_median" "$program_median")"
  echo "load average after the runs: $(load_average)"
  target=$(target_at "$rate")
  result "update ratio program / raw tools, $speed" "$update_ratio" "<= $target" "$(at_most "$update_ratio" "$target")"
done
