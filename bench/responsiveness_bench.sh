#!/usr/bin/env bash
# Responsiveness benchmark (not a test): the bench program zelka-bench-responsiveness opens the desktop
# program's expert page against the stand-in server with the update catalogue, lets it refresh, ticks every
# row, presses the update button and answers the final message, while a 2 ms timer measures how late the
# event loop serves it. ROUNDS runs onto an empty card; it prints per phase the medians of the longest stall
# and of the 99th percentile; the target applies to each round's longest stall in either phase. Runs under
# QT_QPA_PLATFORM=offscreen unless QT_QPA_PLATFORM is set.
# In each round an event loop that does nothing is measured for IDLE_SECONDS (default 20) while the raw tools
# do the same update (as bench/update_bench.sh does): what the load of an update alone costs.
# Then, ROUNDS times, the refresh alone of a catalogue of LONG_LIST_BRANDS (default 1000) brands against a
# card of CARD_BRANDS (default 500) brands: the grid of a long list must not hold the event loop either.
# Last, ROUNDS times, the pages' calls of a server that never answers (the language list, the contact data
# change, the password change), each held for two seconds and then left for another page, and the window
# closed while one waits: the wait must not hold the event loop, and the close must not wait for the call.
#   bench/responsiveness_bench.sh   environment: ROUNDS (default 3), UPDATE_MB, LONG_LIST_BRANDS, CARD_BRANDS,
#                                   BENCH_WORK
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build_targets zelka-update-server zelka-bench-responsiveness
make_bench_catalogue
start_server "$update_catalogue"

run=$bench_work/responsiveness-run
rm -rf "$run" && mkdir -p "$run/config" "$run/runtime" "$run/tmp" "$run/cache"
chmod 700 "$run/runtime"
card=$run/card
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
bench_env=(env "XDG_CONFIG_HOME=$run/config" "XDG_RUNTIME_DIR=$run/runtime" "TMPDIR=$run/tmp"
  "XDG_CACHE_HOME=$run/cache")

echo "responsiveness: $((update_brands + 2 * update_commons)) packages ($(basename "$update_catalogue")); ${rounds} rounds; load $(load_average)"
for phase in refresh update idle; do : >"$run/$phase.max" && : >"$run/$phase.p99"; done
: >"$run/round.max"
for ((round = 1; round <= rounds; round++)); do
  rm -rf "$card" && mkdir -p "$card"
  "${bench_env[@]}" "$build_dir/bench/zelka-bench-responsiveness" "$server_url" "$card" "$bench_user" "$bench_password" \
    "$run/option.ini" >"$run/round.out" 2>"$run/round.err" ||
    { echo "the round failed" >&2; cat "$run/round.out" "$run/round.err" >&2; exit 1; }
  card_is_complete "$card" || { echo "the update left the card incomplete" >&2; exit 1; }
  echo "round $round: $(tr '\n' ' ' <"$run/round.out")"
  for phase in refresh update; do
    sed -n "s/^$phase max_ms=\([0-9.]*\) p99_ms=\([0-9.]*\).*/\1/p" "$run/round.out" >>"$run/$phase.max"
    sed -n "s/^$phase max_ms=\([0-9.]*\) p99_ms=\([0-9.]*\).*/\2/p" "$run/round.out" >>"$run/$phase.p99"
  done
  # For comparison: an event loop that does nothing, while the raw tools do the same update.
  rm -rf "$card" && mkdir -p "$card"
  raw_update "$card" "$run" &
  raw_pid=$!
  "${bench_env[@]}" "$build_dir/bench/zelka-bench-responsiveness" idle "${IDLE_SECONDS:-20}" >"$run/idle.out"
  wait "$raw_pid"
  echo "round $round, beside the raw tools: $(cat "$run/idle.out")"
  sed -n "s/^idle max_ms=\([0-9.]*\) p99_ms=\([0-9.]*\).*/\1/p" "$run/idle.out" >>"$run/idle.max"
  sed -n "s/^idle max_ms=\([0-9.]*\) p99_ms=\([0-9.]*\).*/\2/p" "$run/idle.out" >>"$run/idle.p99"
  # The round's longest stall, whichever phase it fell in.
  tail -q -n 1 "$run/refresh.max" "$run/update.max" | sort -n | tail -n 1 >>"$run/round.max"
done
rm -rf "$card"
echo "load average after the runs: $(load_average)"
for phase in refresh update idle; do
  echo "$phase: longest stall, median $(median <"$run/$phase.max") ms ($(values_of "$run/$phase.max"));" \
    "99th percentile, median $(median <"$run/$phase.p99") ms"
done
stall=$(median <"$run/round.max")
result "longest event-loop stall, refresh and update (median of rounds)" "$stall ms" "<= 50 ms" \
  "$(at_most "$stall" 50)"

long_list=${LONG_LIST_BRANDS:-1000}
make_refresh_card "${CARD_BRANDS:-500}"
start_server "$(make_refresh_catalogue "$long_list")"
: >"$run/long.max"
for ((round = 1; round <= rounds; round++)); do
  "${bench_env[@]}" "$build_dir/bench/zelka-bench-responsiveness" "$server_url" "$refresh_card" "$bench_user" \
    "$bench_password" "$run/option.ini" refresh-only >"$run/round.out" 2>"$run/round.err" ||
    { echo "the round failed" >&2; cat "$run/round.out" "$run/round.err" >&2; exit 1; }
  echo "long list, round $round: $(tr '\n' ' ' <"$run/round.out")"
  sed -n "s/^refresh max_ms=\([0-9.]*\).*/\1/p" "$run/round.out" >>"$run/long.max"
done
stall=$(median <"$run/long.max")
result "longest event-loop stall, refresh of $long_list brands (median of rounds)" "$stall ms" "<= 50 ms" \
  "$(at_most "$stall" 50)"

# The pages' calls of a server that never answers, after a login and a refresh of a small catalogue.
start_server "$(make_refresh_catalogue 100)"
: >"$run/stalled.max"
: >"$run/quit.ms"
for ((round = 1; round <= rounds; round++)); do
  rm -rf "$card" && mkdir -p "$card"
  "${bench_env[@]}" "$build_dir/bench/zelka-bench-responsiveness" "$server_url" "$card" "$bench_user" \
    "$bench_password" "$run/option.ini" stalled-calls >"$run/round.out" 2>"$run/round.err" ||
    { echo "the round failed" >&2; cat "$run/round.out" "$run/round.err" >&2; exit 1; }
  echo "stalled calls, round $round: $(tr '\n' ' ' <"$run/round.out")"
  # The round's longest stall, whichever call it fell in.
  sed -n "s/^stalled-[a-z]* max_ms=\([0-9.]*\).*/\1/p" "$run/round.out" | sort -n | tail -n 1 >>"$run/stalled.max"
  sed -n "s/^quit_ms=\([0-9]*\).*/\1/p" "$run/round.out" >>"$run/quit.ms"
done
rm -rf "$card"
echo "closing the window while a call waits: median $(median <"$run/quit.ms") ms ($(values_of "$run/quit.ms"))"
stall=$(median <"$run/stalled.max")
result "longest event-loop stall while a server call waits (median of rounds)" "$stall ms" "<= 50 ms" \
  "$(at_most "$stall" 50)"
