#!/usr/bin/env bash
# Installs what the build needs, builds and runs the whole test suite.
#   scripts/test.sh              default build in build/, all tests
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build (clang) in build-asan/, all tests
#   scripts/test.sh --tsan       ThreadSanitizer build in build-tsan/, tests labelled "threads"
#   scripts/test.sh --fuzz       the libFuzzer targets, built in build-asan/ beside the sanitized
#                                tests, each for a short budget
#   scripts/test.sh --fuzz N     the same, each fuzz target for N seconds (a longer local run)
#   scripts/test.sh --format     every C and C++ source laid out as .clang-format says
#   scripts/test.sh --demo       scripts/demo.sh: its own build (the products as unity builds) and run,
#                                then the run paths of that build (scripts/check_run_paths.sh)
# A second word "build" or "test" does only that step (CI times them apart).
# The build step ends by checking that configuring the unchanged tree again
# leaves ninja nothing to do.
# Each configuration builds only what it runs: the benchmarks are built by
# scripts/bench.sh, not here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

mode=default
step=all
fuzz_seconds=
usage() { echo "usage: scripts/test.sh [--sanitize|--tsan|--fuzz [N]|--format|--demo] [build|test]" >&2; exit 2; }
for arg in "$@"; do
  case "$arg" in
    --sanitize) mode=asan ;;
    --tsan) mode=tsan ;;
    --fuzz) mode=fuzz ;;
    --format) mode=format ;;
    --demo) mode=demo ;;
    build|test) step=$arg ;;
    *) if [ "$mode" = fuzz ] && [ -z "$fuzz_seconds" ] && [[ "$arg" =~ ^[1-9][0-9]*$ ]]; then
         fuzz_seconds=$arg
       else
         usage
       fi ;;
  esac
done

# Packages the build and the tests need (Debian names; scripts/packages.sh).
. scripts/packages.sh
zv_install_packages "${zv_build_packages[@]}" "${zv_test_packages[@]}"
if [ "$mode" = format ]; then
  exec bash scripts/check_format.sh
fi
if [ "$mode" = demo ]; then
  # Then the run paths of what the demo built (no other stage builds its tree).
  bash scripts/demo.sh
  exec bash scripts/check_run_paths.sh build-demo
fi
# npm installs the trace-event parser that checks the profiler's trace
# documents; some Node.js packagings carry npm themselves.
if ! command -v npm >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq npm >/dev/null
fi

# ZV_JOBS caps the parallel jobs (default: the cores this process may use).
jobs=${ZV_JOBS:-$(nproc)}
# Lean builds: debug information costs a third to a half of every compile.
# The default configuration has none; the sanitizer and fuzz configurations
# keep line tables, so their reports name functions, files and lines.
release=("-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG")
lines_gcc="-O2 -g1 -DNDEBUG"
# The default and AddressSanitizer configurations are compiled by clang: it
# compiles the test sources in about half of gcc's processor time (see
# .ci/README.md). gcc compiles the ThreadSanitizer configuration (the
# ThreadSanitizer runtime of clang 14 does not start under the address-space
# randomisation of recent kernels) and the demo.
# The compiler is named on the command line, so a build folder configured with
# another one is configured afresh.
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
gcc=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)
# One build serves the AddressSanitizer tests and the fuzz targets (--sanitize
# and --fuzz): sanitized product code at -O1 (asserts stay on), unoptimised
# instrumented code, run in hundreds of test processes, costs more than it
# saves in compiling; test code itself at -O0 and without libFuzzer's coverage
# (optimising it costs more than half of each test file's compile time).
asan_opts=("${clang[@]}" -DZV_SANITIZE=asan -DZV_FUZZ=ON -DZV_BENCH=OFF -DZV_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
           "-DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -O1" "-DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -O1"
           -DZV_TEST_CXX_FLAGS=-O0 -DZV_TEST_GROUP=8)
# dir, configure options, build target, ctest options
case $mode in
  # Test code itself is compiled unoptimised in every configuration: at -O2
  # it costs twice the compile time and the tests spend their time in the
  # product code, which keeps the build type's optimisation.
  default) dir=build;      opts=("${clang[@]}" -DZV_BENCH=OFF -DZV_WERROR=ON -DCMAKE_BUILD_TYPE=Release "${release[@]}"
                                 -DZV_TEST_CXX_FLAGS=-O0);  target=all
           tests=(--timeout 300) ;;
  asan)    dir=build-asan; opts=("${asan_opts[@]}"); target=all
           tests=(-LE fuzz --timeout 600) ;;
  tsan)    dir=build-tsan; opts=("${gcc[@]}" -DZV_SANITIZE=tsan -DZV_BENCH=OFF -DZV_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
                                 "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$lines_gcc" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$lines_gcc"
                                 -DZV_TEST_CXX_FLAGS=-O0 -DZV_TEST_GROUP=8)
           target=zv_threads_tests; tests=(-L threads --timeout 600) ;;
  # Each target runs for its budget (12 s; N with --fuzz N) after writing its seeds.
  fuzz)    dir=build-asan; opts=("${asan_opts[@]}"); target=zv_fuzz_targets
           tests=(-L fuzz --timeout $(( ${fuzz_seconds:-12} + 300 )))
           if [ -n "$fuzz_seconds" ]; then export ZV_FUZZ_SECONDS=$fuzz_seconds; fi ;;
esac
# The trace-event parser that checks the profiler's trace documents (default
# and sanitizer configurations), installed here so that no test needs the
# network.
if [ "$mode" = default ] || [ "$mode" = asan ]; then
  trace_parser="$dir/npm-trace-check"
  if [ ! -f "$trace_parser/node_modules/tracelib/package.json" ]; then
    mkdir -p "$trace_parser"
    npm install --prefix "$trace_parser" --no-audit --no-fund --silent tracelib@1.0.1
  fi
fi
if [ "$step" != test ]; then
  # A folder configured with another compiler (another path, as CMake compares
  # them) starts from a fresh cache with this configuration's options: CMake
  # itself would drop them when it notices the change. Its compiled objects
  # stay for the build to judge.
  if [ -f "$dir/CMakeCache.txt" ]; then
    given=$(printf '%s\n' "${opts[@]}" | sed -n 's/^-DCMAKE_CXX_COMPILER=//p')
    cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
    if [ "$cached" != "$given" ] && [ "$cached" != "$(command -v "$given" || true)" ]; then
      rm -f "$dir/CMakeCache.txt"
    fi
  fi
  cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs" --target "$target"
  # A configure of an unchanged tree must leave the build nothing to do (each
  # run of this script configures again): what a configure writes, such as
  # generated sources and stamps, changes only when its content does, and no
  # build step runs every time. Checked here, after the build and before any
  # test runs, with a configure like the one above and a second build, which
  # names the steps it ran and why. (A dry run cannot tell: the check of the
  # source globs always looks due in one.)
  cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
  again=$(cmake --build "$dir" -j"$jobs" --target "$target" -- -d explain 2>&1)
  if ! grep -q "^ninja: no work to do" <<<"$again"; then
    echo "scripts/test.sh: after a configure of the unchanged tree, ninja found work in $dir:" >&2
    grep -v -e "is dirty$" -e "of phony edge with no inputs doesn't exist$" <<<"$again" | head -n 60 >&2
    exit 1
  fi
fi
if [ "$step" != build ]; then
  # Scratch files of the tests stay inside the build folder (emptied at the
  # start of each run, so a killed test's files go with the next run), and no
  # test process writes a file past 2 GiB (a soft limit: the simulator raises
  # it to the size of the card memory it simulates, which is not on disk).
  scratch="$root/$dir/test-tmp"
  rm -rf "$scratch"
  mkdir -p "$scratch"
  export TMPDIR=$scratch
  fsize=$((2 * 1024 * 1024))  # 1 KiB blocks
  hard=$(ulimit -H -f)
  if [ "$hard" = unlimited ] || [ "$hard" -gt "$fsize" ]; then ulimit -S -f "$fsize"; fi
  (cd "$dir" && ctest -j"$jobs" --output-on-failure "${tests[@]}")
fi
