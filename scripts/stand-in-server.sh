# Starting the stand-in update server from a script; sourced, never run on its own.

# launch_stand_in_server PROGRAM PORT_FILE [ARGUMENT...]: starts the stand-in server PROGRAM in the background
# with the arguments given and its output (the port it listens on) in PORT_FILE, and waits up to ten seconds
# for the port. Sets server_pid and server_port; ends the script with a message when the server does not
# start or does not tell its port.
launch_stand_in_server() {
  local program=$1 port_file=$2
  rm -f "$port_file"
  "$program" "${@:3}" >"$port_file" &
  server_pid=$!
  for _ in $(seq 100); do
    [[ -s $port_file ]] && break
    kill -0 "$server_pid" 2>/dev/null || { echo "The stand-in server did not start." >&2; exit 1; }
    sleep 0.1
  done
  server_port=$(head -n 1 "$port_file")
  [[ -n $server_port ]] || { echo "The stand-in server did not tell its port." >&2; exit 1; }
}
