#!/usr/bin/env bash
# Builds and runs every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the concurrency tests and the engine's sound
# checks once more under ThreadSanitizer. Two builds, not three: a plain
# build and its pass cost a cold two-core machine over half an hour of CI's
# 90 minutes, and the sanitizer build runs the same cases with the same
# optimisation of the code under test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Mesa is installed now: the OpenGL tests fail, rather than skip, without a context.
export TSL2_REQUIRE_GL=1

jobs=$(nproc)
# Compiles: two more than there are cores, as ninja does by default. A compile
# waits on the disk now and then, and on cores shared with other busy work
# the scheduler shares them out by runnable process, so a build of only one
# job a core gets half of what it could.
build_jobs=$((jobs + 2))
# The test programs use precompiled headers; ccache caches their users only
# with these settings.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# Per test case; a hung test fails instead of holding the run.
test_timeout=600

# Everything this run writes outside its checkout goes into a folder of its
# own: runs side by side on one machine (other checkouts, CI) once met in
# fixed names under /tmp and removed each other's files mid-case. The tests
# name their files through tests/support/scratch.h; the compilers and the
# programs under test follow TMPDIR.
shared_tmp=${TMPDIR:-/tmp}
run_tmp=$(mktemp -d "$shared_tmp/tsl2-run.XXXXXX")
# Open to every user as /tmp is: the cases that check what an ordinary user
# may do drop to one, who must reach their folders.
chmod 755 "$run_tmp"
export TSL2_TEST_TMP=$run_tmp TMPDIR=$run_tmp
shared_before=$(ls -A "$shared_tmp")
logs=$run_tmp/logs
mkdir -p "$logs"
touch "$run_tmp/.start"

# Line tables only: enough for the file and line of a failure or a sanitizer
# report, at a fraction of the compile time of full debug information.
debug_info=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
# The test programs and the product libraries compile their files in
# batches of eight, which halves their share of a cold build.
unity=(-DTSL2_UNITY_TESTS=ON -DTSL2_UNITY_LIBRARIES=ON)
# lld links the large instrumented programs in a fraction of the time of the
# default linker.
linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
  -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
# configure DIR [cmake options...]
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${debug_info[@]}" "${unity[@]}" "${linker[@]}" \
    "$@" >/dev/null
}

passed=0
failed=0
# Adds the counts of a finished test program's output (gtest) or of a ctest
# run's (ctest) to the run's.
count_cases() {
  local kind=$1 log=$2 p=0 f=0 line
  if [ "$kind" = gtest ]; then
    p=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' "$log" | awk '{s+=$1} END {print s+0}')
    f=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below.*/\1/p' "$log" | awk '{s+=$1} END {print s+0}')
  elif line=$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$log" | tail -1); then
    f=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
    p=$(($(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line") - f))
  fi
  passed=$((passed + p))
  failed=$((failed + f))
}

# Lists what the run left in the shared temporary folder: entries that were
# not there at its start and that no running process holds open (other
# work's compilers keep their passing files open), apart from other runs'
# own folders, the X servers' shared socket folders and the lock files of X
# servers that still run (another run's Xvfb). Our own programs have all
# ended by now, so nothing of ours is held. The list does not fail the run:
# every process here may run as one user, and on a machine shared with other
# work it names that work's files too (which any name a test might use can
# be); a run with the machine to itself, as CI's, must show it empty.
check_shared_tmp() {
  local left=() name pid held
  held=$(find /proc/[0-9]*/fd /proc/[0-9]*/cwd -maxdepth 1 -printf '%l\n' 2>/dev/null | grep -F "$shared_tmp/" || true)
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    case "$name" in
      tsl2-run.*|.X11-unix|.ICE-unix|.XIM-unix|.font-unix|.Test-unix) continue ;;
      .X*-lock)
        pid=$(tr -dc '0-9' <"$shared_tmp/$name" 2>/dev/null || true)
        [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && continue ;;
    esac
    [ -e "$shared_tmp/$name" ] || [ -L "$shared_tmp/$name" ] || continue
    grep -qxF -e "$shared_tmp/$name" <<<"$held" && continue
    grep -qF -e "$shared_tmp/$name/" <<<"$held" && continue
    left+=("$name")
  done < <(comm -13 <(sort <<<"$shared_before") <(ls -A "$shared_tmp" | sort))
  if ((${#left[@]})); then
    echo "-- files this run left in $shared_tmp, outside its own folder:"
    printf '   %s\n' "${left[@]}"
    return 1
  fi
  echo "-- nothing left in $shared_tmp outside the run's own folder"
}

pictures=0
# The closing lines, also when a phase fails: cases run, pictures kept, the
# shared folder's check; the run's folder goes unless something failed.
background_build=
finish() {
  local status=$?
  set +e
  [ -n "$background_build" ] && kill -- -"$background_build" 2>/dev/null
  pictures=$(find build/artefacts -name '*.png' -newer "$run_tmp/.start" 2>/dev/null | wc -l)
  check_shared_tmp
  # A phase that stopped the run before its cases counted is one failure.
  [ "$status" -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
  echo "-- test cases run: $((passed + failed)); pictures kept in build/artefacts: $pictures"
  if [ "$status" -eq 0 ]; then
    rm -rf "$run_tmp"
  else
    echo "-- this run's files and logs: $run_tmp"
  fi
  echo "$passed passed, $failed failed"
  exit "$status"
}
trap finish EXIT

# Every test program once as a whole process, the longest first so that the
# others fill in beside them. editor_tests, the longest by far, runs as two
# halves side by side (gtest's shards: each a whole process with its own X
# display): its cases wait for the screen and for the programs they start
# much of the time, and a cold two-core pass kept its cores about half idle.
# For the same reason one program more than there are cores runs at a time.
run_whole() {
  local dir=$1 status=0
  rm -rf "$dir/test-reports"
  mkdir -p "$dir/test-reports"
  {
    # The factory presets' program first: its pictures make it the longest
    # whole program now, and started after the editor's first half (as it
    # was) it alone held a cold two-core pass's last twelve minutes.
    local first=factory_presets_tests
    [ -x "$dir/tests/$first" ] && echo "$dir/tests/$first"
    echo "$dir/tests/editor_tests 0 2"
    echo "$dir/tests/editor_tests 1 2"
    # Then the next longest: started last, behind the short ones, they
    # alone held a pass's last minutes.
    local longest=(clap_host_tests engine_tests panel_concurrency_tests) program
    for program in "${longest[@]}"; do
      [ -x "$dir/tests/$program" ] && echo "$dir/tests/$program"
    done
    find "$dir/tests" -path '*/CMakeFiles' -prune -o -type f -executable -name '*_tests' -print | sort |
      grep -vE "/(editor_tests|$first$(printf '|%s' "${longest[@]}"))\$"
  } | LOGS=$logs REPORTS=$PWD/$dir/test-reports xargs -P "$((jobs + 1))" -I{} sh -c '
      set -- $1
      name=$(basename "$1")
      if [ $# -eq 3 ]; then
        export GTEST_SHARD_INDEX=$2 GTEST_TOTAL_SHARDS=$3
        name="$name.$2"
      fi
      log="$LOGS/$name.log"
      # An hour is a hang: the largest program takes minutes, a few times
      # that on a loaded two-core machine.
      start=$(date +%s)
      timeout 3600 "$1" --gtest_output="json:$REPORTS/$name.json" >"$log" 2>&1; status=$?
      echo "-- $name as one process: exit $status after $(($(date +%s) - start)) s"
      if [ $status -ne 0 ]; then
        # A program stopped by the hour names the case it was in.
        [ $status -eq 124 ] && echo "-- $name was stopped in: $(grep -E "^\[ RUN      \]" "$log" | tail -1)"
        # What a case printed and every failure, without the lines of the cases that passed.
        grep -vE "^\[ (RUN     | +OK) \] " "$log"
      fi
      exit $status' _ {} || status=$?
  for log in "$logs"/*_tests*.log; do count_cases gtest "$log"; done
  # Where the pass spends its time: the slowest cases (each program's
  # report in $dir/test-reports).
  python3 -B scripts/slowest_cases.py "$dir/test-reports"/*.json || true
  return $status
}

phase_start=$SECONDS
phase_done() { echo "-- $1 took $((SECONDS - phase_start)) s"; phase_start=$SECONDS; }

# ThreadSanitizer cannot map its shadow memory under the kernel's widest
# address randomisation; running without it is the documented remedy.
no_aslr=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr=(setarch "$(uname -m)" -R)
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
# _GLIBCXX_ASSERTIONS checks every container index: a read past a vector's
# end that stays inside its capacity is invisible to AddressSanitizer.
# The pictures the tests draw go to build/artefacts, as in a plain build.
configure build-asan -DTSL2_SANITIZE=address,undefined -DTSL2_BUILD_BENCH=ON -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS \
  -DTSL2_ARTEFACT_DIR="$PWD/build/artefacts"
# What the pass runs first; the benchmarks (built to keep them building;
# bench/README.md runs them in a plain build) come with the second build.
cmake --build build-asan -j "$build_jobs" --target engine_tests engine_concurrency_tests update_check_tests clap_host_tests \
  clap_host_concurrency_tests standalone_tests editor_tests visual_tests panel_concurrency_tests \
  factory_tables_tests factory_presets_tests
# Every test program the build declares must be there now: one missing from
# the list above would otherwise only be built beside the pass, unrun.
missing=()
for declared in build-asan/tests/*_include.cmake; do
  program=$(basename "$declared" | sed -E 's/\[[0-9]+\]_include\.cmake$//')
  [ -x "build-asan/tests/$program" ] || missing+=("$program")
done
if ((${#missing[@]})); then
  echo "-- test programs the build declares but did not build: ${missing[*]}"
  exit 1
fi
phase_done "AddressSanitizer build"

# The ThreadSanitizer build and the benchmarks compile at the lowest
# priority while the sanitizer pass runs: its real-input cases wait for the
# screen much of the time, and a build that only takes the cores they leave
# neither slows them nor upsets their timing the way a busy loop does.
# Its own process group, so that a failed pass ends it whole.
set -m
# The subshell lowers its own priority, which what it starts inherits and
# which the pass's end raises again for every process of it.
(
  renice -n 19 -p "$BASHPID" >/dev/null
  cmake --build build-asan -j "$build_jobs"
  # Its cases do not read the factory presets, whose builder would draw
  # every thumbnail again under ThreadSanitizer.
  configure build-tsan -DTSL2_SANITIZE=thread -DTSL2_BUILD_BENCH=OFF -DTSL2_BUILD_FACTORY_PRESETS=OFF
  cmake --build build-tsan -j "$build_jobs" --target engine_concurrency_tests clap_host_concurrency_tests \
    update_check_tests standalone_tests panel_concurrency_tests sound_check_tests
) >"$logs/background_build.txt" 2>&1 &
background_build=$!
set +m

# The checks of the tree and of the built deliverables.
ctest --test-dir build-asan --output-on-failure --timeout "$test_timeout" -L build-check 2>&1 | tee "$logs/checks.txt"
count_cases ctest "$logs/checks.txt"
# Each program runs whole, which finds cases that depend on what ran before
# them; the reference renders must match their samples bit for bit, not
# only within -110 dB.
# intercept_tls_get_addr=0: the runtime of GCC 12 can misread a dynamic TLS
# block (the GL driver's) as an old glibc header, and LeakSanitizer's tracer
# then crashes at exit. Without the interceptor those blocks are still found
# as heap blocks reachable from the thread's static TLS, so no leak is missed.
TSL2_REFERENCE_EXACT=1 \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$PWD/tests/support/lsan.supp" \
  run_whole build-asan
phase_done "AddressSanitizer pass"

echo "== ThreadSanitizer (concurrency tests, and the engine's sound checks)"
# The programs that hold tests labelled concurrency (the panels' threads
# among them), and the sound checks every pass runs (runs against frames one
# at a time, and the reference renders) in a program of their own.
# What is left of it is now all there is to do: back to the normal priority,
# which other busy work on these cores would otherwise starve (needs root, as
# CI runs; without it the build only keeps its low priority).
# Every process of it, one by one: ninja starts each compile in a process
# group of its own, so raising the build's group left a compile already
# running at the lowest priority, crawling beside other busy work while the
# whole build waited on it. A parent is raised before its children are
# listed, so what it starts meanwhile is born at the normal priority.
raise_priority() {
  local child
  renice -n 0 -p "$1" >/dev/null 2>&1 || return 0
  for child in $(pgrep -P "$1"); do raise_priority "$child"; done
}
raise_priority "$background_build"
if ! wait "$background_build"; then
  tail -n 100 "$logs/background_build.txt"
  exit 1
fi
phase_done "ThreadSanitizer build, beyond the AddressSanitizer pass"
export TSAN_OPTIONS=halt_on_error=1:suppressions="$PWD/tests/support/tsan.supp"
"${no_aslr[@]}" ctest --test-dir build-tsan --output-on-failure --timeout "$test_timeout" -L concurrency -j "$jobs" 2>&1 |
  tee "$logs/tsan_concurrency.txt"
count_cases ctest "$logs/tsan_concurrency.txt"
"${no_aslr[@]}" build-tsan/tests/sound_check_tests --gtest_brief=1 2>&1 | tee "$logs/tsan_sound_check_tests.txt"
count_cases gtest "$logs/tsan_sound_check_tests.txt"
unset TSAN_OPTIONS
phase_done "ThreadSanitizer pass"
