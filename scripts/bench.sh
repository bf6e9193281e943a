#!/usr/bin/env bash
# Builds the benchmarks, runs each one and prints one table: benchmark, figure,
# peer figure, ratio and the target its issue set (rows: bench/table.txt).
#   scripts/bench.sh           every benchmark in full (about 25 minutes)
#   scripts/bench.sh --quick   only what the rows need, shorter (about three minutes)
# Results of each Google Benchmark binary stay in build/bench-results/.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  ""|--quick) ;;
  *) echo "usage: scripts/bench.sh [--quick]" >&2; exit 2 ;;
esac

jobs=$(nproc)
cmake -S . -B build -G Ninja -DZV_BENCH=ON >/dev/null
cmake --build build -j"$jobs" --target zv_benchmarks
exec python3 scripts/bench_table.py ${1:-} bench/table.txt "$PWD/build" "$PWD"
