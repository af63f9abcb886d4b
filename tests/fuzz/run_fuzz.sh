#!/usr/bin/env bash
# run_fuzz.sh FUZZ_TREE SECONDS [HARNESS...]: runs each libFuzzer harness of the clang tree
# for SECONDS (or until FUZZ_RUNS executions, when that is set) on its growing corpus (FUZZ_TREE/corpus/HARNESS), starting from the generated
# seeds and the kept regression inputs, and prints executions and findings per harness. A
# finding is written to FUZZ_TREE/findings/; keep it, once understood and fixed, under
# tests/fuzz/regressions/HARNESS/ so every test run replays it. Exit 1 when any harness found
# something.
set -uo pipefail
tree=$1
seconds=$2
shift 2
source_dir=$(cd "$(dirname "$0")" && pwd)
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for program in "$tree"/bin/fuzz_*; do
    name=$(basename "$program")
    [ "$name" = fuzz_seeds ] || harnesses+=("${name#fuzz_}")
  done
fi

# Harnesses write scratch files and flush them; on a memory file system that costs nothing.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
"$tree/bin/fuzz_seeds" "$tree/seeds" || exit 1
mkdir -p "$tree/findings" "$tree/logs"
summary="$tree/fuzz-summary.txt"
printf '%-22s %12s %8s %10s %s\n' harness executions seconds exec/s result > "$summary"
failed=0
for harness in "${harnesses[@]}"; do
  corpus="$tree/corpus/$harness"
  mkdir -p "$corpus"
  log="$tree/logs/$harness.log"
  inputs=("$corpus" "$tree/seeds/$harness")
  [ -d "$source_dir/regressions/$harness" ] && inputs+=("$source_dir/regressions/$harness")
  echo "== fuzz_$harness for ${seconds}s"
  start=$(date +%s)
  # The harness works in its own scratch directory; its working directory is left alone.
  (cd "$tree" && nice -n 19 "$tree/bin/fuzz_$harness" -max_total_time="$seconds" \
    -runs="${FUZZ_RUNS:--1}" -rss_limit_mb=4096 -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$tree/findings/$harness-" \
    "${inputs[@]}") > "$log" 2>&1
  code=$?
  elapsed=$(( $(date +%s) - start ))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  result=clean
  if [ $code -ne 0 ]; then
    result="FINDING (exit $code, see $log)"
    failed=1
  fi
  printf '%-22s %12s %8s %10s %s\n' "$harness" "${runs:-?}" "$elapsed" "${rate:-?}" "$result" \
    | tee -a "$summary"
done
echo "== summary ($summary)"
cat "$summary"
exit $failed
