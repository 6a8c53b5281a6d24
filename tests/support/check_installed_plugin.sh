#!/bin/sh
# The README's plug-in install as a new user meets it: `cmake --install
# <build> --component clap` under a scratch HOME, then the host tests' factory
# case opens the installed ~/.clap/libtesselune_v2.clap under that HOME and
# finds every page's factory library where the install put it. Skipped (77)
# when the build was configured for another folder or made no library.
set -u
cmake=$1
build=$2
prefix_configured=$3
clap_dir=$4
host_tests=$5
if [ -n "$clap_dir" ] || [ "$prefix_configured" = "/usr" ]; then
  echo "configured for a fixed folder ($clap_dir$prefix_configured): nothing to check"
  exit 77
fi
if [ ! -d "$build/factory/orvenmark.presets.factory.ovp" ]; then
  echo "the build made no factory library"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/prefix"
if ! env -u DESTDIR -u XDG_DATA_HOME HOME="$scratch/home" "$cmake" --install "$build" --component clap \
    --prefix "$scratch/prefix" >"$scratch/log" 2>&1; then
  echo "the install failed:"
  cat "$scratch/log"
  exit 1
fi
# The case skips itself when it finds no library: that is a failure here.
# Its leak check runs in the whole pass; here only what it lists counts.
env -u XDG_DATA_HOME -u TSL2_FACTORY_DIR HOME="$scratch/home" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
  TSL2_HOST_TEST_PLUGIN="$scratch/home/.clap/libtesselune_v2.clap" \
  "$host_tests" --gtest_filter='FactoryThroughHost.*' >"$scratch/log" 2>&1
status=$?
if [ $status -ne 0 ] || ! grep -q '^\[       OK \]' "$scratch/log"; then
  cat "$scratch/log"
  exit 1
fi
echo "the installed plug-in lists the factory library"
