#!/usr/bin/env bash
# Runs each fuzz_* program in DIR for SECONDS seconds, seeded from its corpus folder when it has one.
set -euo pipefail
dir=$1; seconds=$2
shopt -s nullglob
found=0
for fuzzer in "$dir"/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  found=1
  name=$(basename "$fuzzer")
  work=$(mktemp -d)
  seeds=()
  [ -d "fuzz-corpus/$name" ] && seeds=("fuzz-corpus/$name")
  echo "--- $name (${seconds}s)"
  "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=0 "$work" "${seeds[@]}" 2>"$work.log" \
    || { tail -60 "$work.log"; echo "$name FAILED"; exit 1; }
  rm -rf "$work" "$work.log"
  echo "$name clean"
done
[ $found = 1 ] || echo "no fuzzers built"
