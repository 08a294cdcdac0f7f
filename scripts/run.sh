#!/usr/bin/env bash
# The main job: start the first model executable under the host-controller stand-in and
# report what a user wants to see. Until those exist, say what is built.
set -euo pipefail
build=${1:-build/release}
if [ -x "$build/bin/vx_hostpeer" ] && [ -x "$build/bin/karvel_1_sm_master" ]; then
  exec "$build/bin/vx_hostpeer" --run-demo "$build/bin/karvel_1_sm_master"
fi
echo "The model executable is not built yet: only the System library and the containers exist."
echo "Built libraries:"
ls "$build/lib" 2>/dev/null | sed 's/^/  /'
