#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Does nothing when all of them are there; refreshes the package lists only when it must install.
set -euo pipefail

packages=(
  qt6-base-dev libxkbcommon-dev libcurl4-openssl-dev libjsoncpp-dev libxml2-dev libsodium-dev
  libxxhash-dev libcpp-httplib-dev cmake ninja-build pkg-config g++ p7zip-full libarchive-tools xvfb xauth
  fonts-wqy-microhei fonts-noto-cjk util-linux desktop-file-utils appstream bash-completion dpkg-dev lintian
  dosfstools fusefat exfatprogs exfat-fuse fuse3 dbus-daemon python3-dbusmock
  nginx-light
)
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) != 0 ]]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
