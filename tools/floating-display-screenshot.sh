#!/bin/sh
# Takes the documentation's screenshot of a floating display showing a progressive render of the
# SDK scene: the demo window runs on a private virtual X server and is captured when its last
# pass is in.
#
# Usage: tools/floating-display-screenshot.sh [BUILD_DIR] [OUTPUT_PNG] [program options...]
# Needs Xvfb, xwd (x11-apps) and ImageMagick's convert; they are tools for this script only.
set -eu

build=${1:-build/default}
output=${2:-docs/images/floating-display.png}
[ $# -ge 2 ] && shift 2 || shift $#
program="$build/bin/corvane-floating-display"
[ -x "$program" ] || { echo "no $program: build the target corvane-floating-display" >&2; exit 1; }
for tool in Xvfb xwd convert; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb=""
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# -displayfd picks a free display number and writes it once the server listens.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 50); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=":$(cat "$work/display")"
export DISPLAY

mkfifo "$work/out"
QT_QPA_PLATFORM=xcb "$program" "$@" >"$work/out" &
demo=$!
window=""
while read -r word value; do
    if [ "$word" = ready ]; then
        window=$value
        break
    fi
done <"$work/out"
[ -n "$window" ] || { wait "$demo" || true; echo "the demo never showed its render" >&2; exit 1; }

xwd -silent -id "$window" >"$work/window.xwd"
# The rest of the program's output is drained so that it can finish.
cat "$work/out" >/dev/null &
wait "$demo"
mkdir -p "$(dirname "$output")"
convert "xwd:$work/window.xwd" "$output"
echo "wrote $output"
