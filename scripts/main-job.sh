#!/usr/bin/env bash
# Installs the dependencies, builds the optimised build and runs the main job: a model of Debian's
# assimp-testmodels (spider.obj unless another is given) streamed through the host extension to
# the render server, started headless, and rendered to a picture whose path is printed last
# (build/render-model/pictures/GLV_0001.png for a fresh run).
# Usage: scripts/main-job.sh [MODEL.obj] [host-standin options, e.g. --size 640x480 --passes 32]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec bash scripts/render-model.sh "$@"
