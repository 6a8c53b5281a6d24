#!/usr/bin/env bash
# Builds the instrument and starts the standalone program; arguments go to it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tesselune_v2_standalone libtesselune_v2
exec build/tesselune_v2_standalone "$@"
