#!/usr/bin/env bash
# Builds and runs every test: the optimised build, the sanitizer build, the render library's tests
# under ThreadSanitizer, and a short run of each fuzzer; first the tree's include rules and the
# paths of docs/architecture.md.
# Usage: scripts/test.sh [default] [asan] [tsan] [fuzz]   (no argument: all four)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
echo "=== tree rules"
bash scripts/check-tree.sh
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan fuzz)
jobs=$(nproc)
for preset in "${presets[@]}"; do
  echo "=== ${preset} build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if [ "$preset" = fuzz ]; then
    bash scripts/run-fuzzers.sh build/fuzz/bin "${FUZZ_SECONDS:-15}"
  else
    ctest --preset "$preset" -j "$jobs"
  fi
done
