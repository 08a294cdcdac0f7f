#!/usr/bin/env bash
# make test's last step: the tests of several trees side by side, each tree's report whole and in
# the order given, the first one as it runs. Arguments: TREE:JOBS[:TARGET], the tree's folder, how
# many of its entries run at once and, for a configured tree still to build, the target its tests
# need: it is built first, while the other trees' tests already run (they mostly wait for the
# processes they start, which leaves the compiler room). Exit status 1 when an entry of any tree
# failed or a tree did not build, and "failed in" names those trees on standard error. BUILD_JOBS
# (default: the CPUs) is the builds' number of jobs.
#
# Each tree's ctest runs in a session of its own, so that an interrupted run stops every tree's
# tests and leaves none running: in the background a shell's commands would ignore the
# interrupt.
set -u
if [ "${1:-}" = --help ]; then
  echo "usage: $0 TREE:JOBS[:TARGET]..."
  exit 0
fi
if [ $# -eq 0 ]; then
  echo "$0: no tree given (usage: $0 TREE:JOBS[:TARGET]...)" >&2
  exit 2
fi
declare -a trees jobs targets pids logs
for arg in "$@"; do
  IFS=: read -r tree njobs target extra <<<"$arg"
  if [ -z "$tree" ] || [ -n "${extra:-}" ] || ! [[ ${njobs:-} =~ ^[1-9][0-9]*$ ]] \
     || [ ! -f "$tree/CTestTestfile.cmake" ]; then
    echo "$0: not a tested tree and a number of jobs: $arg" >&2
    exit 2
  fi
  trees+=("$tree") jobs+=("$njobs") targets+=("${target:-}")
done
# One tree's work: its build when a target is given, then its tests.
run_tree() {
  if [ -n "$3" ] && ! cmake --build "$1" -j "${BUILD_JOBS:-$(nproc)}" --target "$3"; then
    echo "$1: did not build" >&2
    return 1
  fi
  ctest --test-dir "$1" --output-on-failure -j "$2"
}
export -f run_tree
stop() {
  for p in "${pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null; done
  rm -f "${logs[@]:1}"
}
trap 'stop; exit 130' INT TERM HUP
for i in "${!trees[@]}"; do
  if [ "$i" -eq 0 ]; then
    logs+=(/dev/stdout)
    setsid bash -c 'run_tree "$@"' run_tree "${trees[$i]}" "${jobs[$i]}" "${targets[$i]}" &
  else
    logs+=("$(mktemp)")
    setsid bash -c 'run_tree "$@"' run_tree "${trees[$i]}" "${jobs[$i]}" "${targets[$i]}" > "${logs[$i]}" 2>&1 &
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
