#!/usr/bin/env bash
# Takes the documentation's screenshot of the server window showing a rendered model: a private
# virtual X server (Xvfb, white root), the render server with its window on it (a fresh settings
# folder: the window's size and place, the tutorial seen), the host stand-in streaming the model
# through the host extension, and a grab of the screen cut to the window once most passes are in.
#
# Usage: scripts/window-screenshot.sh [OUTPUT_PNG] [MODEL.obj]
# Needs Debian's xvfb and the build's Prismhost, glintview-screen-grab and GXExtension2015x64
# (BUILD_DIR, default build/default). The host's ports 7500/7501 must be free.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
output=${1:-docs/window-screenshot.png}
model=${2:-/usr/share/assimp/models/OBJ/spider.obj}
build=${BUILD_DIR:-build/default}
passes=40
grab_at=32
for program in "$build/bin/Prismhost" "$build/bin/glintview-screen-grab"; do
    [ -x "$program" ] || { echo "no $program: build it first" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "Xvfb is missing (Debian package xvfb)" >&2; exit 1; }
# The stand-in reaches whichever server holds the host's port.
if (exec 3<>/dev/tcp/127.0.0.1/7500) 2>/dev/null; then
    echo "another render server listens on 127.0.0.1:7500" >&2
    exit 1
fi

work=$(mktemp -d)
xvfb="" server="" standin=""
cleanup() {
    for pid in $standin $server $xvfb; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# -displayfd picks a free display number and writes it once the server listens.
Xvfb -displayfd 3 -screen 0 1024x768x24 -wr -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

mkdir -p "$work/config/Velmora Technologies" "$work/pictures" "$work/data"
cat >"$work/config/Velmora Technologies/Glintview For Hexloft.conf" <<CONF
[General]
ImageDirectory=$work/pictures/
WindowSize=@Size(480 360)
WindowPosition=@Point(40 40)
WindowScreenIndex=0
PinWindow=false
TutorialStateName=@Variant(\\0\\0\\0\\r\\0\\0\\0\\x3\\a)
CONF

XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=xcb \
    "$build/bin/Prismhost" --hexloft_session true >"$work/server.log" 2>&1 </dev/null &
server=$!
ruby tools/host-standin/host-standin --extension-dir "$build/lib" --model "$model" --size 480x360 \
    --passes "$passes" --image-dir "$work/pictures" --server-log "$work/server.log" >"$work/standin.log" 2>&1 &
standin=$!

passes_done() { grep -c '\bPass [0-9]*:' "$work/server.log" || true; }
until [ "$(passes_done)" -ge "$grab_at" ]; do
    if ! kill -0 "$standin" 2>/dev/null || ! kill -0 "$server" 2>/dev/null; then
        echo "the session ended after $(passes_done) passes" >&2
        cat "$work/standin.log" >&2
        tail -n 20 "$work/server.log" >&2
        exit 1
    fi
    sleep 0.2
done
mkdir -p "$(dirname "$output")"
"$build/bin/glintview-screen-grab" "$output"

status=0
wait "$standin" || status=$?
standin=""
[ "$status" -eq 0 ] || { echo "the host stand-in failed:" >&2; cat "$work/standin.log" >&2; exit 1; }
# The stand-in closed its connection: the window closes and the server ends by itself.
for _ in $(seq 100); do
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$server" 2>/dev/null; then
    echo "the render server did not end after the host left" >&2
    exit 1
fi
status=0
wait "$server" || status=$?
server=""
[ "$status" -eq 0 ] || { echo "the render server ended with $status" >&2; tail -n 20 "$work/server.log" >&2; exit 1; }
grep -h "Error" "$work/server.log" | sort | uniq -c | sort -rn | head -n 5 >&2 || true
echo "wrote $output"
