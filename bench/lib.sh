# Helpers shared by the benchmark scripts; sourced, never run on its own.
# Environment: BENCH_WORK (the folder for fixtures and runs; default $TMPDIR/zelka-bench), ROUNDS (default 3),
# BUILD_DIR (default build).

bench_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$(cd "$bench_source" && mkdir -p "${BUILD_DIR:-build}" && cd "${BUILD_DIR:-build}" && pwd)
bench_work=${BENCH_WORK:-${TMPDIR:-/tmp}/zelka-bench}
rounds=${ROUNDS:-3}
mkdir -p "$bench_work"
# shellcheck source=scripts/stand-in-server.sh
source "$bench_source/scripts/stand-in-server.sh"

now() { date +%s.%N; }
since() { awk -v end="$(now)" -v start="$1" 'BEGIN { printf "%.3f\n", end - start }'; }
median() { sort -n | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
# The values of a file on one line, for the record of single rounds.
values_of() { tr '\n' ' ' <"$1" | sed 's/ $//'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0) ? a / b : 0 }'; }
load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# result NAME MEASURED TARGET_TEXT PASSED(0/1): one line that run.sh collects, e.g.
#   RESULT update ratio: 1.02 (target <= 1.05) PASS
result() {
  local verdict=MISS
  [[ $4 == 1 ]] && verdict=PASS
  echo "RESULT $1: $2 (target $3) $verdict"
}
# at_most VALUE LIMIT: 1 when VALUE <= LIMIT.
at_most() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l) ? 1 : 0 }'; }

# Installs the tools the benchmarks use and builds the given targets into the build folder.
build_targets() {
  "$bench_source/scripts/install-deps.sh" time curl >/dev/null
  if [[ ! -f $build_dir/build.ninja ]]; then
    cmake -S "$bench_source" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build_dir" -j2 --target "$@" >/dev/null
}

# start_server CATALOGUE_FOLDER [SERVER_OPTION...]: starts the stand-in server on 127.0.0.1 (with the options
# given, such as --rate BYTES_PER_SECOND, or --address ADDRESS for another loopback address) and sets
# server_pid and server_url.
# The exit trap stops exactly that process.
server_pid=""
server_url=""
stop_server() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap stop_server EXIT
start_server() {
  stop_server
  local port_file="$bench_work/server.port" address=127.0.0.1 options=("${@:2}") i
  for ((i = 0; i + 1 < ${#options[@]}; ++i)); do
    [[ ${options[i]} == --address ]] && address=${options[i + 1]}
  done
  launch_stand_in_server "$build_dir/tools/update-server/zelka-update-server" "$port_file" "${@:2}" "$1"
  server_url=http://$address:$server_port
}

# program_copy FOLDER CARD [CARD_SETTING...]: a copy of zelka-update in FOLDER with an option.ini next to it
# that points at the running server and accepts CARD as a card root (plus the [CARD] lines given, such as
# verify=0), so that the settings of the build and of the user stay untouched. Sets program and program_env
# (a private XDG_CONFIG_HOME, XDG_RUNTIME_DIR, TMPDIR and XDG_CACHE_HOME, whose package cache the copies of one
# folder share).
program_copy() {
  local folder=$1 card=$2
  mkdir -p "$folder/config" "$folder/run" "$folder/tmp" "$folder/cache"
  chmod 700 "$folder/run"
  cp "$build_dir/zelka-update" "$folder/zelka-update"
  printf '[SERVER]\nhttp=%s\n[CARD]\nextraRoots=%s\n' "$server_url" "$card" >"$folder/option.ini"
  if (($# > 2)); then printf '%s\n' "${@:3}" >>"$folder/option.ini"; fi
  program="$folder/zelka-update"
  program_env=(env "XDG_CONFIG_HOME=$folder/config" "XDG_RUNTIME_DIR=$folder/run" "TMPDIR=$folder/tmp"
    "XDG_CACHE_HOME=$folder/cache" "ZELKA_PASSWORD=$bench_password")
}

bench_user=bench
bench_password=bench-pass1
bench_serial=ZK-BENCH-01

# write_catalogue_json FOLDER BRANDS_JSON PACKAGES_JSON: the catalogue.json of the bench account, with the
# menu configuration and a custom file that a common package's install fetches.
write_catalogue_json() {
  local folder=$1
  mkdir -p "$folder/menu/en" "$folder/custom"
  printf '<?xml version="1.0" encoding="utf-8"?>\n<menu lang="en"/>\n' >"$folder/menu/en/config.xml"
  printf 'serial=%s\n' "$bench_serial" >"$folder/custom/serial.ini"
  cat >"$folder/catalogue.json" <<JSON
{
  "accounts": [
    {"memberAccount": "$bench_user", "password": "$bench_password", "memberID": 301, "identity": 0,
     "sns": ["$bench_serial"], "email": "bench@example.test", "phone": "555-0301", "address": "1 Bench Road"}
  ],
  "languages": {"$bench_serial": [{"langID": "1033", "name": "EN", "langname": "English"}]},
  "brands": [$2],
  "commonPackages": [$3],
  "menuConfig": {"en": "menu/en/config.xml"},
  "customFiles": {"$bench_serial": {"serial.ini": "custom/serial.ini"}}
}
JSON
}

# peak_memory OUT COMMAND...: runs COMMAND and writes "OWN_KIB TREE_KIB" to OUT: the peak resident memory of
# the command's own process (its VmHWM, read every 20 ms while it runs) and the largest peak of any process
# of its tree (GNU time's maximum resident set size, which covers the children it waited for, such as the
# 7-Zip console tool). Returns the command's exit status.
peak_memory() {
  local out=$1
  shift
  /usr/bin/time -f '%M' -o "$out.time" "$@" &
  local time_pid=$! pid="" own=0 value status=0
  while kill -0 "$time_pid" 2>/dev/null; do
    [[ -z $pid ]] && pid=$(awk '{print $1}' "/proc/$time_pid/task/$time_pid/children" 2>/dev/null || true)
    if [[ -n $pid ]]; then
      value=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
      [[ -n $value ]] && ((value > own)) && own=$value
    fi
    sleep 0.02
  done
  wait "$time_pid" || status=$?
  echo "$own $(tail -n 1 "$out.time")" >"$out"
  return "$status"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# The files under /usr, sizes first, that the package fixtures are made of: text, programs and data.
usr_file_list() {
  local list="$bench_work/usr-files.list"
  if [[ ! -s $list ]]; then
    find /usr/share /usr/bin /usr/lib/x86_64-linux-gnu -type f -size -16M -readable -printf '%s %p\n' \
      2>/dev/null | sort -k2 >"$list"
  fi
  echo "$list"
}

# copy_usr_files LIST_FILE SKIP_BYTES TAKE_BYTES TARGET: copies the files of the list that follow the first
# SKIP_BYTES of it, up to TAKE_BYTES, into TARGET (keeping their paths).
copy_usr_files() {
  local selection
  selection=$(mktemp "$bench_work/selection.XXXXXX")
  awk -v skip="$2" -v take="$3" '{ seen += $1; if (seen > skip && taken < take) { taken += $1;
       print substr($0, index($0, " ") + 1) } }' "$1" >"$selection"
  mkdir -p "$4"
  bsdtar -cf - -T "$selection" 2>/dev/null | bsdtar -xf - -C "$4"
  rm -f "$selection"
}

# The catalogue of the end-to-end update: 20 brand packages and 2 common packages (7z archives), about
# UPDATE_MB (default 1000) MB in all. Each holds files from /usr (a different share for each) and a file of
# random bytes, so that they compress as real data does: about a quarter of each unpacked tree is random.
# Made once into $bench_work/update-catalogue; sets update_catalogue.
update_brands=20
make_update_catalogue() {
  local total_mb=${UPDATE_MB:-1000}
  update_catalogue="$bench_work/update-catalogue-$total_mb"
  [[ -f $update_catalogue/catalogue.json ]] && return 0
  echo "making the update catalogue (about $total_mb MB of 7z packages, once) ..." >&2
  local list usr_bytes random_bytes
  list=$(usr_file_list)
  # Measured: /usr files pack to about a quarter, so an entry of 75 + 26 MB gives a package of about 45 MB.
  usr_bytes=$((total_mb * 75000))
  random_bytes=$((total_mb * 26000))
  local staging="$update_catalogue.making"
  rm -rf "$staging" "$update_catalogue"
  mkdir -p "$staging/packages"
  local brands_json="" packages_json="" index=0 source brand
  make_entry() { # TREE_ROOT INNER_FOLDER ARCHIVE
    local inner="$1/$2"
    copy_usr_files "$list" $((index * usr_bytes)) "$usr_bytes" "$inner/usr"
    head -c "$random_bytes" /dev/urandom >"$inner/tables.bin"
    (cd "$1" && 7z a -bd -mx=3 "$3" . >/dev/null)
    rm -rf "$1"
    index=$((index + 1))
  }
  for name in Launcher Toolbox; do
    source="$staging/source-$name"
    mkdir -p "$source/programs/$name"
    make_entry "$source" "programs/$name" "$staging/packages/$name.7z"
    packages_json+="${packages_json:+,}{\"name\":\"$name\",\"productInfoID\":$((index + 20)),\"vers\":[{\"version\":\"V2.0\",\"publishTime\":\"2024-05-05\",\"path\":\"packages/$name.7z\"}]}"
  done
  for ((i = 1; i <= update_brands; ++i)); do
    brand=$(printf 'BRAND%02d' "$i")
    source="$staging/source-$brand"
    mkdir -p "$source/CarDB/$brand/V1.0"
    printf '%s V1.0\n' "$brand" >"$source/CarDB/$brand/V1.0/data.EN"
    make_entry "$source" "CarDB/$brand/V1.0" "$staging/packages/$brand.7z"
    brands_json+="${brands_json:+,}{\"carKindName\":\"Brand $i\",\"path\":\"$brand\",\"carKindFiles\":[{\"version\":\"V1.0\",\"publishTime\":\"2024-01-01\",\"path\":\"packages/$brand.7z\"}]}"
  done
  write_catalogue_json "$staging" "$brands_json" "$packages_json"
  mv "$staging" "$update_catalogue"
}

# A catalogue of PACKAGES brand packages (no common packages), each unpacking to PACKAGE_MB (default 24) MB:
# RANDOM_SHARE (default 50) percent random bytes, the rest files from /usr (a different share for each),
# packed with PACK_SWITCHES (default "-mx=1"; "-mx=5 -md=32m" packs /usr files about 4:1). Made once into
# $bench_work; sets update_catalogue, update_brands and update_commons.
make_sized_catalogue() {
  local count=$PACKAGES mb=${PACKAGE_MB:-24} share=${RANDOM_SHARE:-50} switches=${PACK_SWITCHES:--mx=1}
  update_brands=$count
  update_commons=0
  update_catalogue="$bench_work/sized-catalogue-${count}x${mb}-${share}-$(echo "$switches" | tr -c 'a-z0-9' '_')"
  [[ -f $update_catalogue/catalogue.json ]] && return 0
  echo "making $count packages of $mb MB ($share % random, 7z $switches; once) ..." >&2
  local list staging="$update_catalogue.making" brands_json="" brand source inner i
  list=$(usr_file_list)
  local random_bytes=$((mb * 10000 * share)) usr_bytes=$((mb * 10000 * (100 - share)))
  rm -rf "$staging" "$update_catalogue"
  mkdir -p "$staging/packages"
  for ((i = 1; i <= count; ++i)); do
    brand=$(printf 'BRAND%02d' "$i")
    source="$staging/source-$brand"
    inner="$source/CarDB/$brand/V1.0"
    mkdir -p "$inner"
    printf '%s V1.0\n' "$brand" >"$inner/data.EN"
    ((usr_bytes > 0)) && copy_usr_files "$list" $(((i - 1) * usr_bytes)) "$usr_bytes" "$inner/usr"
    ((random_bytes > 0)) && head -c "$random_bytes" /dev/urandom >"$inner/tables.bin"
    # shellcheck disable=SC2086 # the switches are words of their own
    (cd "$source" && 7z a -bd $switches "$staging/packages/$brand.7z" . >/dev/null)
    rm -rf "$source"
    brands_json+="${brands_json:+,}{\"carKindName\":\"Brand $i\",\"path\":\"$brand\",\"carKindFiles\":[{\"version\":\"V1.0\",\"publishTime\":\"2024-01-01\",\"path\":\"packages/$brand.7z\"}]}"
  done
  write_catalogue_json "$staging" "$brands_json" ""
  mv "$staging" "$update_catalogue"
}

# The update catalogue the benchmarks use: the sized one when PACKAGES is set, else the default one.
make_bench_catalogue() {
  if [[ -n ${PACKAGES:-} ]]; then make_sized_catalogue; else make_update_catalogue; fi
}

# The package paths of the update catalogue, in the order the program installs them: common packages first.
update_commons=1
update_package_paths() {
  ((update_commons)) && echo packages/Launcher.7z packages/Toolbox.7z
  for ((i = 1; i <= update_brands; ++i)); do printf 'packages/BRAND%02d.7z\n' "$i"; done
}

# raw_update CARD WORK_FOLDER: the program's update of the update catalogue done with the raw tools, package
# by package: curl into a file, `7z x` into a staging folder and `cp -r` of its CarDB tree onto the card (a
# common package is unpacked straight onto the card).
raw_update() {
  local card=$1 staging=$2/raw-staging download=$2/raw-download path
  for path in $(update_package_paths); do
    curl -sf -o "$download" "$server_url/files/$path" || return 1
    if [[ $path == packages/BRAND* ]]; then
      rm -rf "$staging"
      7z x "$download" -o"$staging" -y >/dev/null || return 1
      mkdir -p "$card/CarDB"
      cp -r "$staging/CarDB/." "$card/CarDB/" || return 1
      rm -rf "$staging"
    else
      7z x "$download" -o"$card" -y >/dev/null || return 1
    fi
    rm -f "$download"
  done
}

# card_is_complete CARD: every brand of the update catalogue is on the card with its marker.
card_is_complete() {
  local count
  count=$(find "$1/CarDB" -mindepth 3 -maxdepth 3 -name data.EN 2>/dev/null | wc -l)
  [[ $count == "$update_brands" ]] && { ((!update_commons)) || [[ -d $1/programs/Launcher && -d $1/programs/Toolbox ]]; }
}

# make_refresh_card BRANDS: a card holding BRANDS brands (B0001 ...) of 10 versions each, made once; sets
# refresh_card.
make_refresh_card() {
  refresh_card=$bench_work/refresh-card-$1
  [[ -d $refresh_card ]] && return 0
  echo "making a card of $1 brands with 10 versions each (once) ..." >&2
  local b v folder
  mkdir -p "$refresh_card.making/CarDB"
  for ((b = 1; b <= $1; ++b)); do
    for ((v = 1; v <= 10; ++v)); do
      folder=$(printf '%s/CarDB/B%04d/V%d.0' "$refresh_card.making" "$b" "$v")
      mkdir -p "$folder" && echo marker >"$folder/data.EN"
    done
  done
  mv "$refresh_card.making" "$refresh_card"
}

# A catalogue of N brands with 10 versions each, all naming one small package file (the refresh only lists).
make_refresh_catalogue() {
  local folder=$bench_work/refresh-catalogue-$1
  if [[ ! -f $folder/catalogue.json ]]; then
    mkdir -p "$folder/packages"
    echo tiny >"$folder/packages/tiny.7z"
    local brands
    brands=$(awk -v n="$1" 'BEGIN { for (b = 1; b <= n; ++b) { printf "%s{\"carKindName\":\"Brand %d\",\"path\":\"B%04d\",\"carKindFiles\":[", (b > 1 ? "," : ""), b, b;
        for (v = 1; v <= 10; ++v) printf "%s{\"version\":\"V%d.0\",\"publishTime\":\"2024-01-%02d\",\"path\":\"packages/tiny.7z\"}", (v > 1 ? "," : ""), v, v;
        printf "]}" } }')
    write_catalogue_json "$folder" "$brands" \
      '{"name":"Launcher","productInfoID":21,"vers":[{"version":"V2.0","publishTime":"2024-05-05","path":"packages/tiny.7z"}]}'
  fi
  echo "$folder"
}
