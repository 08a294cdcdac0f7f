#!/usr/bin/env bash
# Runs `make run`'s demo several times and, just before and after each run, cyclictest on the
# CPU the step thread takes, at the same policy and interval: one line per run with the
# machine's load, the model's overruns and step compute time, and the share of cyclictest's
# wakes later than 35 us (what the machine itself loses in those minutes).
#
#   taskset -c 12-14 scripts/realtime-check.sh [BUILD] [RUNS]
#
# The step thread takes the second of the CPUs the script is given (the first one when it has
# one only); STEP_CPU=N says otherwise when the model is told another CPU. Needs cyclictest
# (rt-tests) and the right to use the real-time policy.
set -euo pipefail
build=${1:-build/release}
runs=${2:-3}
if [ "$build" = --help ] || [ "$build" = -h ]; then
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
case "$runs" in '' | *[!0-9]*) echo "realtime-check: RUNS must be a number, not \"$runs\"" >&2; exit 2 ;; esac
case "$build" in -*) echo "realtime-check: unknown option \"$build\" (see --help)" >&2; exit 2 ;; esac
command -v cyclictest >/dev/null || { echo "realtime-check: cyclictest is not installed (package rt-tests)" >&2; exit 1; }
[ -x "$build/bin/vx_hostpeer" ] || { echo "realtime-check: no $build/bin/vx_hostpeer; build first (make release)" >&2; exit 1; }
chrt -f 80 true 2>/dev/null || { echo "realtime-check: the real-time policy is not allowed here" >&2; exit 1; }

# The CPUs this script may use, in ascending order.
cpus=()
for part in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' ' '); do
  if [ "${part#*-}" != "$part" ]; then cpus+=($(seq "${part%-*}" "${part#*-}")); else cpus+=("$part"); fi
done
step=${STEP_CPU:-${cpus[1]:-${cpus[0]}}}

# Share of cyclictest's wakes later than 35 us, in percent; as many wakes as the demo's steps.
late_share() {
  cyclictest -m -p 80 -i 50 -a "$step" -t 1 -l 40000 -q -h 2000 2>/dev/null |
    awk '/^[0-9]+ /{n+=$2; if ($1+0 > 35) late+=$2} /Histogram Overflows:/{late+=$NF+0; n+=$NF+0}
         END{if (n) printf "%.3f", 100*late/n; else printf "?"}'
}

echo "step CPU $step; each line: time, load (1 min), overruns of 40000 steps, step compute, cyclictest > 35 us before / after"
for i in $(seq "$runs"); do
  before=$(late_share)
  out=$(scripts/run.sh "$build" 2>&1) || { echo "$out" | tail -20; echo "realtime-check: run $i failed" >&2; exit 1; }
  after=$(late_share)
  overruns=$(echo "$out" | sed -n 's/^  overruns:[[:space:]]*//p')
  compute=$(echo "$out" | sed -n 's/^  step compute (us):[[:space:]]*\(p50 [0-9.]*\), \(p99 [0-9.]*\).*/\1 \2/p')
  share=$(awk -v o="${overruns:-0}" 'BEGIN{printf "%.2f", 100*o/40000}')
  echo "$(date -u +%T) load $(cut -d' ' -f1 /proc/loadavg)  overruns ${overruns:-?} (${share} %)  compute (us) ${compute:-?}  cyclictest > 35 us ${before} % / ${after} %"
done
