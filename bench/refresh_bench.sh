#!/usr/bin/env bash
# Catalogue refresh benchmark (not a test): catalogues of N brands with 10 versions each (N from
# REFRESH_SIZES, default "100 250 500 1000") against a card holding CARD_BRANDS (default 500) brands of
# 10 versions. For each N, alternating, ROUNDS times each:
#  - the wall time of `zelka-update list` (a whole run: start, login, language list, refresh, output);
#  - the catalogue refresh alone, timed inside the bench program zelka-bench-refresh (logged in already);
#  - the raw work: curl of the two catalogue answers with the program's own queries, and listing the card's
#    version folders with find.
# Growth is linear when the refresh's time per brand at the largest N is at most 1.5 times that at the
# smallest; the refresh of the largest N must take at most twice the raw work.
#   bench/refresh_bench.sh       environment: ROUNDS (default 3), REFRESH_SIZES, CARD_BRANDS, BENCH_WORK
set -euo pipefail
source "$(dirname "$0")/lib.sh"

sizes=(${REFRESH_SIZES:-100 250 500 1000})
card_brands=${CARD_BRANDS:-500}
build_targets zelka-update zelka-update-server zelka-bench-refresh

run=$bench_work/refresh-run
make_refresh_card "$card_brands"
card=$refresh_card

rm -rf "$run" && mkdir -p "$run"
echo "refresh: catalogues of ${sizes[*]} brands x 10 versions, card of $card_brands brands x 10 versions;" \
  "${rounds} rounds each; load $(load_average)"
printf '%6s %12s %12s %12s %12s %14s\n' brands "list (s)" "refresh (s)" "calls (s)" "raw (s)" "refresh/brand"
first_per_brand=""
for size in "${sizes[@]}"; do
  catalogue=$(make_refresh_catalogue "$size")
  start_server "$catalogue"
  program_copy "$run/program" "$card"
  token=$(curl -sf "$server_url/autodown/login?memberAccount=$bench_user&password=$bench_password" |
    sed 's/.*"token":"\([^"]*\)".*/\1/')
  query="token=$token&sns=$bench_serial"
  : >"$run/list.times" && : >"$run/refresh.times" && : >"$run/calls.times" && : >"$run/raw.times"
  for ((round = 1; round <= rounds; round++)); do
    start=$(now)
    "${program_env[@]}" "$program" --user "$bench_user" --card "$card" list >"$run/list.out" 2>/dev/null
    since "$start" >>"$run/list.times"
    [[ $(grep -c . "$run/list.out") == $((size + 1)) ]] || { echo "list gave the wrong rows" >&2; exit 1; }
    line=$("${program_env[@]}" "$build_dir/bench/zelka-bench-refresh" "$server_url" "$card" "$bench_user" \
      "$bench_password" 1)
    [[ $line == *"brands=$size" ]] || { echo "the refresh gave: $line" >&2; exit 1; }
    sed 's/.*refresh=\([0-9.]*\).*/\1/' <<<"$line" >>"$run/refresh.times"
    sed 's/.*calls=\([0-9.]*\).*/\1/' <<<"$line" >>"$run/calls.times"
    start=$(now)
    curl -sf -o /dev/null "$server_url/autodown/listinfo?$query&langId=1033&region=2"
    curl -sf -o /dev/null "$server_url/autodown/getfile4member?$query&fileFolderType=0&region=2&langId=1033"
    find "$card/CarDB" -mindepth 2 -maxdepth 2 -type d >/dev/null
    since "$start" >>"$run/raw.times"
  done
  list_median=$(median <"$run/list.times")
  refresh_median=$(median <"$run/refresh.times")
  calls_median=$(median <"$run/calls.times")
  raw_median=$(median <"$run/raw.times")
  per_brand_ms=$(awk -v t="$refresh_median" -v n="$size" 'BEGIN { printf "%.4f", t * 1000 / n }')
  printf '%6d %12s %12s %12s %12s %11s ms\n' "$size" "$list_median" "$refresh_median" "$calls_median" \
    "$raw_median" "$per_brand_ms"
  [[ -z $first_per_brand ]] && first_per_brand=$per_brand_ms
  last_per_brand=$per_brand_ms
  last_refresh=$refresh_median
  last_raw=$raw_median
  last_size=$size
done
echo "load average after the runs: $(load_average)"
growth=$(ratio "$last_per_brand" "$first_per_brand")
result "refresh per-brand cost ${last_size} vs ${sizes[0]} brands" "$growth" "<= 1.5 (linear)" \
  "$(at_most "$growth" 1.5)"
refresh_ratio=$(ratio "$last_refresh" "$last_raw")
result "refresh of ${last_size} brands / raw" "$refresh_ratio" "<= 2" "$(at_most "$refresh_ratio" 2)"
