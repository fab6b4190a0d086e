#!/usr/bin/env bash
# Builds the libFuzzer harness of the C exports (preset fuzz: Clang, AddressSanitizer,
# UBSan), replays the seed corpus and fuzzes for the given number of seconds (60 unless
# told). New inputs go to build/fuzz/corpus, kept between runs; a failing input is
# written to build/fuzz/artifacts/ and ends the run with a non-zero status. Reproduce one
# with: build/fuzz/fuzz/gdop_fuzz_exports build/fuzz/artifacts/crash-...
#
# usage: scripts/run-fuzz.sh [seconds [libFuzzer options...]]
#   e.g. scripts/run-fuzz.sh 3600 -fork=4   (an hour on four cores)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
if [ $# -gt 0 ]; then shift; fi
scripts/install-deps.sh --hardening
cmake --workflow --preset fuzz
mkdir -p build/fuzz/corpus build/fuzz/artifacts
log=build/fuzz/last-run.log
status=0
build/fuzz/fuzz/gdop_fuzz_exports -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=512 -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ "$@" \
  build/fuzz/corpus fuzz/corpus >"$log" 2>&1 || status=$?
grep -v -E '^(#[0-9]+.*(NEW|REDUCE|pulse)|"|###### )' "$log" | tail -n 40
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
if [ -z "$runs" ]; then  # -fork=N reports its total on its progress lines
  runs=$(grep -oE '^#[0-9]+:' "$log" | tail -n 1 | tr -d '#:')
  rate=$(( ${runs:-0} / seconds ))
fi
echo "fuzz: ${runs:-?} executions in ${seconds} s (${rate:-?} per second), status ${status}," \
  "corpus $(ls build/fuzz/corpus | wc -l) inputs"
exit "$status"
