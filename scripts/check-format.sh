#!/usr/bin/env bash
# Fails when a C++ file of the tree is not laid out as .clang-format says.
# Usage: scripts/check-format.sh [--fix]   (--fix formats the files in place)
set -euo pipefail
cd "$(dirname "$0")/.."
log=$(mktemp)
trap 'rm -f "$log"' EXIT
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 clang-format -i
  exit 0
fi
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 50 clang-format --dry-run --Werror 2>"$log"; then
  grep -o '^[^:]*\.\(cpp\|h\):' "$log" | sort -u | sed 's/:$//; s/^/  not formatted: /'
  echo "Run scripts/check-format.sh --fix to lay them out." >&2
  exit 1
fi
echo "format check: every C++ file is laid out as .clang-format says"
