#!/usr/bin/env bash
# Shared download benchmark (not a test): two computers of a workshop (two copies of zelka-update with a
# package cache each) update an empty card each from the update catalogue through an nginx proxy_cache set up
# as the README's "A workshop with several computers" says, one after the other. The stand-in server listens
# on 127.0.0.2 (127.0.0.1 is never proxied) and sends at RATE bytes a second per connection, the workshop's
# line; nginx runs on 127.0.0.1 as this script's own process. It prints the bytes the server sent for each
# computer (nginx's $upstream_bytes_received) and the time of each update, ROUNDS times with an empty nginx
# cache each round, and the ratio of the bytes the server sent for both computers to one computer's.
#   bench/shared_download_bench.sh      environment: ROUNDS (default 3), UPDATE_MB (default 1000),
#                                       RATE (default 16000000), BENCH_WORK
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build_targets zelka-update zelka-update-server
make_update_catalogue
rate=${RATE:-16000000}
nginx=$(command -v nginx || echo /usr/sbin/nginx)

run=$bench_work/shared-run
rm -rf "$run"
mkdir -p "$run"

start_server "$update_catalogue" --address 127.0.0.2 --rate "$rate"

# nginx with the README's configuration, the workshop's addresses and folders replaced by this run's, and a
# second log that counts what the server sent for each request.
nginx_pid=""
stop_nginx() {
  if [[ -n $nginx_pid ]]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  fi
}
trap 'stop_nginx; stop_server' EXIT
proxy_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start_nginx() {
  local folder=$run/nginx
  rm -rf "$folder"
  mkdir -p "$folder"
  local user_line=""
  (($(id -u) == 0)) && user_line="user root;"
  {
    printf 'daemon off;\nmaster_process on;\nworker_processes 1;\n%s\npid %s/nginx.pid;\n' "$user_line" "$folder"
    printf 'error_log %s/error.log;\nevents { worker_connections 64; }\nhttp {\n' "$folder"
    for temp in client_body proxy fastcgi uwsgi scgi; do printf '%s_temp_path %s/%s;\n' "$temp" "$folder" "$temp"; done
    printf "log_format upstream_bytes '\$upstream_bytes_received';\n"
    awk '/^```nginx$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$bench_source/README.md" |
      sed -e "s|listen 3128;|listen 127.0.0.1:$proxy_port;|" -e 's|allow 192.168.1.0/24;|allow 127.0.0.1;|' \
        -e 's|resolver 192.168.1.1;|resolver 127.0.0.1;|' -e "s|/var/cache/nginx/zelka-update|$folder/cache|" \
        -e "s|/var/log/nginx/zelka-update.log zelka_update;|$folder/access.log zelka_update; access_log $folder/upstream.log upstream_bytes;|"
    printf '}\n'
  } >"$folder/nginx.conf"
  "$nginx" -e "$folder/error.log" -p "$folder" -c "$folder/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 100); do
    (echo >"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null && return 0
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "nginx did not start:" >&2
  cat "$folder/error.log" >&2
  exit 1
}
# The bytes the server sent since the log had LINES lines.
upstream_bytes_since() {
  tail -n +"$(($1 + 1))" "$run/nginx/upstream.log" | awk '{ n = split($1, parts, ", "); for (i = 1; i <= n; ++i) if (parts[i] != "-") sum += parts[i] } END { printf "%d\n", sum }'
}
log_lines() { wc -l <"$run/nginx/upstream.log"; }

program_copy "$run/computer1" "$run/card1" && computer1_env=("${program_env[@]}") computer1=$program
program_copy "$run/computer2" "$run/card2" && computer2_env=("${program_env[@]}") computer2=$program
# Into the [SERVER] section program_copy wrote (a second section of that name would go unread).
sed -i "/^http=/a proxy=http://127.0.0.1:$proxy_port" "$run/computer1/option.ini" "$run/computer2/option.ini"

package_mb=$(($(du -sb "$update_catalogue/packages" | cut -f1) / 1000000))
echo "shared download: $((update_brands + 2)) packages, ${package_mb} MB; line $((rate / 1000000)) MB/s;" \
  "${rounds} rounds; load $(load_average)"
: >"$run/ratios"
declare -a seconds bytes
for ((round = 1; round <= rounds; round++)); do
  start_nginx
  for computer in 1 2; do
    env_name=computer${computer}_env[@]
    program_name=computer$computer
    card=$run/card$computer
    rm -rf "$card" && mkdir -p "$card"
    "${!env_name}" "${!program_name}" cache --clear >/dev/null
    before=$(log_lines)
    start=$(now)
    if ! "${!env_name}" "${!program_name}" --user "$bench_user" --card "$card" update >"$run/update$computer.log" 2>&1 ||
      ! card_is_complete "$card"; then
      echo "computer $computer did not bring its card up to date" >&2
      tail -n 20 "$run/update$computer.log" >&2
      exit 1
    fi
    seconds[computer]=$(since "$start")
    bytes[computer]=$(upstream_bytes_since "$before")
  done
  stop_nginx
  both=$((bytes[1] + bytes[2]))
  echo "round $round: computer 1 ${seconds[1]} s, server sent ${bytes[1]} bytes;" \
    "computer 2 ${seconds[2]} s, server sent ${bytes[2]} bytes; both / one: $(ratio "$both" "${bytes[1]}")"
  ratio "$both" "${bytes[1]}" >>"$run/ratios"
  echo >>"$run/ratios"
done
rm -rf "$run/card1" "$run/card2"
shared_ratio=$(median <"$run/ratios" | xargs printf "%.3f")
echo "bytes the server sent for two computers / for one, median: $shared_ratio"
result "shared download, server bytes two computers / one" "$shared_ratio" "<= 1.01" "$(at_most "$shared_ratio" 1.01)"
