#!/usr/bin/env bash
# Checks the formatting of every C++ file (clang-format, the repository's .clang-format),
# that every name docs/ARCHITECTURE.md and README.md write in backticks exists in the tree
# (scripts/check-doc-names.py), and runs clang-tidy (the repository's .clang-tidy) over the
# sources, the tools, the tests and the benchmarks, with the compile commands of a normal
# build:
#   scripts/lint.sh [BUILD_DIR]   (default out/build, built by scripts/build.sh)
# Fails on a file that is not formatted, a name the guide or the README gives that the tree
# lacks, or any clang-tidy finding.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/out/build}
cd "$top"

mapfile -t all < <(find src programs tools tests bench fuzz -name '*.cpp' -o -name '*.h' | sort)
echo "clang-format: ${#all[@]} files"
clang-format --dry-run --Werror "${all[@]}"
python3 scripts/check-doc-names.py

if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: $build/compile_commands.json is missing; build there first" >&2
  exit 1
fi
# Everything the normal build compiles: the fuzz targets are built by another compiler set-up
# (scripts/fuzz.sh), and tests/build holds small trees that are broken on purpose.
mapfile -t sources < <(find src programs tools tests bench -name '*.cpp' \
  -not -path 'tests/build/*' | sort)
echo "clang-tidy: ${#sources[@]} files"
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy-14 -p "$build" --quiet 2> >(grep -v 'warnings generated' >&2)
