#!/usr/bin/env bash
# Builds everything and runs every test: widget tests offscreen, end-to-end tests under their own
# X server, printing tests through their own print spooler, and the format fuzzer for a bounded time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh" test
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
cmake --build "$here/build" --parallel "$(nproc)"
mkdir -p "$here/artifacts"
cd "$here/build"
ctest --output-on-failure --timeout 900 "$@"
