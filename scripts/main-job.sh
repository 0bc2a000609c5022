#!/usr/bin/env bash
# Installs the dependencies, builds the optimised build and runs the main job: a model of Debian's
# assimp-testmodels (spider.obj unless another is given) streamed through the host extension to
# the render server, started headless, and rendered to a picture whose absolute path is printed
# last (.../build/render-model/run-NNN/pictures/GLV_0001.png, a new run folder each time).
# Model paths count from the folder the script is called from; --help only prints the options.
# Usage: scripts/main-job.sh [MODEL.obj] [host-standin options, e.g. --size 640x480 --passes 32]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
for argument in "$@"; do
  case $argument in
    -h | --help) exec bash "$repo/scripts/render-model.sh" --help ;;
  esac
done
bash "$repo/scripts/install-deps.sh"
(cd "$repo" && cmake --preset default >/dev/null && cmake --build --preset default -j "$(nproc)")
exec bash "$repo/scripts/render-model.sh" "$@"
