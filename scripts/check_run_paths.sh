#!/usr/bin/env bash
# The run-path check (CTest: build_run_paths on the build tree; install_check
# runs it on the installed tree; `scripts/test.sh --demo` on the demo's build):
# no program or library of a tree searches the folder it is started in.
#   - every ELF program and library of TREE (outside CMakeFiles/ and the
#     tests' scratch root) has run-path entries that are absolute or relative
#     to the object itself ($ORIGIN): the loader reads an empty or relative
#     entry against the working folder, so a library lying there would be
#     loaded in place of the tree's own;
#   - with --amon HOST: TREE/bin/zvsim-run runs TREE/bin/zvsmi amon (which
#     loads libzvccrt.so by name) on the host description HOST, started in a
#     folder that holds a libzvccrt.so of its own; the runtime loaded is
#     TREE/lib/libzvccrt.so, and the one in the folder is never loaded (it
#     leaves a marker file when it is).
#   scripts/check_run_paths.sh [--amon HOST] TREE
# Environment: TMPDIR (with --amon: the scratch folder is made below it and
# removed at the end), CC (default cc).
set -euo pipefail

host=
if [ "${1:-}" = --amon ]; then
  host=${2:?usage: check_run_paths.sh [--amon HOST] TREE}
  shift 2
fi
tree=${1:?usage: check_run_paths.sh [--amon HOST] TREE}
tree=$(cd "$tree" && pwd)
[ -z "$host" ] || host=$(realpath "$host")

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# ---- run paths of every program and library
# One readelf for many files; /dev/null first (refused, silently) makes it
# name each file even when only one other is given. It ends with a failure
# status for the files that are no ELF objects.
# shellcheck disable=SC2016  # $ORIGIN is the loader's, not the shell's
report=$(find "$tree" \( -name CMakeFiles -o -name test-tmp -o -name npm-trace-check \) -prune -o \
              -type f ! -name '*.o' ! -name '*.a' -print0 |
         { xargs -0 -r readelf -d /dev/null 2>/dev/null || true; } |
         awk -v tree="$tree/" '
           /^File: / { file = substr($0, 7); sub("^" tree, "", file); next }
           /^Dynamic section at / { ++checked; next }
           /\((RUNPATH|RPATH)\)/ {
             paths = $0
             sub(/^[^[]*\[/, "", paths)
             sub(/\]$/, "", paths)
             n = split(paths, entries, ":")
             bad = (n == 0)
             for (i = 1; i <= n; ++i)
               if (entries[i] !~ /^\// && entries[i] !~ /^\$(ORIGIN|\{ORIGIN\})(\/|$)/) bad = 1
             if (bad) print "bad " file ": run path [" paths "] has an entry that is empty or relative to the working folder"
           }
           END { print "checked " checked + 0 }')
while IFS= read -r line; do
  case $line in
    "bad "*) fail "${line#bad }" ;;
    "checked "*) checked=${line#checked } ;;
  esac
done <<<"$report"
[ "${checked:-0}" -gt 0 ] || fail "no program or library under $tree"

# ---- zvsmi amon started in a folder holding a libzvccrt.so
if [ -n "$host" ]; then
  : "${TMPDIR:?TMPDIR must name the scratch root}"
  scratch=$(mktemp -d "$TMPDIR/run-paths.XXXXXX")
  # Only the folder made above, by its exact path.
  trap 'rm -rf -- "$scratch"' EXIT
  cat >"$scratch/marker.c" <<'EOF'
/* A runtime that only leaves a file in the working folder when it is loaded. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void loaded(void)
{
    int fd = open("cwd-runtime-loaded", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}
EOF
  mkdir "$scratch/cwd"
  if ! "${CC:-cc}" -shared -fPIC -o "$scratch/cwd/libzvccrt.so" "$scratch/marker.c" >"$scratch/cc.out" 2>&1; then
    fail "the marker runtime does not build: $(cat "$scratch/cc.out")"
  elif (cd "$scratch/cwd" && env -u LD_LIBRARY_PATH -u LD_PRELOAD -u ZVSIM_CONFIG -u ZVSIM_TRACE \
          LD_DEBUG=libs LD_DEBUG_OUTPUT="$scratch/amon.ld" KESTRELON_VDSP_OP="$scratch/no-op-file" \
          timeout 120 "$tree/bin/zvsim-run" --config "$host" "$tree/bin/zvsmi" amon --loop 1) \
          >"$scratch/amon.out" 2>&1; then
    grep -q "No AI model runing" "$scratch/amon.out" || fail "zvsmi amon: $(cat "$scratch/amon.out")"
  else
    fail "zvsmi amon ended with status $?: $(cat "$scratch/amon.out")"
  fi
  [ ! -e "$scratch/cwd/cwd-runtime-loaded" ] ||
    fail "zvsmi amon loaded the libzvccrt.so of the folder it was started in"
  loaded=$(cat "$scratch"/amon.ld.* 2>/dev/null | sed -n 's/.*calling init: \(.*libzvccrt\.so\)$/\1/p' | sort -u)
  [ -n "$loaded" ] || fail "zvsmi amon did not load libzvccrt.so"
  for lib in $loaded; do
    [ "$(realpath "$lib")" = "$(realpath "$tree/lib/libzvccrt.so")" ] ||
      fail "zvsmi amon loaded $lib, not $tree/lib/libzvccrt.so"
  done
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "run paths of $checked programs and libraries checked"
