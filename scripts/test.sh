#!/usr/bin/env bash
# Builds and runs every test: the optimised build and the AddressSanitizer + UndefinedBehaviorSanitizer
# build; first the tree's include rules and the paths of docs/architecture.md. The threaded libraries'
# tests under ThreadSanitizer (tsan) and a short run of each fuzzer (fuzz) are asked for by name.
# CI runs the two test builds.
# Usage: scripts/test.sh [default] [asan] [tsan] [fuzz]   (no argument: default asan)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
echo "=== tree rules"
bash scripts/check-tree.sh
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan)
jobs=$(nproc)
for preset in "${presets[@]}"; do
  echo "=== ${preset} build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if [ "$preset" = fuzz ]; then
    bash scripts/run-fuzzers.sh build/fuzz/bin "${FUZZ_SECONDS:-15}"
  else
    # CTest starts the tests it knows to be long first, from the times of its last run; a new build
    # folder has none, so it starts from the times kept in scripts/test-costs/.
    costs="build/${preset}/Testing/Temporary/CTestCostData.txt"
    if [ ! -f "$costs" ] && [ -f "scripts/test-costs/${preset}.txt" ]; then
      mkdir -p "$(dirname "$costs")"
      cp "scripts/test-costs/${preset}.txt" "$costs"
    fi
    ctest --preset "$preset" -j "$jobs"
  fi
done
