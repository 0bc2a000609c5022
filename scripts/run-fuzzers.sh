#!/usr/bin/env bash
# Runs each fuzz_* program in DIR for SECONDS seconds, seeded from its corpus folder when it has one.
# Up to JOBS programs (default: the number of cores) run at once; each prints its own result, and the
# script fails if any of them found a fault.
set -euo pipefail
dir=$1; seconds=$2; jobs=${3:-$(nproc)}
shopt -s nullglob

run_one() {
  local fuzzer=$1 name work status=0
  name=$(basename "$fuzzer")
  work=$(mktemp -d)
  local seeds=()
  [ -d "fuzz-corpus/$name" ] && seeds=("fuzz-corpus/$name")
  "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=0 "$work" "${seeds[@]}" \
    2>"$work.log" || status=$?
  if [ $status -ne 0 ]; then
    { echo "--- $name (${seconds}s)"; tail -60 "$work.log"; echo "$name FAILED"; } >&2
  else
    echo "$name clean (${seconds}s)"
  fi
  rm -rf "$work" "$work.log"
  return $status
}

fuzzers=()
for fuzzer in "$dir"/fuzz_*; do
  [ -x "$fuzzer" ] && fuzzers+=("$fuzzer")
done
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "no fuzzers built"
  exit 0
fi

failed=0
running=0
for fuzzer in "${fuzzers[@]}"; do
  if [ $running -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$fuzzer" &
  running=$((running + 1))
done
while [ $running -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
[ $failed = 0 ] || { echo "a fuzzer found a fault"; exit 1; }
