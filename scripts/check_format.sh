#!/usr/bin/env bash
# Checks that every C and C++ source of the tree is laid out as the one
# .clang-format at the top says (clang-format 14, Debian 12's). With --fix it
# formats them in place instead.
#   scripts/check_format.sh          list the files that differ; non-zero if any
#   scripts/check_format.sh --fix    format every file in place
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$fmt" ]; then
  echo "clang-format is not installed (scripts/test.sh --format installs it)" >&2
  exit 2
fi
mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = --fix ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$fmt" -i --style=file
  exit 0
fi
# --dry-run -Werror names each file that differs, with the first place.
err=$(mktemp)
trap 'rm -f "$err"' EXIT
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$fmt" --dry-run -Werror --style=file 2>"$err"; then
  grep -o '^[^:]*\.\(c\|cc\|cpp\|h\|hpp\):' "$err" | sort -u | sed -e 's/:$//' -e 's/^/not formatted: /' >&2
  echo "run scripts/check_format.sh --fix" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"
