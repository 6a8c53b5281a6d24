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
# The test programs use precompiled headers; ccache caches their users only
# with these settings.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# Per test case; a hung test fails instead of holding the run.
test_timeout=600
# Line tables only: enough for the file and line of a failure or a sanitizer
# report, at a fraction of the compile time of full debug information.
debug_info=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
# The test programs compile their files in batches of eight, which halves
# their share of a cold build (tests/CMakeLists.txt).
unity_tests=-DTSL2_UNITY_TESTS=ON
# build DIR [cmake options...] [-- targets...]
build() {
  local dir=$1
  shift
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${debug_info[@]}" "$unity_tests" "${options[@]}" >/dev/null
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
  else
    cmake --build "$dir" -j "$jobs"
  fi
}

# Every test program once as a whole process, as many at a time as there are
# cores.
run_whole() {
  find "$1/tests" -path '*/CMakeFiles' -prune -o -type f -executable -name '*_tests' -print | sort |
    xargs -P "$jobs" -I{} sh -c '
      # An hour is a hang: the largest program takes minutes, a few times
      # that on a loaded two-core machine.
      start=$(date +%s)
      out=$(timeout 3600 "$1" --gtest_brief=1 2>&1); status=$?
      echo "-- $(basename "$1") as one process: exit $status after $(($(date +%s) - start)) s"
      [ $status -eq 0 ] || printf "%s\n" "$out"
      exit $status' _ {}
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
# The benchmarks are built to keep them building; bench/README.md runs them
# in a plain build.
# The pictures the tests draw go to build/artefacts, as in a plain build.
build build-asan -DTSL2_SANITIZE=address,undefined -DTSL2_BUILD_BENCH=ON -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS \
  -DTSL2_ARTEFACT_DIR="$PWD/build/artefacts"
# The checks of the tree and of the built deliverables.
ctest --test-dir build-asan --output-on-failure --timeout "$test_timeout" -L build-check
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
phase_done "AddressSanitizer"

echo "== ThreadSanitizer (concurrency tests, and the engine's sound checks)"
# The programs that hold tests labelled concurrency (the panels' threads
# among them), and the sound checks every pass runs (runs against frames one
# at a time, and the reference renders) in a program of their own.
build build-tsan -DTSL2_SANITIZE=thread -DTSL2_BUILD_BENCH=OFF -- \
  engine_concurrency_tests clap_host_concurrency_tests update_check_tests standalone_tests \
  panel_concurrency_tests sound_check_tests
export TSAN_OPTIONS=halt_on_error=1:suppressions="$PWD/tests/support/tsan.supp"
"${no_aslr[@]}" ctest --test-dir build-tsan --output-on-failure --timeout "$test_timeout" -L concurrency -j "$jobs"
"${no_aslr[@]}" build-tsan/tests/sound_check_tests --gtest_brief=1
unset TSAN_OPTIONS
phase_done "ThreadSanitizer"
