#!/usr/bin/env bash
# Renders a model through the host extension, as a modelling application would: the host
# stand-in starts the render server headless (`--no_ui true`, with `--hexloft_session true`) with
# a fresh settings folder (build/render-model) whose "ImageDirectory" and "WindowSize" give the
# picture's folder and size, streams the model, waits for the passes in the server's log
# (build/render-model/server.log), takes a picture and prints its path
# (build/render-model/pictures/GLV_0001.png).
# Usage: scripts/render-model.sh [MODEL.obj] [host-standin options, e.g. --size 640x480 --passes 32]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
model=/usr/share/assimp/models/OBJ/spider.obj
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  model=$1
  shift
fi
rm -rf build/render-model
exec ruby tools/host-standin/host-standin --server build/default/bin/Prismhost --server-arg=--no_ui \
  --server-arg=true --settings-dir build/render-model --extension-dir build/default/lib --model "$model" "$@"
