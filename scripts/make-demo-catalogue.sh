#!/usr/bin/env bash
# Makes the demo's catalogue folder for zelka-update-server, with real packages made now:
#   scripts/make-demo-catalogue.sh FOLDER MAKE_PACKAGE_PROGRAM
# Four brands with two or three versions each (7z archives holding CarDB/<brand>/<version>/ with the
# language markers data.EN and data.DE), and two common packages: "Launcher", a multi-file package that
# carries a plain file and a 7z archive, and "ecudata", a 7z archive. One demo account, "demo-mechanic" (a
# name the account page's rule of 6 to 15 characters accepts).
set -euo pipefail

folder=$1
make_package=$2
rm -rf "$folder"
mkdir -p "$folder/packages" "$folder/menu/en" "$folder/menu/de" "$folder/custom"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# seven_zip ARCHIVE SOURCE_FOLDER: the folder's content, quietly.
seven_zip() {
  (cd "$2" && 7z a -bd "$1" . >/dev/null)
}

brands_json=""
add_brand() { # NAME PATH VERSION:DATE...
  local name=$1 path=$2
  shift 2
  local versions_json=""
  for entry in "$@"; do
    local version=${entry%%:*} date=${entry#*:}
    local source="$work/$path-$version"
    mkdir -p "$source/CarDB/$path/$version"
    for lang in EN DE; do
      printf '%s %s\n' "$path" "$version" >"$source/CarDB/$path/$version/data.$lang"
    done
    head -c 200000 /dev/urandom >"$source/CarDB/$path/$version/diag.bin"
    printf 'Vehicle menus of %s %s\n' "$name" "$version" >"$source/CarDB/$path/$version/menu.txt"
    mkdir -p "$folder/packages/$path"
    seven_zip "$folder/packages/$path/$version.7z" "$source"
    versions_json+="${versions_json:+,}{\"version\":\"$version\",\"publishTime\":\"$date\",\"path\":\"packages/$path/$version.7z\"}"
  done
  brands_json+="${brands_json:+,}{\"carKindName\":\"$name\",\"path\":\"$path\",\"carKindFiles\":[$versions_json]}"
}

add_brand "Aurora" AURORA V1.0:2023-02-01 V1.1:2023-09-15 V1.2:2024-04-02
add_brand "Borealis" BOREALIS V2.0:2023-05-10 V2.1:2024-01-20
add_brand "Cometa" COMETA V3.0:2023-03-03 V3.1:2023-11-11 V3.2:2024-06-30
add_brand "Delta Motors" DELTA V1.5:2023-07-07 V1.6:2024-03-03

# Launcher: a multi-file package with a plain file and a 7z archive of the scanner's program files.
mkdir -p "$work/launcher/bin"
printf 'Scanner launcher 4.2\n' >"$work/launcher/bin/launcher.cfg"
head -c 100000 /dev/urandom >"$work/launcher/bin/launcher.bin"
seven_zip "$work/program.7z" "$work/launcher"
printf 'Launcher 4.2: start the scanner with the card inserted.\n' >"$work/readme.txt"
mkdir -p "$folder/packages/Launcher"
"$make_package" "$folder/packages/Launcher/V4.2.bin" "$work/readme.txt" "$work/program.7z"

# ecudata: a 7z archive of control unit data.
mkdir -p "$work/ecudata/ecu"
head -c 50000 /dev/urandom >"$work/ecudata/ecu/units.db"
mkdir -p "$folder/packages/ecudata"
seven_zip "$folder/packages/ecudata/V1.3.7z" "$work/ecudata"

for lang in en de; do
  printf '<?xml version="1.0" encoding="utf-8"?>\n<menu lang="%s"/>\n' "$lang" >"$folder/menu/$lang/config.xml"
done
printf 'serial=ZK-DEMO-01\n' >"$folder/custom/serial.ini"

cat >"$folder/catalogue.json" <<JSON
{
  "accounts": [
    {"memberAccount": "demo-mechanic", "password": "demo-pass1", "memberID": 101, "identity": 0,
     "sns": ["ZK-DEMO-01"], "email": "demo@example.test", "phone": "555-0101", "address": "1 Demo Street"}
  ],
  "languages": {
    "ZK-DEMO-01": [{"langID": "1033", "name": "EN", "langname": "English"},
                   {"langID": "1031", "name": "DE", "langname": "Deutsch"}]
  },
  "brands": [$brands_json],
  "commonPackages": [
    {"name": "Launcher", "productInfoID": 21,
     "vers": [{"version": "V4.2", "publishTime": "2024-05-05", "path": "packages/Launcher/V4.2.bin"}]},
    {"name": "ecudata", "productInfoID": 22,
     "vers": [{"version": "V1.3", "publishTime": "2024-02-02", "path": "packages/ecudata/V1.3.7z"}]}
  ],
  "menuConfig": {"en": "menu/en/config.xml", "de": "menu/de/config.xml"},
  "customFiles": {"ZK-DEMO-01": {"serial.ini": "custom/serial.ini"}}
}
JSON
