#!/usr/bin/env bash
# The map rule of scripts/check-tree.sh, on maps of its own: a named path must exist, and a path
# marked "(coming)" must not exist yet, in each way the map writes paths.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
map=$(mktemp)
trap 'rm -f "$map"' EXIT
failed=0

# expect <pass|fail> <expected output line or ""> <map text>
expect() {
  local want=$1 line=$2 text=$3 output status
  printf '%s\n' "$text" >"$map"
  output=$(CHECK_TREE_MAP=$map bash "$root/scripts/check-tree.sh" 2>&1)
  status=$?
  if { [ "$want" = pass ] && [ $status -ne 0 ]; } || { [ "$want" = fail ] && [ $status -eq 0 ]; }; then
    echo "expected the check to $want for: $text"
    echo "$output"
    failed=1
  elif [ -n "$line" ] && ! grep -qxF "$line" <<<"$output"; then
    echo "expected \"$line\" for: $text"
    echo "$output"
    failed=1
  fi
}

expect pass "" 'The server object `server/engine/Prismhost.cpp` and the engine, `server/engine/`.'
expect pass "" 'A part to come: `server/engine/NoSuchPart.cpp` (coming), server/nosuch/ (coming).'
expect fail "$map names server/engine/NoSuchPart.cpp, which does not exist" \
  'A part that is not there: `server/engine/NoSuchPart.cpp`.'
expect fail "$map marks server/engine/Prismhost.cpp as (coming), but it exists" \
  'A part that came: `server/engine/Prismhost.cpp` (coming).'
expect fail "$map marks server/window/ as (coming), but it exists" \
  '| server: window | server/window/ (coming) | the main window |'
expect fail "$map marks extension/ as (coming), but it exists" \
  '  extension/ (coming)                  writes message type 5'
# The real map holds.
if ! bash "$root/scripts/check-tree.sh" >/dev/null; then
  echo "docs/architecture.md fails the check"
  failed=1
fi
[ $failed = 0 ] && echo "the map rule holds"
exit $failed
