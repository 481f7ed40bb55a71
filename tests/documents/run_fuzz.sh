#!/usr/bin/env bash
# Builds the format fuzzer with clang and libFuzzer, then runs it for a bounded time, starting
# from the golden corpus. Any byte string whose round trip differs aborts it and fails the test.
# Usage: run_fuzz.sh SOURCE_DIR WORK_DIR SECONDS
set -euo pipefail
source_dir=$1 work_dir=$2 seconds=${VP_FUZZ_SECONDS:-$3}
# A fixed seed unless told otherwise, so that a CI run gives the same answer every time; long runs
# by hand take VP_FUZZ_SEED=0 (a new seed each run) and VP_FUZZ_SECONDS.
seed=${VP_FUZZ_SEED:-1}
mkdir -p "$work_dir/corpus" "$work_dir/artifacts"
# shellcheck disable=SC2046
clang++ -std=c++17 -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$source_dir" $(pkg-config --cflags Qt6Core) \
  "$source_dir/documents/document_format.cpp" "$source_dir/text/line_end.cpp" \
  "$source_dir/tests/documents/fuzz_document_format.cpp" \
  $(pkg-config --libs Qt6Core) -o "$work_dir/fuzz_document_format"
cp "$source_dir"/tests/documents/corpus/*.txt "$work_dir/corpus/" 2>/dev/null || true
cd "$work_dir"
exec ./fuzz_document_format -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 -artifact_prefix="$work_dir/artifacts/" "$work_dir/corpus"
