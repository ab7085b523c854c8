#!/usr/bin/env bash
# Builds the Debian package and checks it as a fresh machine of this kind would take it: installs it with
# apt-get, runs the programs from PATH (zelka-update --version, and the desktop program's start under Xvfb),
# checks that the run left no settings beside the installed program, and removes the package again.
# The package is built in build-deb/, configured for a system install and without the tests.
#   scripts/check-deb.sh
set -euo pipefail
cd "$(dirname "$0")/.."

sudo_cmd=()
if [[ $(id -u) != 0 ]]; then
  sudo_cmd=(sudo)
fi

scripts/install-deps.sh
scripts/build.sh build-deb -DZELKA_SYSTEM_INSTALL=ON -DZELKA_BUILD_TESTS=OFF
rm -f build-deb/zelka-update_*.deb
(cd build-deb && cpack -G DEB >/dev/null)
deb=$(ls build-deb/zelka-update_*.deb)
echo "Built $deb:"
dpkg-deb --field "$deb" Package Version Depends Recommends

work=$(mktemp -d)
remove_package() {
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 remove -y zelka-update >/dev/null || true
  rm -rf "$work"
}
trap remove_package EXIT
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y "./$deb" >/dev/null

# The programs run as a user would run them: from PATH, with folders of their own.
export TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p "$TMPDIR" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
cd "$work"
command -v zelka-update zelka-update-utility zelka-update-server
zelka-update --version
zelka-update-utility --version

# The desktop program starts and keeps running until it is ended.
xvfb-run -a bash -c '
  zelka-update-utility &
  program=$!
  sleep 5
  if ! kill -0 "$program" 2>/dev/null; then
    wait "$program"
    echo "The desktop program ended by itself with status $?." >&2
    exit 1
  fi
  kill "$program"
  wait "$program" || true
'
echo "The desktop program started from PATH under Xvfb."

for folder in /usr/bin /usr/libexec/zelka-update; do
  if [[ -e $folder/option.ini || -e $folder/temp ]]; then
    echo "The installed program wrote into $folder." >&2
    exit 1
  fi
done
echo "The package installs, its programs start from PATH, and nothing was written beside them."
