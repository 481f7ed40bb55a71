#!/usr/bin/env bash
# Builds the journal fuzzer with clang and libFuzzer, seeds it with journals the real writer made
# (kept in tests/recovery/corpus), then runs it
# for a bounded time. Usage: run_fuzz.sh SOURCE_DIR WORK_DIR SECONDS
set -euo pipefail
source_dir=$1 work_dir=$2 seconds=${VP_FUZZ_SECONDS:-$3}
# A fixed seed unless told otherwise, so that a CI run gives the same answer every time; long runs
# by hand take VP_FUZZ_SEED=0 (a new seed each run) and VP_FUZZ_SECONDS.
seed=${VP_FUZZ_SEED:-1}
mkdir -p "$work_dir/corpus" "$work_dir/artifacts"
cp "$source_dir"/tests/recovery/corpus/* "$work_dir/corpus/"
# shellcheck disable=SC2046
clang++ -std=c++17 -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$source_dir" $(pkg-config --cflags Qt6Core libxxhash) \
  "$source_dir"/text/*.cpp "$source_dir"/recovery/journal_format.cpp \
  "$source_dir"/recovery/journal_recovery.cpp "$source_dir"/documents/memory_budget.cpp \
  "$source_dir"/host/state_folder.cpp \
  "$source_dir"/host/file_name.cpp "$source_dir"/host/file_error.cpp \
  "$source_dir/tests/recovery/fuzz_journal.cpp" \
  $(pkg-config --libs Qt6Core libxxhash) -o "$work_dir/fuzz_journal"
cd "$work_dir"
exec ./fuzz_journal -max_total_time="$seconds" -seed="$seed" -timeout=20 -rss_limit_mb=2048 \
  -max_len=4096 -print_final_stats=1 -artifact_prefix="$work_dir/artifacts/" "$work_dir/corpus"
