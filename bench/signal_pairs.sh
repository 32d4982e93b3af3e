#!/usr/bin/env bash
# signal_pairs.sh: two signals back to back at random moments of a pass over a big station
# file, as control-C on `timeout --foreground`, a batch system's SIGXCPU then SIGTERM, or a
# user who presses control-C and then kills the run give them. Whatever the pair and the
# moment, the output must be a prefix of whole records of the full run's output (or empty),
# and the run must end by one of the two signals, or by itself with status 0. The program
# is started with every signal at its default action, whatever the script was started with.
#
# Then the same pairs 0, 0.1, 1 and 3 ms apart (as a closed terminal and its shell, or a
# forwarding parent, send them) to a run whose input is a FIFO held open, once it has read
# everything it was sent: nothing holds its end up, so the first signal's end must finish.
# Every record read must be in the output, the run must end by one of the two signals (the
# system hands two that are pending at once over in the order of their numbers), and the
# log must hold report 200 of the signal it ended by when that one is an interrupt.
#
# Usage: bench/signal_pairs.sh [RUNS]   RUNS runs of each pair, and of each pair at each gap
#                                       for the FIFO (default 100)
# Environment: SIZE=1GB the input (make_station_file.py's units), JOBS=4 runs at a time,
#              PAIRS="INT:TERM HUP:TERM ..." the pairs, GAP_MS=20 the longest time between
#              the two signals, FIFO_GAPS_US="0 100 1000 3000" the gaps for the FIFO,
#              FIFO_LINES=500 the records sent through it (about 500 KB, less than the
#              output buffer), WBANSTAMP=path of the program (default: the release build,
#              else the dev build), WORK_DIR=DIR for the data (default: a fresh directory
#              under ${TMPDIR:-/tmp}, removed at the end; a given one is kept, and so is
#              its input file for the next time).
# Prints, for each pair, how many outputs were whole-record prefixes, how many were not, how
# the runs ended, and the share of the output the runs had written; for each pair and gap of
# the FIFO, how many runs kept every record and their report, and how they ended; exits 1
# when any output was not a whole-record prefix or a run ended in another way, or a FIFO run
# lost a record or its report.
set -euo pipefail
[[ -n ${EPOCHREALTIME:-} ]] || { echo "signal_pairs.sh needs bash 5 or later" >&2; exit 1; }

repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-100}
size=${SIZE:-1GB}
jobs=${JOBS:-4}
gap_ms=${GAP_MS:-20}
fifo_gaps_us=(${FIFO_GAPS_US:-0 100 1000 3000})
fifo_lines=${FIFO_LINES:-500}
pairs=(${PAIRS:-INT:TERM HUP:TERM TERM:INT INT:QUIT QUIT:HUP XCPU:TERM TERM:TERM})
wban=14739
program=${WBANSTAMP:-}
if [[ -z $program ]]; then
  for candidate in "$repo/build/release/bin/wbanstamp" "$repo/build/dev/bin/wbanstamp"; do
    [[ -x $candidate ]] && { program=$candidate; break; }
  done
fi
[[ -x $program ]] || { echo "no program: build it or set WBANSTAMP" >&2; exit 1; }

if [[ -n ${WORK_DIR:-} ]]; then
  work=$WORK_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/signal-pairs.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"
say() { printf '%s\n' "$*" >&2; }

[[ -f in.psv ]] || { say "making a $size station file"; "$repo/bench/make_station_file.py" --size "$size" in.psv; }
rm -rf runs expected.psv
mkdir runs
printf 'in.psv\nexpected.psv\n%s\n' "$wban" | "$program" >/dev/null
expected_size=$(stat -c %s expected.psv)
# The length of a pass as the runs below see it: with the page cache warm, JOBS at a time,
# their outputs removed before they reach the disk. The shortest of three rounds.
sync
pass_us=0
for round in 1 2 3; do
  start=$EPOCHREALTIME
  for ((j = 0; j < jobs; ++j)); do
    mkdir "runs/warm-$j"
    (cd "runs/warm-$j" && printf '../../in.psv\nout.psv\n%s\n' "$wban" | "$program" >/dev/null) &
  done
  wait
  took=$((${EPOCHREALTIME/./} - ${start/./}))
  ((pass_us != 0 && pass_us < took)) || pass_us=$took
  rm -rf runs/warm-*
done
say "program: $program"
say "a whole pass: $((pass_us / 1000)) ms, $expected_size bytes out; $runs runs of each pair, $jobs at a time"

signal_number() { kill -l "$1"; }
# The program with every signal at its default action: a script's background commands
# start with SIGINT and SIGQUIT ignored, and nohup's with SIGHUP, which the program leaves
# ignored.
run_program=(env --default-signal "$program")
seconds() { printf '%d.%06d' "$(($1 / 1000000))" "$(($1 % 1000000))"; }

# One run: the pass, the first signal at a random moment of it, the second up to gap_ms
# later. Prints one line: the pair, how the run ended, whether the output is sound, its size.
one_run() {
  local first=$1 second=$2 index=$3 delay_us=$4 gap_us=$5
  local dir=runs/$first-$second-$index
  mkdir "$dir"
  ln -s ../../in.psv "$dir/in.psv"
  (cd "$dir" && exec "${run_program[@]}" >/dev/null 2>&1 < <(printf 'in.psv\nout.psv\n%s\n' "$wban")) &
  local pid=$!
  sleep "$(seconds "$delay_us")"
  kill -s "$first" "$pid" 2>/dev/null || true
  ((gap_us == 0)) || sleep "$(seconds "$gap_us")"
  kill -s "$second" "$pid" 2>/dev/null || true
  local status=0
  wait "$pid" 2>/dev/null || status=$?
  local out=$dir/out.psv got=0 verdict=whole
  if [[ -f $out ]]; then
    got=$(stat -c %s "$out")
    if ((got > 0)); then
      if [[ $(tail -c 2 "$out" | od -An -c | tr -d ' ') != '\r\n' ]] ||
        ! cmp -s -n "$got" "$out" expected.psv; then
        verdict=cut
      fi
    fi
  fi
  local ended
  case $status in
    0) ended=finished ;;
    $((128 + $(signal_number "$first")))) ended="by $first" ;;
    $((128 + $(signal_number "$second")))) ended="by $second" ;;
    *) ended="status $status" ;;
  esac
  rm -rf "$dir"
  printf '%s:%s|%s|%s|%s|%s\n' "$first" "$second" "$ended" "$verdict" "$got" "$delay_us"
}

RANDOM=1
results=$work/results.txt
: >"$results"
for pair in "${pairs[@]}"; do
  first=${pair%%:*} second=${pair##*:}
  for ((i = 0; i < runs; ++i)); do
    # Anywhere in the pass, a little past its usual end included.
    delay_us=$(((RANDOM * 32768 + RANDOM) % (pass_us * 105 / 100 + 1)))
    gap_us=$(((RANDOM % (gap_ms + 1)) * 1000))
    ((i % 4 != 0)) || gap_us=0  # both at once, as a terminal and a forwarding parent send them
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    # The shell's notices of runs killed by their signals go nowhere.
    one_run "$first" "$second" "$i" "$delay_us" "$gap_us" >>"$results" 2>/dev/null &
  done
done
wait

# Waits, on the spot, until `us` microseconds have passed since `since` ($EPOCHREALTIME):
# finer than a sleep, which takes about a millisecond to start.
spin_until() {
  local since=${1/./} us=$2
  while ((${EPOCHREALTIME/./} - since < us)); do :; done
}

# Bytes in the pipe of descriptor 3 not read yet.
unread() {
  python3 -c 'import fcntl, struct, termios
print(struct.unpack("i", fcntl.ioctl(3, termios.FIONREAD, b"\0" * 4))[0])'
}

# One run on the FIFO: everything sent is read and stamped, then the pair `gap_us` apart.
# Prints one line: the pair, the gap, how the run ended, whether it kept every record and the
# report.
fifo_run() {
  local first=$1 second=$2 gap_us=$3 index=$4
  local dir=runs/fifo-$first-$second-$gap_us-$index
  mkdir "$dir"
  mkfifo "$dir/feed.psv"
  cd "$dir"
  exec 3<>feed.psv
  "${run_program[@]}" -w "$wban" -o out.psv feed.psv >/dev/null 2>run.log 3<&- &
  local pid=$!
  # A run that the pair does not end waits for the FIFO for ever.
  (sleep 30 && kill -KILL "$pid") 2>/dev/null &
  local watchdog=$!
  cat ../../fifo_in.psv >&3
  local tries=0
  until [[ $(unread) == 0 ]] || ((++tries > 500)); do sleep 0.01; done
  # Time to stamp what the last read brought.
  sleep 0.2
  local start=$EPOCHREALTIME
  kill -s "$first" "$pid" 2>/dev/null || true
  ((gap_us == 0)) || spin_until "$start" "$gap_us"
  kill -s "$second" "$pid" 2>/dev/null || true
  local status=0
  wait "$pid" 2>/dev/null || status=$?
  kill "$watchdog" 2>/dev/null || true
  exec 3>&-
  local by="" ended kept=kept
  case $status in
    $((128 + $(signal_number "$first")))) by=$first ended="by $first" ;;
    $((128 + $(signal_number "$second")))) by=$second ended="by $second" ;;
    *) ended="status $status" ;;
  esac
  cmp -s out.psv ../../fifo_expected.psv || kept=lost
  local event=""
  case $by in
    INT) event=control-C ;;
    QUIT) event=control-BREAK ;;
    HUP) event=window-CLOSE ;;
  esac
  if [[ -n $event ]] && ! grep -q "^forrtl: error (200): program aborting due to $event event" run.log; then
    kept=lost
  fi
  cd ../..
  rm -rf "$dir"
  printf '%s:%s|%s|%s|%s\n' "$first" "$second" "$gap_us" "$ended" "$kept"
}

head -n "$fifo_lines" in.psv >fifo_in.psv
"$program" -w "$wban" -o fifo_expected.psv fifo_in.psv >/dev/null
say "the FIFO: $(stat -c %s fifo_in.psv) bytes in, gaps ${fifo_gaps_us[*]} us; $runs runs of each pair at each gap"
fifo_results=$work/fifo_results.txt
: >"$fifo_results"
for pair in "${pairs[@]}"; do
  first=${pair%%:*} second=${pair##*:}
  for gap_us in "${fifo_gaps_us[@]}"; do
    for ((i = 0; i < runs; ++i)); do
      while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
      fifo_run "$first" "$second" "$gap_us" "$i" >>"$fifo_results" 2>/dev/null &
    done
  done
done
wait

failed=0
for pair in "${pairs[@]}"; do
  awk -F'|' -v pair="$pair" -v total="$expected_size" '
    $1 == pair {
      runs++; ended[$2]++; verdict[$3]++; share += $4 / total
    }
    END {
      how = ""
      for (e in ended) how = how sprintf("%s%s %d", how == "" ? "" : ", ", e, ended[e])
      printf "%-10s %4d runs: %4d whole-record prefixes, %4d cut; %s; %.0f%% of the output written on average\n",
             pair, runs, verdict["whole"], verdict["cut"], how, runs ? 100 * share / runs : 0
    }' "$results"
done
for pair in "${pairs[@]}"; do
  for gap_us in "${fifo_gaps_us[@]}"; do
    awk -F'|' -v pair="$pair" -v gap="$gap_us" '
      $1 == pair && $2 == gap {
        runs++; ended[$3]++; kept[$4]++
      }
      END {
        how = ""
        for (e in ended) how = how sprintf("%s%s %d", how == "" ? "" : ", ", e, ended[e])
        printf "FIFO %-10s %5.1f ms apart %4d runs: %4d kept every record and the report, %4d lost; %s\n",
               pair, gap / 1000, runs, kept["kept"], kept["lost"], how
      }' "$fifo_results"
  done
done
if grep -q '|cut|' "$results" || grep -q '|status ' "$results"; then failed=1; fi
if grep -q '|lost$' "$fifo_results" || grep -q '|status ' "$fifo_results"; then failed=1; fi
exit "$failed"
