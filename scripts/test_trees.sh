#!/usr/bin/env bash
# make test's last step: the tests of several built trees side by side, each tree's report whole
# and in the order given, the first one as it runs. Arguments: TREE:JOBS, the tree's folder and
# how many of its entries run at once. Exit status 1 when an entry of any tree failed, and
# "failed in" names those trees on standard error.
#
# Each tree's ctest runs in a session of its own, so that an interrupted run stops every tree's
# tests and leaves none running: in the background a shell's commands would ignore the
# interrupt.
set -u
if [ "${1:-}" = --help ]; then
  echo "usage: $0 TREE:JOBS..."
  exit 0
fi
if [ $# -eq 0 ]; then
  echo "$0: no tree given (usage: $0 TREE:JOBS...)" >&2
  exit 2
fi
declare -a trees pids logs
for arg in "$@"; do
  tree=${arg%:*} jobs=${arg##*:}
  if [ "$tree" = "$arg" ] || ! [[ $jobs =~ ^[1-9][0-9]*$ ]] || [ ! -f "$tree/CTestTestfile.cmake" ]; then
    echo "$0: not a tested tree and a number of jobs: $arg" >&2
    exit 2
  fi
  trees+=("$tree")
done
stop() {
  for p in "${pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null; done
  rm -f "${logs[@]:1}"
}
trap 'stop; exit 130' INT TERM HUP
for i in "${!trees[@]}"; do
  jobs=${@:$((i + 1)):1}
  jobs=${jobs##*:}
  if [ "$i" -eq 0 ]; then
    logs+=(/dev/stdout)
    setsid ctest --test-dir "${trees[$i]}" --output-on-failure -j "$jobs" &
  else
    logs+=("$(mktemp)")
    setsid ctest --test-dir "${trees[$i]}" --output-on-failure -j "$jobs" > "${logs[$i]}" 2>&1 &
  fi
  pids+=($!)
done
failed=""
for i in "${!trees[@]}"; do
  wait "${pids[$i]}" || failed="$failed ${trees[$i]}"
  if [ "$i" -gt 0 ]; then
    echo "${trees[$i]}:"
    cat "${logs[$i]}"
    rm -f "${logs[$i]}"
  fi
done
if [ -n "$failed" ]; then
  echo "make test: failed in$failed" >&2
  exit 1
fi
