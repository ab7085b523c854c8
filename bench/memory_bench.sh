#!/usr/bin/env bash
# Memory benchmark (not a test): the peak resident memory of `zelka-update`
#  - idle: `zelka-update list` of the update catalogue onto an empty card (start, login, language list,
#    catalogue refresh, output: the program doing everything but installing), median of ROUNDS runs;
#  - `zelka-update update` of the update catalogue (20 brand packages and 2 common ones, 7z archives that the
#    program unpacks in-process);
#  - `zelka-update update` of one brand whose package is a multi-file package of about BIG_PACKAGE_MB
#    (default 1500) MB: a marker archive, the brand archives of the update catalogue as ".7z" members (the
#    program hands these to the 7-Zip console tool) and plain members of random bytes.
# For each it prints the program's own peak (VmHWM) and the peak of any process of its tree (GNU time).
# Target: the program's own peak at most 96 MiB above its idle footprint (the decoding budget's default).
# PACKAGES (see update_bench.sh) measures the update of a sized catalogue instead.
#   bench/memory_bench.sh        environment: ROUNDS (default 3), UPDATE_MB, BIG_PACKAGE_MB, BENCH_WORK
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build_targets zelka-update zelka-update-server zelka-bench-install
make_bench_catalogue

# The catalogue of the multi-file package, made once: one brand, BIGPACK V1.0.
big_mb=${BIG_PACKAGE_MB:-1500}
big_catalogue=$bench_work/big-catalogue-$big_mb
if [[ ! -f $big_catalogue/catalogue.json ]]; then
  echo "making the multi-file package of about $big_mb MB (once) ..." >&2
  making=$big_catalogue.making
  rm -rf "$making" && mkdir -p "$making/packages" "$making/members/marker/CarDB/BIGPACK/V1.0"
  echo "BIGPACK V1.0" >"$making/members/marker/CarDB/BIGPACK/V1.0/data.EN"
  (cd "$making/members/marker" && 7z a -bd "../marker.7z" . >/dev/null)
  printf 'The BIGPACK brand, version 1.0.\n' >"$making/members/readme.txt"
  members=("$making/members/readme.txt" "$making/members/marker.7z")
  archives_bytes=0
  for archive in "$update_catalogue"/packages/BRAND*.7z; do
    ((archives_bytes < big_mb * 1000000 / 2)) || break
    members+=("$archive")
    archives_bytes=$((archives_bytes + $(stat -c %s "$archive")))
  done
  # The rest in plain members of at most 250 MB.
  rest=$((big_mb * 1000000 - archives_bytes))
  for ((part = 1; rest > 0; ++part)); do
    size=$((rest < 250000000 ? rest : 250000000))
    head -c "$size" /dev/urandom >"$making/members/tables$part.bin"
    members+=("$making/members/tables$part.bin")
    rest=$((rest - size))
  done
  "$build_dir/bench/zelka-bench-install" make-package "$making/packages/BIGPACK.bin" "${members[@]}"
  rm -rf "$making/members"
  write_catalogue_json "$making" \
    '{"carKindName":"Big Pack","path":"BIGPACK","carKindFiles":[{"version":"V1.0","publishTime":"2024-01-01","path":"packages/BIGPACK.bin"}]}' ""
  mv "$making" "$big_catalogue"
fi

run=$bench_work/memory-run
rm -rf "$run" && mkdir -p "$run"
card=$run/card

# measure NAME COMMAND...: runs a zelka-update command onto an empty card; prints and keeps its figures.
measure() {
  local name=$1
  shift
  rm -rf "$card" && mkdir -p "$card"
  peak_memory "$run/$name.peak" "${program_env[@]}" "$program" --user "$bench_user" --card "$card" "$@" \
    >"$run/$name.log" 2>&1 || { echo "zelka-update $* failed" >&2; tail -n 20 "$run/$name.log" >&2; exit 1; }
  read -r own tree <"$run/$name.peak"
}

echo "memory: load $(load_average)"
start_server "$update_catalogue"
program_copy "$run/program" "$card"
: >"$run/idle.values"
for ((round = 1; round <= rounds; round++)); do
  measure idle list
  # A run this short can end between two samples; it starts no other process, so GNU time's figure is its own.
  echo "$tree" >>"$run/idle.values"
done
idle=$(median <"$run/idle.values")
echo "idle (zelka-update list), median: $(mib "$idle") MiB (KiB: $(values_of "$run/idle.values"))"

measure update update
card_is_complete "$card" || { echo "the update left the card incomplete" >&2; exit 1; }
update_own=$own
echo "update of the update catalogue:  $(mib "$own") MiB own, $(mib "$tree") MiB largest process of its tree"

start_server "$big_catalogue"
program_copy "$run/program" "$card"
measure big update
[[ -f $card/CarDB/BIGPACK/V1.0/data.EN ]] || { echo "the multi-file package did not arrive" >&2; exit 1; }
big_own=$own
echo "update of the multi-file package ($(($(stat -c %s "$big_catalogue/packages/BIGPACK.bin") / 1000000)) MB):" \
  "$(mib "$own") MiB own, $(mib "$tree") MiB largest process of its tree"
rm -rf "$card"
echo "load average after the runs: $(load_average)"

for pair in "update:$update_own" "multi-file package:$big_own"; do
  above=$(awk -v p="${pair#*:}" -v i="$idle" 'BEGIN { printf "%.1f", (p - i) / 1024 }')
  result "memory above idle, ${pair%%:*}" "$above MiB" "<= 96 MiB" "$(at_most "$above" 96)"
done
