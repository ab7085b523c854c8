#!/usr/bin/env bash
# The main job from start to end: installs what is missing, builds the programs the demo runs, makes a demo
# catalogue with real packages, starts the stand-in update server on 127.0.0.1, points the desktop program at
# it and at a demo SD card folder, and prints the demo account.
# With a display it starts the desktop program; without one it updates the demo card with zelka-update and
# prints the card's tree. When it ends, whichever way, it stops the server it started and puts back the
# settings file it found (build/option.ini), so that the programs talk to the server they talked to before.
set -euo pipefail
cd "$(dirname "$0")"
# shellcheck source=scripts/stand-in-server.sh
source scripts/stand-in-server.sh

scripts/install-deps.sh
echo "Building the programs the demo runs (the first build takes about 6 minutes on a two-core machine;"
echo "later runs build only what changed)."
scripts/build.sh build -- zelka_desktop zelka-update zelka-update-server zelka-make-package

demo=$PWD/build/demo
catalogue=$demo/catalogue
card=$demo/card
# The demo's packages are kept in a package cache of its own, not in the user's.
export XDG_CACHE_HOME=$demo/cache
settings=build/option.ini
saved_settings=$demo/option.ini.before-demo
server_pid=""
mkdir -p "$demo"
if [[ -f $settings ]]; then
  cp "$settings" "$saved_settings"
else
  rm -f "$saved_settings"
fi
end_demo() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [[ -f $saved_settings ]]; then
    mv "$saved_settings" "$settings"
  else
    rm -f "$settings"
  fi
}
trap end_demo EXIT

echo "Making the demo catalogue (7z archives and a multi-file package)."
scripts/make-demo-catalogue.sh "$catalogue" build/tools/make-package/zelka-make-package

# A card that holds an older version of one brand and two versions of another.
rm -rf "$card"
for version in AURORA/V1.0 COMETA/V3.0 COMETA/V3.1; do
  mkdir -p "$card/CarDB/$version"
  printf 'demo\n' >"$card/CarDB/$version/data.EN"
done

launch_stand_in_server build/tools/update-server/zelka-update-server "$demo/server.port" "$catalogue"
server=http://127.0.0.1:$server_port

cat >build/option.ini <<INI
[SERVER]
http=$server
[CARD]
extraRoots=$card
INI

echo
echo "Stand-in update server: $server (catalogue in $catalogue)"
echo "Demo account: user name demo-mechanic, password demo-pass1 (scanner ZK-DEMO-01)"
echo "Demo SD card: $card"
echo

if [[ -n ${DISPLAY:-} ]]; then
  echo "Starting the desktop program; the server stops when it ends."
  status=0
  "build/Zelka Update Utility" || status=$?
  exit "$status"
fi

echo "No display: updating the demo card with zelka-update."
export ZELKA_PASSWORD=demo-pass1
cli=(build/zelka-update --user demo-mechanic --card "$card")
echo
echo "\$ zelka-update list   (kind, name, path, server version, card version, needs an update)"
"${cli[@]}" list
echo
echo "\$ zelka-update update"
"${cli[@]}" update
echo
echo "\$ zelka-update list"
"${cli[@]}" list
echo
echo "\$ zelka-update versions"
"${cli[@]}" versions
echo
echo "The demo card now holds:"
(cd "$card" && find . -mindepth 1 | sort | sed 's|^\./||')
