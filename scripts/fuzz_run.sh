#!/usr/bin/env bash
# Runs one libFuzzer target on its corpus for a bounded time (CTest's fuzz tests).
#   fuzz_run.sh <target> <seconds> <corpus folder> <artifact prefix>
# ZV_FUZZ_SECONDS, when set, replaces <seconds> (scripts/test.sh --fuzz N).
# A finding is written as <artifact prefix>crash-<hash> (or leak-, timeout-,
# oom-) and fails the test; one input running longer than 10 s counts as a hang.
set -euo pipefail
target=$1
seconds=${ZV_FUZZ_SECONDS:-$2}
corpus=$3
prefix=$4
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$prefix" "$corpus"
