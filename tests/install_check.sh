#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what an install holds: the programs and the launcher
# name, the data files, a desktop entry and AppStream metadata that their validators pass, the icon in every
# size, a compressed manual page for each command and the shell completion; then that the installed programs
# start from there.
#   tests/install_check.sh BUILD_DIR VERSION
set -euo pipefail

build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >/dev/null

app=example.zelka.UpdateUtility
expected=(
  "bin/Zelka Update Utility" bin/zelka-update bin/zelka-update-server bin/zelkaHelperUpdate
  bin/zelka-update-utility
  "share/applications/$app.desktop" "share/metainfo/$app.metainfo.xml"
  share/bash-completion/completions/zelka-update
)
for page in zelka-update zelka-update-utility zelka-update-server; do
  expected+=("share/man/man1/$page.1.gz")
done
for size in 16 22 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/zelka-update-utility.png")
done
for code in cn de es fr it jp kr pl pt ru tr; do
  expected+=("share/zelka-update/Language/$code.xml")
done
for file in "${expected[@]}"; do
  [[ -f $prefix/$file ]] || fail "not installed: $file"
done
[[ $(readlink "$prefix/bin/zelka-update-utility") == "Zelka Update Utility" ]] ||
  fail "zelka-update-utility does not lead to the program's own file"

desktop-file-validate "$prefix/share/applications/$app.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/$app.metainfo.xml" >"$work/appstream.txt" ||
  fail "appstreamcli validate: $(cat "$work/appstream.txt")"
grep -q "release version=\"$version\"" "$prefix/share/metainfo/$app.metainfo.xml" ||
  fail "the AppStream release is not $version"
for page in zelka-update zelka-update-utility zelka-update-server; do
  manual=$prefix/share/man/man1/$page.1.gz
  [[ -f $manual ]] || continue
  zcat "$manual" | grep -q "zelka-update $version" || fail "the manual page $page(1) is not of $version"
done

# Each run of a program gets folders of its own; a program that only tells its version writes nothing there.
run_env=("TMPDIR=$work/tmp" "XDG_RUNTIME_DIR=$work/runtime" "XDG_CONFIG_HOME=$work/config"
  "XDG_CACHE_HOME=$work/cache")
mkdir -p "$work/tmp" "$work/runtime" "$work/config" "$work/cache"
check_version() { # PROGRAM EXPECTED_LINE
  local printed
  printed=$(cd "$work" && env "${run_env[@]}" "$prefix/bin/$1" --version) || fail "$1 --version failed"
  [[ $printed == "$2" ]] || fail "$1 --version printed '$printed'"
}
check_version zelka-update "zelka-update (Zelka Update Utility) $version"
check_version zelka-update-utility "Zelka Update Utility $version"
check_version zelka-update-server "zelka-update-server (Zelka Update Utility) $version"
check_version zelkaHelperUpdate "zelkaHelperUpdate (Zelka Update Utility) $version"
[[ -z $(find "$work/tmp" "$work/runtime" "$work/config" "$work/cache" -mindepth 1) ]] ||
  fail "--version wrote files"

# The installed program finds the other languages among its data files, from any working folder.
help=$(cd "$work" && env "${run_env[@]}" LC_ALL=de_DE.UTF-8 "$prefix/bin/zelka-update" --help)
[[ $help == Aufruf:* ]] || fail "the installed program does not read its German strings: ${help%%$'\n'*}"

# The completion offers the options and the commands.
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
  completions=$(bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    complete_line() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      _zelka_update zelka-update "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"; echo "${COMPREPLY[*]}"; }
    complete_line zelka-update --ver
    complete_line zelka-update --user NAME l
  ' _ "$prefix/share/bash-completion/completions/zelka-update")
  [[ $completions == $'--version\nlanguages list log' ]] || fail "completion offered: $completions"
else
  fail "bash-completion is not installed"
fi

if ((failures > 0)); then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "The install in a temporary prefix holds everything, and its files pass their validators."
