#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset, clang-16 with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them, failing when any of them crashes.
# Installs the Debian packages it needs first (scripts/install-deps.sh).
#
#   scripts/fuzz.sh short [target...]           CI: 15 s per target
#   scripts/fuzz.sh long [seconds] [target...]  maintainers: default 600 s per target
#   scripts/fuzz.sh merge [target...]           adds the scratch inputs that reach new code
#                                               to the committed seeds in fuzz/corpus/
#
# Targets: api-json helper-wire session-command-line base64 log-tailer http-request
# api-request action-link. Each run starts from the committed seeds in
# fuzz/corpus/<target>/ (and the tokens in fuzz/dictionaries/, where a target has some) and
# writes what it finds only into build-fuzz/corpus/<target>/, which later runs continue from.
# A crash leaves its input in build-fuzz/artifacts/<target>/; the summary says how to replay it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
all_targets=(api-json helper-wire session-command-line base64 log-tailer http-request api-request action-link)

usage() {
  sed -n '2,10p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

mode="${1:-}"
[ $# -gt 0 ] && shift
case "$mode" in
  short)
    seconds=15
    ;;
  long)
    seconds=600
    if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
      seconds="$1"
      shift
    fi
    ;;
  merge) ;;
  *) usage ;;
esac
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=("${all_targets[@]}")
fi
for target in "${targets[@]}"; do
  if [ ! -d "$root/fuzz/corpus/$target" ]; then
    echo "unknown target: $target (${all_targets[*]})" >&2
    exit 2
  fi
done

cd "$root"
scripts/install-deps.sh
build_started=$SECONDS
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
echo "fuzz build: $((SECONDS - build_started)) s"

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# The log tailer's harness makes its files under TMPDIR; keep them in the build folder, and
# clear what earlier runs left there.
export TMPDIR="$build/scratch"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"

if [ "$mode" = merge ]; then
  for target in "${targets[@]}"; do
    mkdir -p "$build/corpus/$target"
    "$build/fuzz/lvs-fuzz-$target" -merge=1 "fuzz/corpus/$target" "$build/corpus/$target"
  done
  exit 0
fi

summary=()
failed=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  log="$build/logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  echo "=== $target: ${seconds} s"
  started=$(date +%s%N)
  options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/")
  if [ -f "fuzz/dictionaries/$target.dict" ]; then
    options+=(-dict="fuzz/dictionaries/$target.dict")
  fi
  status=0
  # The scratch corpus comes first: libFuzzer writes new inputs only into its first folder.
  "$build/fuzz/lvs-fuzz-$target" "${options[@]}" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  tenths=$((($(date +%s%N) - started) / 100000000))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)
  result=ok
  if [ "$status" -ne 0 ]; then
    failed=1
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    result="FAILED (exit $status${artifact:+, replay: build-fuzz/fuzz/lvs-fuzz-$target ${artifact#"$root"/}})"
    grep -E -A 30 'ERROR: |invariant broken|runtime error' "$log" | head -n 60 || tail -n 40 "$log"
  fi
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log" || true
  summary+=("$(printf '%-22s runs=%-10s seconds=%-7s %-22s %s' "$target" "${runs:-0}" "$((tenths / 10)).$((tenths % 10))" \
    "${coverage:-cov: ?}" "$result")")
done

echo "=== fuzz $mode summary (full logs in build-fuzz/logs/)"
printf '%s\n' "${summary[@]}"
exit "$failed"
