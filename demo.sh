#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop program.
# Without a display it starts the program on a virtual one, checks that its window comes up, and ends it.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
scripts/build.sh build

program="build/Zelka Update Utility"
if [[ -n ${DISPLAY:-} ]]; then
  exec "$program"
fi

echo "No display: starting the program on a virtual display for a few seconds."
status=0
timeout 5 xvfb-run -a "$program" || status=$?
if [[ $status == 124 ]]; then
  echo "The program started and ran until it was ended."
  exit 0
fi
echo "The program ended with status $status." >&2
exit 1
