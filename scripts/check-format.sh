#!/usr/bin/env bash
# Fails, naming the files, when a tracked .cpp or .h differs from what
# clang-format 14 makes of it with the repository's .clang-format.
# With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

format=clang-format-14
command -v "$format" >/dev/null || format=clang-format

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  "$format" -i --style=file "${files[@]}"
  exit 0
fi

# One run over all files; each difference is reported as "file:line:col: error: ...".
status=0
report=$("$format" --style=file --dry-run -Werror "${files[@]}" 2>&1 >/dev/null) || status=$?
mapfile -t unformatted < <(grep -o '^[^:]*:[0-9]*:[0-9]*: error' <<<"$report" | cut -d: -f1 | sort -u)
if [ "$status" -ne 0 ] && [ ${#unformatted[@]} -eq 0 ]; then
  echo "$report" >&2
  exit "$status"
fi
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'not formatted: %s\n' "${unformatted[@]}" >&2
  echo "check-format.sh: ${#unformatted[@]} file(s) differ; scripts/check-format.sh --fix formats them" >&2
  exit 1
fi
echo "check-format.sh: ${#files[@]} files formatted"
