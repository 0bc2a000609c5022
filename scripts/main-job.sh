#!/usr/bin/env bash
# Installs the dependencies, builds the optimised build and runs the main job.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec ./build/default/bin/corvane-demo "$@"
