#!/usr/bin/env bash
# Takes the documentation's screenshots of the server window showing a rendered model: a private
# virtual X server (Xvfb, white root), the render server with its window on it (a fresh settings
# folder: the window's size and place, the tutorial seen), the host stand-in streaming the model
# through the host extension, and grabs of the screen cut to the windows on it.
#
# Usage: scripts/window-screenshot.sh [OUTPUT_PNG] [MODEL.obj]
#          the window once most passes are in (docs/window-screenshot.png by default)
#        scripts/window-screenshot.sh --tool-windows [OUTPUT_DIR] [MODEL.obj]
#          OUTPUT_DIR/window-progress.png: the progress pop-up with the time left to each quality,
#          once the estimates are in; OUTPUT_DIR/window-exposure.png: the exposure window, opened
#          by its button, over the render (OUTPUT_DIR is docs by default). The clicks are xdotool's.
# Needs Debian's xvfb (and xdotool for --tool-windows) and the build's Prismhost,
# glintview-screen-grab and GXExtension2015x64 (BUILD_DIR, default build/default). The host's ports
# 7500/7501 must be free. DISPLAY_NUMBER picks the virtual display (default: a free one).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mode=window
if [ "${1:-}" = "--tool-windows" ]; then
    mode=tools
    shift
fi
if [ "$mode" = tools ]; then
    output=${1:-docs}
    # 640 x 480: the medium size class, whose progress button shows the time left.
    size=640x480
    passes=90
    grab_at=50
    # The ring follows the excellent quality, whose time left lasts longest.
    quality=2
else
    output=${1:-docs/window-screenshot.png}
    size=480x360
    passes=40
    grab_at=32
    quality=1
fi
model=${2:-/usr/share/assimp/models/OBJ/spider.obj}
build=${BUILD_DIR:-build/default}
for program in "$build/bin/Prismhost" "$build/bin/glintview-screen-grab"; do
    [ -x "$program" ] || { echo "no $program: build it first" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "Xvfb is missing (Debian package xvfb)" >&2; exit 1; }
if [ "$mode" = tools ]; then
    command -v xdotool >/dev/null || { echo "xdotool is missing (Debian package xdotool)" >&2; exit 1; }
fi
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

if [ -n "${DISPLAY_NUMBER:-}" ]; then
    Xvfb ":$DISPLAY_NUMBER" -screen 0 1024x768x24 -wr -nolisten tcp 2>"$work/xvfb.log" &
    xvfb=$!
    echo "$DISPLAY_NUMBER" >"$work/display"
    ready() { [ -S "/tmp/.X11-unix/X$DISPLAY_NUMBER" ]; }
else
    # -displayfd picks a free display number and writes it once the server listens.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -wr -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb=$!
    ready() { [ -s "$work/display" ]; }
fi
# Up to 10 s for the X server to take clients.
for _ in $(seq 100); do
    ready && break
    sleep 0.1
done
[ -s "$work/display" ] && kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

width=${size%x*}
height=${size#*x}
mkdir -p "$work/config/Velmora Technologies" "$work/pictures" "$work/data"
cat >"$work/config/Velmora Technologies/Glintview For Hexloft.conf" <<CONF
[General]
ImageDirectory=$work/pictures/
WindowSize=@Size($width $height)
WindowPosition=@Point(40 40)
WindowScreenIndex=0
PinWindow=false
QualitySelection=$quality
TutorialStateName=@Variant(\\0\\0\\0\\r\\0\\0\\0\\x3\\a)
CONF

XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=xcb \
    "$build/bin/Prismhost" --hexloft_session true >"$work/server.log" 2>&1 </dev/null &
server=$!
ruby tools/host-standin/host-standin --extension-dir "$build/lib" --model "$model" --size "$size" \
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

if [ "$mode" = tools ]; then
    mkdir -p "$output"
    # Screen points of the medium class's controls: the window at (40, 40), its picture area 5 in,
    # the bottom bar 30 high with the progress button at (5, 2), 26 across, and the exposure button
    # at (240, 4), 22 across (GraphicsViewTest's layout table).
    view_x=45 view_y=45
    bar_y=$((view_y + height - 30))
    progress_x=$((view_x + 5 + 13)) progress_y=$((bar_y + 2 + 13))
    exposure_x=$((view_x + 240 + 11)) exposure_y=$((bar_y + 4 + 11))
    # The pointer over the window keeps its bars shown; a click on the progress button opens the
    # pop-up with the three qualities' time left.
    xdotool mousemove "$progress_x" "$progress_y" click 1
    sleep 1.5
    "$build/bin/glintview-screen-grab" "$output/window-progress.png"
    # A press on the picture closes the pop-up; the exposure button opens its window.
    xdotool mousemove $((view_x + width / 2)) $((view_y + height / 2)) click 1
    xdotool mousemove "$exposure_x" "$exposure_y" click 1
    sleep 1.5
    # The window comes up in the screen's corner (no window manager); dragged by its title, as a
    # user moves it, it lies over the right of the render and leaves the model in sight.
    xdotool mousemove 150 16 mousedown 1 mousemove 300 40 mousemove 610 76 mouseup 1
    xdotool mousemove "$exposure_x" "$exposure_y"
    sleep 1
    "$build/bin/glintview-screen-grab" "$output/window-exposure.png"
else
    mkdir -p "$(dirname "$output")"
    "$build/bin/glintview-screen-grab" "$output"
fi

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
if [ "$mode" = tools ]; then
    echo "wrote $output/window-progress.png and $output/window-exposure.png"
else
    echo "wrote $output"
fi
