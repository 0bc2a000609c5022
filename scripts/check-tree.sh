#!/usr/bin/env bash
# Checks what the compiler cannot: the layering rules of docs/architecture.md that concern
# includes, and that every path the architecture note names exists (and none it marks as coming).
# Usage: scripts/check-tree.sh            (from anywhere; exits non-zero on a broken rule)
#        CHECK_TREE_MAP=FILE scripts/check-tree.sh   checks the paths FILE (absolute, or from the
#                                                  tree's root) names in place of the note's
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
failed=0

# The include lines of a folder's C and C++ files that name a path matching an extended regex.
includes_matching() {
  local folder=$1 pattern=$2
  grep -rnE --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' \
    "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($pattern)" "$folder" || true
}

# 1. The image library reads and writes pictures: nothing of the runtime, the wrapper or any layer
#    above.
above='beamkit/|platform/beamkit/|beamkit_wrapper/|textures/|effects/|entities/|material/|render/|server/|extension/|demo/'
found=$(includes_matching platform/image "$above")
if [ -n "$found" ]; then
  echo "platform/image/ includes from a layer above it:"
  echo "$found"
  failed=1
fi

# 2. The effects library's tests reach the runtime through its include/ folder only: neither its
#    internal folders (as the runtime's own include path names them) nor platform/beamkit/ paths.
internal=$(find platform/beamkit -mindepth 1 -maxdepth 1 -type d ! -name include -printf '%f/|' | sed 's/|$//')
test_dirs=$(find effects -type d -name tests)
for dir in $test_dirs; do
  found=$(includes_matching "$dir" "${internal}|platform/beamkit/|\\.\\./.*platform/beamkit")
  found=$(grep -v 'platform/beamkit/include/' <<<"$found" || true)
  if [ -n "$found" ]; then
    echo "effects tests include the runtime's internals ($dir):"
    echo "$found"
    failed=1
  fi
done

# 3. Every path the map (docs/architecture.md, or the file CHECK_TREE_MAP names) names exists. A
#    path starts at a top-level folder or file of the tree; one followed by "(coming)" names what
#    is planned and must not exist yet, so that the mark goes when the part comes.
map=${CHECK_TREE_MAP:-docs/architecture.md}
if [ ! -f docs/architecture.md ] || ! grep -q '(docs/architecture.md)' README.md; then
  echo "docs/architecture.md is missing or README.md does not link it"
  failed=1
fi
if [ ! -f "$map" ]; then
  echo "$map is missing"
  exit 1
fi
top=$(git ls-files | cut -d/ -f1 | sort -u | sed 's/[.]/[.]/g' | paste -sd'|')
while IFS= read -r token; do
  coming=0
  case $token in
    *'(coming)') coming=1 ;;
  esac
  path=${token%%[\`* ]*}
  path=${path%.}
  path=${path%,}
  path=${path%:}
  if [ $coming = 1 ] && [ -e "$path" ]; then
    echo "$map marks $path as (coming), but it exists"
    failed=1
  elif [ $coming = 0 ] && [ ! -e "$path" ]; then
    echo "$map names $path, which does not exist"
    failed=1
  fi
done < <(grep -oE "(^|[^A-Za-z0-9_./-])($top)(/[A-Za-z0-9_.+-]+)*/?([\`*]* *\(coming\))?" "$map" |
         sed -E 's/^[^A-Za-z0-9_.]//')

[ $failed = 0 ] && echo "tree rules hold"
exit $failed
