#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh" run
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$here/build" --parallel "$(nproc)" --target velmo-pellin
exec "$here/build/app/velmo-pellin"
