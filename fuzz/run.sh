#!/usr/bin/env bash
# Builds the fuzz targets (the `fuzz` preset: clang's libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for a bounded time with a fixed seed. Each run
# first replays the target's seed corpus, fuzz/corpus/<target>/, which also holds the
# reproducers of past findings. Exits non-zero on any finding: a crash, a hang, a sanitizer
# report or a failed check of a harness.
#
#   fuzz/run.sh                   15 seconds per target, about a minute in all
#   fuzz/run.sh --long SECONDS    SECONDS per target
#
# New inputs go to build/fuzz/work/<target>/ (the seed corpus is left as it is), findings to
# build/fuzz/findings/, the output of each run to build/fuzz/logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=15
if (($#)); then
  if [[ $1 != --long || $# -ne 2 || ! $2 =~ ^[0-9]+$ ]]; then
    echo "usage: fuzz/run.sh [--long SECONDS]" >&2
    exit 2
  fi
  seconds=$2
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# The format target writes fields of any width: a width too large to allocate must come back
# as a failure of the library, not as a report of the allocator.
export ASAN_OPTIONS=allocator_may_return_null=1

build=build/fuzz
mkdir -p "$build/findings" "$build/logs"
declare -A options=(
  [fuzz_free_integer]="-max_len=16"
  [fuzz_format]="-max_len=512"
  [fuzz_records]="-max_len=20000"
  # The pass reports on standard error; its lines would drown libFuzzer's.
  [fuzz_pass]="-max_len=12000 -close_fd_mask=2"
)
failed=()
for target in fuzz_free_integer fuzz_format fuzz_records fuzz_pass; do
  work="$build/work/$target"
  rm -rf "$work"
  mkdir -p "$work"
  log="$build/logs/$target.log"
  # shellcheck disable=SC2086  # the options are words
  if "$build/bin/$target" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$target-" ${options[$target]} \
      "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    echo "$target: $(grep -m1 '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs, no findings"
  else
    echo "$target: FINDING (see $log)"
    grep -E '^(fuzz_[a-z_]+:|==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -20 || true
    grep -m1 -A1 'Test unit written to' "$log" || true
    failed+=("$target")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz findings in: ${failed[*]}" >&2
  exit 1
fi
