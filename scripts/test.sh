#!/usr/bin/env bash
# Installs what the build needs, builds and runs the whole test suite.
#   scripts/test.sh              default build in build/, all tests
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-asan/, all tests
#   scripts/test.sh --tsan       ThreadSanitizer build in build-tsan/, tests labelled "threads"
#   scripts/test.sh --fuzz       clang libFuzzer build in build-fuzz/, each fuzz target for a short budget
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

mode=default
case "${1:-}" in
  "") ;;
  --sanitize) mode=asan ;;
  --tsan) mode=tsan ;;
  --fuzz) mode=fuzz ;;
  *) echo "usage: scripts/test.sh [--sanitize|--tsan|--fuzz]" >&2; exit 2 ;;
esac

# Packages the build needs (Debian names).
pkgs=(cmake ninja-build g++ clang pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      rapidjson-dev libcxxopts-dev nlohmann-json3-dev libspdlog-dev ccache python3 linux-libc-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

jobs=$(nproc)
case $mode in
  default)
    cmake -S . -B build -G Ninja -DZV_BENCH=ON >/dev/null
    cmake --build build -j"$jobs"
    (cd build && ctest -j"$jobs" --output-on-failure --timeout 300)
    ;;
  asan)
    cmake -S . -B build-asan -G Ninja -DZV_SANITIZE=asan -DZV_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
    cmake --build build-asan -j"$jobs"
    (cd build-asan && ctest -j"$jobs" --output-on-failure --timeout 600)
    ;;
  tsan)
    cmake -S . -B build-tsan -G Ninja -DZV_SANITIZE=tsan -DZV_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build-tsan -j"$jobs" --target zv_threads_tests
    (cd build-tsan && ctest -j"$jobs" -L threads --output-on-failure --timeout 600)
    ;;
  fuzz)
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZV_FUZZ=ON -DZV_BENCH=OFF >/dev/null
    cmake --build build-fuzz -j"$jobs" --target zv_fuzz_targets
    (cd build-fuzz && ctest -j"$jobs" -L fuzz --output-on-failure --timeout 600)
    ;;
esac
