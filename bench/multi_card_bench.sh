#!/usr/bin/env bash
# Several cards in one run (benchmark, not a test): `zelka-update update` of CARDS (default 4) empty cards at
# once, all for the bench serial number, from a catalogue of 8 brand packages (7z archives of about MULTI_MB,
# default 160, MB in all) through a line of RATE (default 16000000) bytes a second per connection, against the
# same update of one card. Each run starts with an empty package cache and a fresh server, and ends with sync;
# the rounds alternate which side goes first. It prints the medians of
#  - the wall time, several cards / one card (target at most 1.3: the cards share the line's downloads, and
#    write in parallel);
#  - the bytes of body the server sent, several cards / one card (target at most 1.01: each package is fetched
#    once, the others take it from the package cache after a 304; the calls' answers and the menu
#    configuration and custom files of each card make the rest);
#  - the peak resident memory of the several-card run (target at most 64 MiB + 16 MiB for each card beyond the
#    first), and that of the one-card run beside it.
#   bench/multi_card_bench.sh    environment: ROUNDS (default 3), CARDS, MULTI_MB, RATE, BENCH_WORK
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build_targets zelka-update zelka-update-server
cards=${CARDS:-4}
rate=${RATE:-16000000}
multi_mb=${MULTI_MB:-160}
multi_brands=8

# The catalogue, made once: 8 brands, each a 7z archive of /usr files (a share of its own) and random bytes,
# as the update catalogue's packages are made.
catalogue=$bench_work/multi-card-catalogue-$multi_mb
if [[ ! -f $catalogue/catalogue.json ]]; then
  echo "making the catalogue of $multi_brands packages (about $multi_mb MB, once) ..." >&2
  making=$catalogue.making
  rm -rf "$making" && mkdir -p "$making/packages"
  list=$(usr_file_list)
  usr_bytes=$((multi_mb * 1000000 * 75 / 45 / multi_brands))
  random_bytes=$((multi_mb * 1000000 * 26 / 45 / multi_brands))
  brands_json=""
  for ((i = 1; i <= multi_brands; ++i)); do
    brand=$(printf 'MULTI%02d' "$i")
    source_folder=$making/source-$brand
    mkdir -p "$source_folder/CarDB/$brand/V1.0"
    printf '%s V1.0\n' "$brand" >"$source_folder/CarDB/$brand/V1.0/data.EN"
    copy_usr_files "$list" $((i * usr_bytes)) "$usr_bytes" "$source_folder/CarDB/$brand/V1.0/usr"
    head -c "$random_bytes" /dev/urandom >"$source_folder/CarDB/$brand/V1.0/tables.bin"
    (cd "$source_folder" && 7z a -bd -mx=3 "$making/packages/$brand.7z" . >/dev/null)
    rm -rf "$source_folder"
    brands_json+="${brands_json:+,}{\"carKindName\":\"Multi $i\",\"path\":\"$brand\",\"carKindFiles\":[{\"version\":\"V1.0\",\"publishTime\":\"2024-01-01\",\"path\":\"packages/$brand.7z\"}]}"
  done
  write_catalogue_json "$making" "$brands_json" ""
  mv "$making" "$catalogue"
fi

run=$bench_work/multi-card-run
rm -rf "$run" && mkdir -p "$run"
card_list=()
roots=""
for ((c = 1; c <= cards; ++c)); do
  card_list+=("$run/card$c")
  roots+="${roots:+;}$run/card$c"
done

card_complete() {
  local count
  count=$(find "$1/CarDB" -mindepth 3 -maxdepth 3 -name data.EN 2>/dev/null | wc -l)
  [[ $count == "$multi_brands" ]]
}

# measure KIND CARD_COUNT: one run onto that many empty cards; appends its seconds, the server's bytes and
# its own peak memory (KiB) to the KIND files.
measure() {
  local kind=$1 count=$2 arguments=(--user "$bench_user" --sn "$bench_serial") c
  for ((c = 0; c < count; ++c)); do
    rm -rf "${card_list[c]}" && mkdir -p "${card_list[c]}"
    arguments+=(--card "${card_list[c]}")
  done
  start_server "$catalogue" --rate "$rate" --summary
  program_copy "$run/program" "$roots"
  "${program_env[@]}" "$program" cache --clear >/dev/null
  sync
  local start
  start=$(now)
  if ! peak_memory "$run/$kind.peak" "${program_env[@]}" "$program" "${arguments[@]}" update \
    >"$run/$kind.log" 2>&1 || ! sync; then
    echo "the $kind run failed" >&2
    tail -n 20 "$run/$kind.log" >&2
    exit 1
  fi
  since "$start" >>"$run/$kind.times"
  stop_server
  for ((c = 0; c < count; ++c)); do
    card_complete "${card_list[c]}" || { echo "the $kind run left card $((c + 1)) incomplete" >&2; exit 1; }
  done
  awk '/^requests / { print $4 }' "$bench_work/server.port" >>"$run/$kind.bytes"
  awk '{ print $1 }' "$run/$kind.peak" >>"$run/$kind.memory"
}

package_mb=$(($(du -sb "$catalogue/packages" | cut -f1) / 1000000))
echo "multi-card: $cards cards x $multi_brands packages (${package_mb} MB) at $((rate / 1000000)) MB/s;" \
  "${rounds} rounds; load $(load_average)"
for kind in one several; do : >"$run/$kind.times" && : >"$run/$kind.bytes" && : >"$run/$kind.memory"; done
for ((round = 1; round <= rounds; round++)); do
  if ((round % 2 == 1)); then
    measure one 1
    measure several "$cards"
  else
    measure several "$cards"
    measure one 1
  fi
done
rm -rf "${card_list[@]}"

one_time=$(median <"$run/one.times")
several_time=$(median <"$run/several.times")
one_bytes=$(median <"$run/one.bytes")
several_bytes=$(median <"$run/several.bytes")
one_memory=$(median <"$run/one.memory")
several_memory=$(median <"$run/several.memory")
echo "one card, median:      ${one_time} s ($(values_of "$run/one.times")), $one_bytes bytes from the server," \
  "$(mib "$one_memory") MiB peak"
echo "$cards cards, median:      ${several_time} s ($(values_of "$run/several.times")), $several_bytes bytes" \
  "from the server, $(mib "$several_memory") MiB peak (KiB: $(values_of "$run/several.memory"))"
echo "load average after the runs: $(load_average)"
time_ratio=$(ratio "$several_time" "$one_time")
bytes_ratio=$(ratio "$several_bytes" "$one_bytes")
memory_limit=$((64 + 16 * (cards - 1)))
result "multi-card wall time, $cards cards / one card" "$time_ratio" "<= 1.3" "$(at_most "$time_ratio" 1.3)"
result "multi-card bytes from the server, $cards cards / one card" "$bytes_ratio" "<= 1.01" \
  "$(at_most "$bytes_ratio" 1.01)"
result "multi-card peak memory, $cards cards" "$(mib "$several_memory") MiB" "<= $memory_limit MiB" \
  "$(at_most "$(mib "$several_memory")" "$memory_limit")"
