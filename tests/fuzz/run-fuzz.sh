#!/usr/bin/env bash
# Runs the lib7z fuzz target for a bounded time on a copy of the corpus and
# of seeds/.
#   run-fuzz.sh FUZZER CORPUS_DIR WORK_DIR [SECONDS]
# Exit 0 when the run found nothing; otherwise the reproducer is in
# WORK_DIR/findings/ and the exit code is libFuzzer's.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=${4:-60}

rm -rf "$work"
mkdir -p "$work/corpus" "$work/findings"
# libFuzzer adds what it learns to its first corpus folder: never the repo's.
# seeds/ beside this script holds inputs that only the fuzz build can take.
find "$seeds" "$(dirname "$0")/seeds" -type f -name '*.7z' -exec cp {} "$work/corpus/" \;

# A few bytes can declare a multi-GiB LZMA dictionary, which the decoder then
# allocates as declared. Refusing single allocations above 1 GiB, as a 32-bit
# Windows process would, keeps such inputs cheap under ASan (it would write
# the shadow of the whole block) and exercises the library's out-of-memory
# path instead (bounded_new.cpp does the same for operator new).
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=1024
export UBSAN_OPTIONS=${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1
# -timeout: one input taking longer is a hang; -rss_limit_mb: memory in use
# past 2 GiB is a finding.
# ASan warns on every refused allocation; those lines say nothing.
"$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/findings/" \
    "$work/corpus" 2>&1 |
    { grep -v '^==[0-9]*==WARNING: AddressSanitizer failed to allocate' || true; }
