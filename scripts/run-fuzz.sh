#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset fuzz: Clang, AddressSanitizer, UBSan), the C
# exports' and gdop::Network's, and runs each in turn: its seed corpus replayed, then
# fuzzed for the given number of seconds (60 unless told), so two harnesses take twice
# that. New inputs go to build/fuzz/corpus/<harness>, kept between runs; a failing input
# is written to build/fuzz/artifacts/<harness>/ and makes the status non-zero, after the
# other harness has run too. Reproduce one with:
#   build/fuzz/fuzz/gdop_fuzz_<harness> build/fuzz/artifacts/<harness>/crash-...
#
# usage: scripts/run-fuzz.sh [seconds [libFuzzer options...]]
#   e.g. scripts/run-fuzz.sh 3600 -fork=4   (an hour each on four cores)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
if [ $# -gt 0 ]; then shift; fi
scripts/install-deps.sh --hardening
cmake --workflow --preset fuzz

# The harness and the longest input it reads in full.
harnesses=("exports 512" "network 1024")
status=0
summaries=()
for entry in "${harnesses[@]}"; do
  read -r harness max_len <<<"$entry"
  corpus=build/fuzz/corpus/$harness
  artifacts=build/fuzz/artifacts/$harness
  log=build/fuzz/last-run-$harness.log
  mkdir -p "$corpus" "$artifacts"
  harness_status=0
  build/fuzz/fuzz/gdop_fuzz_"$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" \
    "$corpus" fuzz/corpus/"$harness" >"$log" 2>&1 || harness_status=$?
  echo "=== fuzz: $harness"
  grep -v -E '^(#[0-9]+.*(NEW|REDUCE|pulse)|"|###### )' "$log" | tail -n 40
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  if [ -z "$runs" ]; then  # -fork=N reports its total on its progress lines
    runs=$(grep -oE '^#[0-9]+:' "$log" | tail -n 1 | tr -d '#:')
    rate=$(( ${runs:-0} / seconds ))
  fi
  last=$(grep -E '^#[0-9]+.* cov: ' "$log" | tail -n 1)
  edges=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  summaries+=("fuzz $harness: ${runs:-?} executions in ${seconds} s (${rate:-?} per second), edges ${edges:-?}, features ${features:-?}, status ${harness_status}, corpus $(ls "$corpus" | wc -l) inputs")
  if [ "$harness_status" -ne 0 ]; then status=$harness_status; fi
done
printf '%s\n' "${summaries[@]}"
exit "$status"
