#!/usr/bin/env bash
# Builds the two Debian packages, zelka-update (the programs a user runs) and zelka-update-server (the stand-in
# server, for testing a deployment), and checks them as a distribution and a fresh machine would take them:
# lintian finds no error, no warning and no note (such as a missing hardening); both install with apt-get; a
# user without root runs the programs from PATH (an update of a card folder from the installed stand-in
# server, the desktop program's start under Xvfb), and they write nothing outside that user's XDG folders and
# private temporary folder; both packages then remove without leaving a file. Run as root, the programs run as
# "nobody".
# The packages are built in build-deb/, configured for a system install and without the tests.
#   scripts/check-deb.sh
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

sudo_cmd=()
if [[ $(id -u) != 0 ]]; then
  sudo_cmd=(sudo)
fi
packages=(zelka-update zelka-update-server)

scripts/install-deps.sh
scripts/build.sh build-deb -DZELKA_SYSTEM_INSTALL=ON -DZELKA_BUILD_TESTS=OFF
rm -f build-deb/zelka-update*_*.deb
(cd build-deb && cpack -G DEB >/dev/null)
debs=()
for package in "${packages[@]}"; do
  debs+=("$(ls build-deb/"${package}"_*.deb)")
done
for deb in "${debs[@]}"; do
  echo "Built $deb:"
  dpkg-deb --field "$deb" Package Version Depends Recommends
done

# Every error, warning and note fails the check (the notes name, among others, a binary built without the
# hardening).
lintian_output=$(lintian --info --display-info --fail-on none "${debs[@]}" 2>/dev/null) || {
  echo "lintian did not run." >&2
  exit 1
}
if grep -E '^(E|W|I): ' <<<"$lintian_output" >&2; then
  echo "lintian: the packages have the errors, warnings or notes above." >&2
  exit 1
fi
echo "lintian: no error, no warning, no note."

work=$(mktemp -d)
server_pid=""
bus_pid=""
installed=0
clean_up() {
  for pid in $server_pid $bus_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if ((installed)); then
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 purge -y "${packages[@]}" >/dev/null || true
  fi
  rm -rf "$work"
}
trap clean_up EXIT
export DEBIAN_FRONTEND=noninteractive
installed=1
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y "${debs[@]/#/./}" >/dev/null
installed_files=$(dpkg-query -L "${packages[@]}")

# The user: root runs the programs as "nobody", anyone else as themselves. The user's folders, all in one
# place: a home of its own (which must stay empty: everything belongs in the XDG folders), the XDG folders
# and the temporary folder, in which only the private one may appear.
run_as=()
if [[ $(id -u) == 0 ]]; then
  run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chmod 755 "$work"
fi
user=$work/user
mkdir -p "$user"/{home,config,cache,data,state,runtime,tmp} "$work/card"
chmod 700 "$user/runtime"
if ((${#run_as[@]} > 0)); then
  chown -R nobody: "$user" "$work/card"
fi
run_uid=$("${run_as[@]}" id -u)
user_env=(HOME="$user/home" XDG_CONFIG_HOME="$user/config" XDG_CACHE_HOME="$user/cache"
  XDG_DATA_HOME="$user/data" XDG_STATE_HOME="$user/state" XDG_RUNTIME_DIR="$user/runtime" TMPDIR="$user/tmp")
# The user's runs see only that environment (and PATH); a run in the background becomes the program itself,
# so that ending it ends the program.
as_user() {
  "${run_as[@]}" env -i -C "$work/card" PATH="$PATH" "${user_env[@]}" "$@"
}
as_user_exec() {
  exec "${run_as[@]}" env -i -C "$work/card" PATH="$PATH" "${user_env[@]}" "$@"
}
stamp=$work/stamp
touch "$stamp"

cd "$work"
command -v zelka-update zelka-update-utility zelka-update-server
as_user zelka-update --version
as_user zelka-update-utility --version
as_user zelka-update-server --version
# The programs find their data files: the command line in bin/, the desktop program behind its launcher.
help=$(as_user env LC_ALL=de_DE.UTF-8 zelka-update --help)
[[ $help == Aufruf:* ]] || {
  echo "The installed zelka-update does not read its German strings: ${help%%$'\n'*}" >&2
  exit 1
}

# A deployment's test: the installed stand-in server on the demo catalogue, and the installed command line
# bringing a card folder up to date from it.
"$repo/scripts/make-demo-catalogue.sh" "$work/catalogue" "$repo/build-deb/tools/make-package/zelka-make-package"
chmod -R a+rX "$work/catalogue"
as_user_exec zelka-update-server "$work/catalogue" >"$work/server.port" &
server_pid=$!
for _ in $(seq 50); do
  [[ -s $work/server.port ]] && break
  sleep 0.1
done
port=$(head -n1 "$work/server.port")
[[ -n $port ]] || {
  echo "The installed stand-in server did not tell its port." >&2
  exit 1
}
as_user env ZELKA_PASSWORD=demo-pass1 zelka-update --server "http://127.0.0.1:$port" --user demo-mechanic \
  --card "$work/card" update
[[ -d $work/card/CarDB ]] || {
  echo "The installed zelka-update put nothing on the card." >&2
  exit 1
}
echo "The installed zelka-update brought a card folder up to date from the installed zelka-update-server."

# The desktop program starts and keeps running until it is ended, in a desktop session of the user's own: a
# session bus where a desktop session keeps it, and a display whose key is handed to the user. (Without a
# session bus the toolkit's accessibility bridge would have the D-Bus library start one of its own, which
# writes into the home folder.)
as_user_exec dbus-daemon --session --nofork --address="unix:path=$user/runtime/bus" &
bus_pid=$!
for _ in $(seq 50); do
  [[ -S $user/runtime/bus ]] && break
  sleep 0.1
done
user_env+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$user/runtime/bus")
xvfb-run -a -f "$work/xauthority" bash -c '
  if [[ -n $1 ]]; then chown "$1" "$XAUTHORITY"; fi
  shift
  "$@" XAUTHORITY="$XAUTHORITY" DISPLAY="$DISPLAY" zelka-update-utility &
  program=$!
  sleep 5
  if ! kill -0 "$program" 2>/dev/null; then
    wait "$program"
    echo "The desktop program ended by itself with status $?." >&2
    exit 1
  fi
  kill "$program"
  wait "$program" || true
' _ "$([[ ${#run_as[@]} -gt 0 ]] && echo nobody)" "${run_as[@]}" env -i -C "$work/card" PATH="$PATH" \
  "${user_env[@]}"
echo "The desktop program started from PATH under Xvfb."
kill "$bus_pid"
wait "$bus_pid" || true
bus_pid=""

kill "$server_pid"
wait "$server_pid" || true
server_pid=""

# What the runs wrote: only the XDG folders and the private temporary folder.
wrote_outside=$(
  find "$user/home" "$user/tmp" -mindepth 1 -maxdepth 1 ! -path "$user/tmp/zelka-update-$run_uid"
  find /tmp /var/tmp /dev/shm -xdev -path "$work" -prune -o -newer "$stamp" -user "$run_uid" -print 2>/dev/null ||
    true
  find /usr/bin /usr/libexec/zelka-update /usr/share/zelka-update -newer "$stamp" 2>/dev/null || true
)
if [[ -n $wrote_outside ]]; then
  echo "The installed programs wrote outside the user's XDG folders and private temporary folder:" >&2
  echo "$wrote_outside" >&2
  exit 1
fi
echo "The programs wrote nothing outside the user's XDG folders and private temporary folder."

"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 purge -y "${packages[@]}" >/dev/null
installed=0
left=()
for package in "${packages[@]}"; do
  if [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true) == *installed* ]]; then
    left+=("package $package")
  fi
done
while IFS= read -r file; do
  if [[ -e $file && ! -d $file ]] || [[ -L $file ]]; then
    left+=("$file")
  fi
done <<<"$installed_files"
for folder in /usr/libexec/zelka-update /usr/share/zelka-update /usr/share/doc/zelka-update \
  /usr/share/doc/zelka-update-server; do
  [[ ! -e $folder ]] || left+=("$folder")
done
if ((${#left[@]} > 0)); then
  echo "Removing the packages left:" >&2
  printf '  %s\n' "${left[@]}" >&2
  exit 1
fi
echo "Both packages install, their programs work from PATH for a user without root, and they remove cleanly."
