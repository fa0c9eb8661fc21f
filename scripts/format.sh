#!/usr/bin/env bash
# Formats every C++ source of the project in place; with --check, only reports the files that
# differ and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(find app engine support tests bench -name '*.cpp' -o -name '*.h' | sort)
if [[ "${1:-}" == "--check" ]]; then
  clang-format --dry-run --Werror "${sources[@]}"
else
  clang-format -i "${sources[@]}"
fi
