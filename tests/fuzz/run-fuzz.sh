#!/usr/bin/env bash
# Runs the lib7z fuzz target for a bounded time on a copy of the corpus.
#   run-fuzz.sh FUZZER CORPUS_DIR WORK_DIR [SECONDS]
# Exit 0 when the run found nothing; otherwise the reproducer is in
# WORK_DIR/findings/ and the exit code is libFuzzer's.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=${4:-60}

rm -rf "$work"
mkdir -p "$work/corpus" "$work/findings"
# libFuzzer adds what it learns to its first corpus folder: never the repo's.
find "$seeds" -type f -name '*.7z' -exec cp {} "$work/corpus/" \;

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# -timeout: one input taking longer is a hang; -rss_limit_mb: memory really
# used past 2 GiB is a finding. A single malloc may be larger: an LZMA header
# may declare a dictionary of up to 4 GiB, which the decoder allocates as
# declared but touches only as far as the data goes (7zz does the same).
exec "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=4200 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/findings/" \
    "$work/corpus"
