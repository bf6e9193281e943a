#!/usr/bin/env bash
# The main job against the simulated cards of the simulator's built-in default host.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x build/bin/zvsim-run ]; then
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build -j"$(nproc)"
fi
if [ -x build/bin/zvsmi ]; then
  exec build/bin/zvsim-run build/bin/zvsmi summary "$@"
fi
exec build/bin/zvsim-run build/bin/zvprobe "$@"
