#!/usr/bin/env bash
# Renders a model through the host extension, as a modelling application would: the host
# stand-in starts the render server headless (`--no_ui true`, with `--hexloft_session true`) with
# a fresh settings folder of this run (build/render-model/run-NNN, the next free number) whose
# "ImageDirectory" and "WindowSize" give the picture's folder and size, streams the model with its
# MTL colours and textures, waits for the passes in the server's log (run-NNN/server.log), takes a
# picture and prints its absolute path (.../build/render-model/run-NNN/pictures/GLV_0001.png).
# Earlier runs' folders stay. Model paths count from the folder the script is called from.
# Usage: scripts/render-model.sh [MODEL.obj] [host-standin options, e.g. --size 640x480 --passes 32]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
model=/usr/share/assimp/models/OBJ/spider.obj
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  model=$1
  shift
fi
case $model in
  /*) ;;
  *) model=$PWD/$model ;;
esac
for argument in "$@"; do
  case $argument in
    -h | --help) exec ruby "$repo/tools/host-standin/host-standin" --help ;;
  esac
done
exec ruby "$repo/tools/host-standin/host-standin" --server "$repo/build/default/bin/Prismhost" \
  --server-arg=--no_ui --server-arg=true --runs-dir "$repo/build/render-model" \
  --extension-dir "$repo/build/default/lib" --model "$model" "$@"
