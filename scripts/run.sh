#!/usr/bin/env bash
# The main job: start the first model executable under the host-controller stand-in, run it
# for a few seconds of model time, pause, show the model information, reset, and print the
# summary (steps, overruns, per-step interval and compute time from the loop's own clock,
# prints received). Until the first model's executable exists, the test model runs instead.
#
# The model runs as a real-time target would: its step thread at SCHED_FIFO 80 with its
# memory locked, where this machine allows it; otherwise at the normal policy, with a warning
# that its figures are not real-time figures.
set -euo pipefail
build=${1:-build/release}
if chrt -f 80 true 2>/dev/null; then
  export DEBUG_MAIN_PROC=OFF USER_MAIN_PRIORITY=80
  echo "Real-time policy: the step thread runs at SCHED_FIFO 80"
  if [ "$(id -u)" -ne 0 ] && [ "$(ulimit -l)" != unlimited ]; then
    echo "WARNING: memory locking is not allowed here (ulimit -l $(ulimit -l)): the model's pages may be paged out"
  fi
else
  echo "WARNING: the real-time policy is not allowed here: the model runs at the normal policy, and its step"
  echo "         figures show this machine's scheduling rather than a real-time target's"
fi
for exe in karvel_1_sm_master tmodel_1_sm_master; do
  if [ -x "$build/bin/vx_hostpeer" ] && [ -x "$build/bin/$exe" ]; then
    echo "Running $exe under the host controller stand-in"
    exec "$build/bin/vx_hostpeer" --run-demo "$build/bin/$exe"
  fi
done
echo "No model executable is built."
exit 1
