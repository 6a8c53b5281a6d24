#!/usr/bin/env bash
# Runs test programs again and again beside busy loops, to catch the cases
# that fail only now and then (a fixture that removes a folder a child still
# writes to, a wait that a loaded machine outlasts). Not a step of the test
# command: a developer runs it after a change to fixtures, workers or child
# processes, and as long as there is time.
#
#   scripts/repeat-under-load.sh [-r rounds] [-b busy loops] [-f gtest filter]
#                                [-p programs at once] build-dir program...
#
# Each round runs every named program once as a whole process (cases in a
# new random order each time), with a data folder of its own and its own
# Xvfb, while the busy loops keep the cores occupied. A round's log is kept
# only when it failed; the failing cases are listed at the end with how
# often each failed. The exit status is 1 when any round failed.
set -euo pipefail

rounds=10 busy=2 filter='*' parallel=2
while getopts 'r:b:f:p:' option; do
  case $option in
    r) rounds=$OPTARG ;;
    b) busy=$OPTARG ;;
    f) filter=$OPTARG ;;
    p) parallel=$OPTARG ;;
    *) sed -n '7,9p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if (($# < 2)); then
  sed -n '7,9p' "$0" >&2
  exit 2
fi
build=$1
shift
programs=("$@")
for program in "${programs[@]}"; do
  [ -x "$build/tests/$program" ] || { echo "not built: $build/tests/$program" >&2; exit 2; }
done

export TSL2_REQUIRE_GL=1
work=$(mktemp -d "${TMPDIR:-/tmp}/tsl2-repeat.XXXXXX")
chmod 755 "$work"
logs=$work/logs
mkdir -p "$logs"

loops=()
stop_loops() {
  local pid
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  loops=()
}
trap stop_loops EXIT
for ((i = 0; i < busy; ++i)); do
  (while :; do :; done) &
  loops+=($!)
done

# run ROUND PROGRAM: one whole run of the program; its log kept when it failed.
run() {
  local round=$1 program=$2 tmp status=0
  tmp=$work/$program.$round
  mkdir -p "$tmp"
  chmod 755 "$tmp"
  TSL2_TEST_TMP=$tmp TMPDIR=$tmp timeout 3600 nice "$build/tests/$program" --gtest_filter="$filter" \
    --gtest_shuffle --gtest_random_seed=$((RANDOM % 99999 + 1)) >"$tmp.log" 2>&1 || status=$?
  if ((status != 0)); then
    mv "$tmp.log" "$logs/$program.round$round.log"
    echo "round $round: $program failed (status $status): $logs/$program.round$round.log"
  else
    rm -f "$tmp.log"
    rm -rf "$tmp"
    echo "round $round: $program passed"
  fi
}

started=$(date +%s)
for ((round = 1; round <= rounds; ++round)); do
  for program in "${programs[@]}"; do
    while (($(jobs -rp | wc -l) - busy >= parallel)); do wait -n || true; done
    run "$round" "$program" &
  done
done
while (($(jobs -rp | wc -l) > busy)); do wait -n || true; done
stop_loops

echo "-- $rounds rounds of ${programs[*]} beside $busy busy loops in $(($(date +%s) - started)) s"
if ! compgen -G "$logs/*.log" >/dev/null; then
  echo "-- no round failed"
  rm -rf "$work"
  exit 0
fi
echo "-- failing cases (times failed):"
# gtest lists a failed case twice: as it ends (with its time) and in the summary.
grep -h '^\[  FAILED  \] [A-Za-z]' "$logs"/*.log | grep -v ' ms)$' | sed -E 's/^\[  FAILED  \] ([^ ,]+).*/\1/' |
  sort | uniq -c | sort -rn
echo "-- the failed rounds' logs and folders: $work"
exit 1
