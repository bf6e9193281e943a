#!/usr/bin/env bash
# The main job against the simulated cards of the simulator's built-in default
# host: `zvsmi summary` (arguments are passed on to it).
#
# The first run installs the packages the build needs (scripts/packages.sh),
# configures build-demo/ (Release, without tests and benchmarks) and builds
# only what the demo runs: the simulator library, its launcher and zvsmi. A
# later run only lets ninja check that they are up to date.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-demo
targets=(zvsim zvsim-run zvsmi)

if [ ! -f "$dir/build.ninja" ]; then
  . scripts/packages.sh
  zv_install_packages --no-recommends "${zv_build_packages[@]}"
  cmake -S . -B "$dir" -G Ninja -DZV_TESTS=OFF -DZV_BENCH=OFF -DZV_PRODUCT_UNITY=ON -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
  ninja -C "$dir" "${targets[@]}"
else
  # ninja's check (it rebuilds what changed); silent when all is up to date.
  ninja -C "$dir" "${targets[@]}" |
    { grep --line-buffered -v -e "^ninja: Entering directory" -e "^ninja: no work to do\.$" \
        -e "^\[0/[0-9]*\] Re-checking globbed directories\.\.\.$" || true; }
fi
exec "$dir/bin/zvsim-run" "$dir/bin/zvsmi" summary "$@"
