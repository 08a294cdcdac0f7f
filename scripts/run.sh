#!/usr/bin/env bash
# The main job: start the first model executable under the host-controller stand-in, run it
# for a few seconds of model time, pause, show the model information, reset, and print the
# summary (steps, step-time statistics, overruns, prints received). Until the first model's
# executable exists, the test model runs instead.
set -euo pipefail
build=${1:-build/release}
for exe in karvel_1_sm_master tmodel_1_sm_master; do
  if [ -x "$build/bin/vx_hostpeer" ] && [ -x "$build/bin/$exe" ]; then
    echo "Running $exe under the host controller stand-in"
    exec "$build/bin/vx_hostpeer" --run-demo "$build/bin/$exe"
  fi
done
echo "No model executable is built."
exit 1
