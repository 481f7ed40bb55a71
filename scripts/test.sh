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
# Two tests at a time on the two cores; each test has a timeout near its need (the 300 s here is
# only for a test that sets none), so a hang costs minutes, not the whole run.
status=0
ctest --output-on-failure --parallel 2 --timeout 300 "$@" | tee "$here/build/ctest.log" || status=$?
echo "Slowest tests (seconds):"
sed -nE 's/^.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/p' "$here/build/ctest.log" |
  sort -rn | head -n 15
# ctest's own summary closes the output again, as readers of a run's last lines expect.
sed -n '/tests passed, /,$p' "$here/build/ctest.log"
exit "$status"
