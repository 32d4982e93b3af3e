#!/usr/bin/env bash
# compare.sh: the whole program against cat, a buffered C loop (c_loop.c) and mawk
# (stamp.awk), all doing the same transform on GHCNh station files of 10 MB, 100 MB and 1 GB
# from make_station_file.py in the archive's current layout (1.1.0), and once more at the
# largest size in the 1.0.1 per-station layout that users still have, with the page cache
# warm and the output going to a real file.
# Prints the medians, the ratio to cat, the throughput and the peak memory (maximum resident
# set), then the peak memory of wbanstamp on a 2 GB sparse file without a line feed. Writes bench/throughput.dat
# and renders bench/throughput.png.
#
# Before the sizes, the cost of a run itself (most of the archive's station files are small):
# N runs on a file of two records, each tool's runs in blocks interleaved with the C loop's and
# /bin/true's, wall and processor time a run; and, where valgrind is there, the instructions
# a record of wbanstamp and the C loop (callgrind: a 10 MB run less a 10-record run).
#
# Then the microbenchmarks (textio_bench) built with the release flags: median and fastest of
# 5 repetitions.
#
# Usage: bench/compare.sh [SIZE...]   sizes as make_station_file.py takes them (10MB, 1GiB);
#                                     default 10MB 100MB 1GB; the last one is also run on 1.0.1
# Environment: RUNS=N runs per tool and size (default: 15, 7 and 5 from small to large),
#              FILE_RUNS=N runs per tool on the file of two records (default 400),
#              WORK_DIR=DIR for the data (default: a fresh directory under ${TMPDIR:-/tmp}).
set -euo pipefail
[[ -n ${EPOCHREALTIME:-} ]] || { echo "compare.sh needs bash 5 or later" >&2; exit 1; }

repo=$(cd "$(dirname "$0")/.." && pwd)
bench=$repo/bench
generator=$bench/make_station_file.py
sizes=("$@")
((${#sizes[@]})) || sizes=(10MB 100MB 1GB)
wban=14739
seed=1

say() { printf '%s\n' "$*" >&2; }

# The tools this script runs, installed when missing (the machine may be new): the packages
# of scripts/debian-packages for the build and the benchmarks.
need_packages() { "$repo/scripts/install-deps" build bench; }

# Bytes of a size in make_station_file.py's units: 10MB is 10^6 bytes times ten, 1GiB 2^30.
size_bytes() {
  python3 - "$1" <<'EOF'
import re, sys
units = {"": 1, "b": 1, "k": 1 << 10, "m": 1 << 20, "g": 1 << 30, "kb": 10**3, "mb": 10**6,
         "gb": 10**9, "kib": 1 << 10, "mib": 1 << 20, "gib": 1 << 30}
m = re.fullmatch(r"(\d+(?:\.\d+)?)([A-Za-z]*)", sys.argv[1])
print(int(float(m.group(1)) * units[m.group(2).lower()]))
EOF
}

free_bytes() { df -Pk "$1" | awk 'NR == 2 { printf "%.0f\n", $4 * 1024 }'; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

runs_for() {
  if [[ -n ${RUNS:-} ]]; then echo "$RUNS"
  elif (($1 <= 20000000)); then echo 15
  elif (($1 <= 200000000)); then echo 7
  else echo 5
  fi
}

# Runs one tool once: its output file removed first, wall time by the shell's clock, peak
# memory by /usr/bin/time. Prints "seconds kib".
run_once() {
  local tool=$1 in=$2 out=$3 mem=$work/mem.txt start end
  rm -f "$out"
  # The file that the tool's creation probe would have made: ext4 writes back a file that was
  # truncated and rewritten when it is closed, and the tool's "replace" open truncates.
  [[ $tool == c_loop_replace ]] && : >"$out"
  sync
  start=$EPOCHREALTIME
  case $tool in
    wbanstamp)
      printf '%s\n%s\n%s\n' "$in" "$out" "$wban" |
        /usr/bin/time -f %M -o "$mem" "$program" >/dev/null ;;
    cat) /usr/bin/time -f %M -o "$mem" cat "$in" >"$out" ;;
    c_loop) /usr/bin/time -f %M -o "$mem" "$c_loop" "$in" "$out" "$wban" ;;
    c_loop_8k) /usr/bin/time -f %M -o "$mem" "$c_loop" "$in" "$out" "$wban" 8192 ;;
    c_loop_replace) /usr/bin/time -f %M -o "$mem" "$c_loop" "$in" "$out" "$wban" ;;
    c_loop_field) /usr/bin/time -f %M -o "$mem" "$c_loop" "$in" "$out" "$wban" 131072 field ;;
    mawk) /usr/bin/time -f %M -o "$mem" mawk -v wban="$wban" -f "$bench/stamp.awk" "$in" >"$out" ;;
  esac
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" -v m="$(tail -n 1 "$mem")" 'BEGIN { printf "%.4f %d\n", e - s, m }'
}

need_packages

say "building the release preset"
(cd "$repo" && cmake --workflow --preset release) >/dev/null
program=$repo/build/release/bin/wbanstamp

if [[ -n ${WORK_DIR:-} ]]; then
  work=$WORK_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/wbanstamp-compare.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
c_loop=$work/c_loop
cc -O2 -o "$c_loop" "$bench/c_loop.c"

# c_loop_8k is the C loop reading at most 8 KiB at a time, as a record layer reading a file
# through a buffer of 8192 bytes would: the floor that this read size sets, and the reason the
# tool reads a named file in reads of 128 KiB. c_loop_replace is the C loop writing into an
# output file that exists already, empty, as the tool's does. c_loop_field is the C loop as
# the tool's design has it: reads of at most 128 KiB, each record copied into a field of
# 10000 characters before it is stamped.
tools=(wbanstamp cat c_loop c_loop_8k c_loop_replace c_loop_field mawk)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
dat=$bench/throughput.dat
table=$work/table.txt
{
  echo "# Throughput in MB/s (10^6 bytes per second), median of several runs; written by compare.sh"
  echo "size_MB ${tools[*]}"
} >"$dat"
: >"$table"

# One run on a small file: start-up and end, which a pass over the archive pays 38,870 times.
# wbanstamp takes its answers from a file, so that no process feeds it; every tool writes its
# output to the same disk, into a file that exists from the run before.
per_file_row() {
  local runs=${FILE_RUNS:-400} block=20 tiny=$work/tiny.psv answers=$work/answers.txt
  python3 "$generator" --records 2 --seed "$seed" "$tiny"
  printf '%s\n%s\n%s\n' "$tiny" "$work/tiny.out" "$wban" >"$answers"
  local file_tools=(wbanstamp c_loop true) tool k i
  declare -A wall=() cpu=()
  say "timing a run on a file of two records, $runs runs each"
  # Children's processor time, by the shell's own `times`: a subshell would not see them.
  seconds_in() {
    awk 'NR == 2 { n = split($0, t, " "); s = 0
                   for (i = 1; i <= n; i++) { split(t[i], ms, "m"); sub("s", "", ms[2]); s += ms[1] * 60 + ms[2] }
                   print s }' "$1"
  }
  for ((k = -1; k < runs / block; k++)); do
    mapfile -t order < <(printf '%s\n' "${file_tools[@]}" |
      awk -v s="$((seed * 1000 + k + 1))" 'BEGIN { srand(s) } { print rand() "\t" $0 }' |
      sort -g | cut -f2)
    for tool in "${order[@]}"; do
      local s0 e0
      times >"$work/times0.txt"
      s0=$EPOCHREALTIME
      for ((i = 0; i < block; i++)); do
        case $tool in
          wbanstamp) "$program" <"$answers" >/dev/null ;;
          c_loop) "$c_loop" "$tiny" "$work/tiny.out" "$wban" ;;
          true) /bin/true ;;
        esac
      done
      e0=$EPOCHREALTIME
      times >"$work/times1.txt"
      ((k >= 0)) || continue
      wall[$tool]=$(awk -v a="${wall[$tool]:-0}" -v s="$s0" -v e="$e0" 'BEGIN { print a + e - s }')
      cpu[$tool]=$(awk -v a="${cpu[$tool]:-0}" -v s="$(seconds_in "$work/times0.txt")" \
        -v e="$(seconds_in "$work/times1.txt")" 'BEGIN { print a + e - s }')
    done
  done
  local n=$((runs / block * block))
  per_file_table=$work/per_file.txt
  {
    echo "| a run on a file of two records | wall ms | processor ms | wall − C loop ms | processor − C loop ms |"
    echo "|---|---:|---:|---:|---:|"
    for tool in "${file_tools[@]}"; do
      awk -v t="$tool" -v w="${wall[$tool]}" -v c="${cpu[$tool]}" -v cw="${wall[c_loop]}" \
        -v cc="${cpu[c_loop]}" -v n="$n" 'BEGIN {
          printf "| %s | %.3f | %.3f | %+.3f | %+.3f |\n", t, w * 1000 / n, c * 1000 / n,
                 (w - cw) * 1000 / n, (c - cc) * 1000 / n }'
    done
  } >"$per_file_table"
  rm -f "$tiny" "$work/tiny.out" "$answers"
}

# Instructions a record (callgrind): a 10 MB run less a 10-record run, divided by the
# difference in records; exact from one run to the next.
instructions_per_record() {
  command -v valgrind >/dev/null || return 0
  local big=$work/ipr_big.psv small=$work/ipr_small.psv tool
  say "counting instructions a record (callgrind, 10 MB, layout 1.1.0)"
  python3 "$generator" --size 10MB --seed "$seed" "$big"
  python3 "$generator" --records 10 --seed "$seed" "$small"
  count() {
    local in=$2
    case $1 in
      wbanstamp)
        printf '%s\n%s\n%s\n' "$in" "$work/ipr.out" "$wban" |
          valgrind --tool=callgrind --callgrind-out-file=/dev/null "$program" 2>&1 >/dev/null ;;
      c_loop)
        valgrind --tool=callgrind --callgrind-out-file=/dev/null "$c_loop" "$in" "$work/ipr.out" \
          "$wban" 2>&1 >/dev/null ;;
    esac | awk '/refs:/ { gsub(",", "", $NF); print $NF }'
  }
  ipr_line="Instructions a record (callgrind, 10 MB less 10 records, layout 1.1.0):"
  for tool in wbanstamp c_loop; do
    ipr_line+=" $tool $(awk -v a="$(count "$tool" "$big")" -v b="$(count "$tool" "$small")" \
      -v ra="$(wc -l <"$big")" -v rb="$(wc -l <"$small")" 'BEGIN { printf "%.1f", (a - b) / (ra - rb) }'),"
  done
  ipr_line=${ipr_line%,}
  rm -f "$big" "$small" "$work/ipr.out"
}

per_file_row
instructions_per_record

# Each size on the 1.1.0 layout, then the largest on 1.0.1.
cases=()
for size in "${sizes[@]}"; do cases+=("1.1.0 $size"); done
cases+=("1.0.1 ${sizes[-1]}")

for case in "${cases[@]}"; do
  read -r layout size <<<"$case"
  want=$(size_bytes "$size")
  # The input, one output at a time, and room to spare.
  if (($(free_bytes "$work") < want * 5 / 2 + 100000000)); then
    say "skipping $size: not enough free disk in $work"
    continue
  fi
  in=$work/GHCNh_USW00014739_por.psv
  out=$work/out.psv
  say "generating $size, layout $layout"
  python3 "$generator" --layout "$layout" --size "$size" --seed "$seed" "$in"
  bytes=$(stat -c %s "$in")
  records=$(wc -l <"$in")
  cat "$in" >/dev/null  # page cache warm

  declare -A sum=()
  # The three transforms must agree byte for byte before their times mean anything.
  for tool in wbanstamp c_loop mawk; do
    run_once "$tool" "$in" "$out" >/dev/null
    sum[$tool]=$(md5sum <"$out" | cut -d' ' -f1)
  done
  if [[ ${sum[wbanstamp]} != "${sum[c_loop]}" || ${sum[wbanstamp]} != "${sum[mawk]}" ]]; then
    say "outputs differ at $size ($layout): wbanstamp ${sum[wbanstamp]} c_loop ${sum[c_loop]} mawk ${sum[mawk]}"
    exit 1
  fi

  runs=$(runs_for "$bytes")
  say "timing $size, layout $layout ($bytes bytes, $records records), $runs runs each"
  declare -A times=() mems=()
  # Each round runs the tools in an order of its own (shuffled, the same for the same seed):
  # the run after one whose output was written back to disk (mawk's, the slowest) pays for
  # deleting it (freeing and discarding its blocks), and that cost must not fall on the same
  # tool every round. A rotation of one order would not do: each tool would keep the same
  # neighbour. The first round is not counted: while the disk still writes back the new input
  # and the outputs of the checks, every run of it takes up to three times as long.
  for ((i = -1; i < runs; i++)); do
    mapfile -t order < <(printf '%s\n' "${tools[@]}" |
      awk -v s="$((seed * 1000 + i + 1))" 'BEGIN { srand(s) } { print rand() "\t" $0 }' |
      sort -g | cut -f2)
    for tool in "${order[@]}"; do
      read -r t m < <(run_once "$tool" "$in" "$out")
      ((i >= 0)) || continue
      times[$tool]+="$t "
      mems[$tool]+="$m "
    done
  done
  declare -A med=() peak=()
  for tool in "${tools[@]}"; do
    med[$tool]=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
    peak[$tool]=$(tr ' ' '\n' <<<"${mems[$tool]}" | grep . | sort -n | tail -n 1)
  done
  line="$(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1e6 }')"
  for tool in "${tools[@]}"; do
    awk -v size="$size" -v layout="$layout" -v tool="$tool" -v t="${med[$tool]}" \
      -v cat="${med[cat]}" -v c="${med[c_loop]}" -v b="$bytes" -v m="${peak[$tool]}" 'BEGIN {
        printf "| %s | %s | %s | %.3f | %.2f | %.2f | %.0f | %.0f |\n",
               size, layout, tool, t, t / cat, t / c, b / t / 1e6, m }' >>"$table"
    line+=" $(awk -v b="$bytes" -v t="${med[$tool]}" 'BEGIN { printf "%.1f", b / t / 1e6 }')"
  done
  rm -f "$in" "$out"
  # The plot and the goals are of the current layout; the 1.0.1 run is in the table.
  [[ $layout == 1.1.0 ]] || continue
  echo "$line" >>"$dat"
  # For the summary: the last size measured is the largest.
  goal_size=$size
  goal_c=$(awk -v a="${med[wbanstamp]}" -v b="${med[c_loop]}" 'BEGIN { printf "%.2f", a / b }')
  goal_cat=$(awk -v a="${med[wbanstamp]}" -v b="${med[cat]}" 'BEGIN { printf "%.2f", a / b }')
  goal_mawk=$(awk -v a="${med[mawk]}" -v b="${med[wbanstamp]}" 'BEGIN { printf "%.2f", a / b }')
  rates+="$(awk -v b="$bytes" -v t="${med[wbanstamp]}" 'BEGIN { printf "%.0f", b / t / 1e6 }') "
  peaks+="${peak[wbanstamp]} "
done

# Memory on a record that never ends: a 2 GB sparse file without a line feed.
sparse=$work/nolf.psv
truncate -s 2G "$sparse"
rm -f "$work/nolf.out"
start=$EPOCHREALTIME
set +e
printf '%s\n%s\n%s\n' "$sparse" "$work/nolf.out" "$wban" |
  /usr/bin/time -f %M -o "$work/mem.txt" "$program" >"$work/nolf.stdout" 2>"$work/nolf.stderr"
status=$?
set -e
end=$EPOCHREALTIME
sparse_kib=$(tail -n 1 "$work/mem.txt")
sparse_s=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')
sparse_msg=$(grep -a -e 'Error reading' -e 'Processing done' "$work/nolf.stdout" | tr -s ' ' | tr -d '\r' | paste -sd ';' -)
rm -f "$sparse" "$work/nolf.out"

echo
echo "| size | layout | tool | median s | × cat | × C loop | MB/s | peak RSS KiB |"
echo "|---|---|---|---:|---:|---:|---:|---:|"
cat "$table"
echo
cat "$per_file_table"
[[ -z ${ipr_line:-} ]] || { echo; echo "$ipr_line"; }
echo
echo "2 GB sparse file without a line feed: wbanstamp peak RSS $sparse_kib KiB, $sparse_s s," \
  "exit status $status, \"$sparse_msg\""
echo
if [[ -n ${goal_size:-} ]]; then
  echo "Goals at $goal_size (layout 1.1.0): wbanstamp is ${goal_c}× the buffered C loop (goal ≤ 1.15) and" \
    "${goal_cat}× cat (about ≤ 1.5); mawk takes ${goal_mawk}× as long (goal ≥ 5)."
  echo "Throughput of wbanstamp by size: ${rates% } MB/s (goal: the same within noise)."
  echo "Peak RSS of wbanstamp: ${peaks% } KiB, and $sparse_kib KiB on the sparse file (goal < 4096)."
fi
echo
echo "Load average before and after the runs: $load_before; $(cut -d' ' -f1-3 /proc/loadavg)" \
  "(other work on the machine shows in the times)."
echo "Machine: $(nproc) × $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
  "$(uname -sr), $(cc --version | head -n 1)"

gnuplot <<EOF
set terminal pngcairo size 900,560 font ",11" noenhanced
set output "$bench/throughput.png"
set title "Throughput on generated GHCNh station files, layout 1.1.0 (page cache warm, output to a file)"
set xlabel "input size (MB)"
set ylabel "MB/s (median)"
set logscale x
set yrange [0:*]
set key outside right top
set grid
set linetype 1 lc rgb "#d62728"
set linetype 2 lc rgb "#222222"
set linetype 3 lc rgb "#1f77b4"
set linetype 4 lc rgb "#17becf"
set linetype 5 lc rgb "#9467bd"
set linetype 6 lc rgb "#2ca02c"
set linetype 7 lc rgb "#ff7f0e"
plot for [i=2:${#tools[@]}+1] "$dat" using 1:i with linespoints lt (i - 1) lw 2 pt 7 title columnheader(i)
EOF
say "wrote $dat and $bench/throughput.png"

# The microbenchmarks with the release flags (the dev preset builds them with assertions).
micro=$repo/build/bench-release
say "building textio_bench with the release flags in $micro"
cmake -S "$repo" -B "$micro" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DWBANSTAMP_BENCHMARKS=ON \
  -DWBANSTAMP_TESTS=OFF >/dev/null
cmake --build "$micro" --target textio_bench -j "$(nproc)" >/dev/null
echo
echo "Microbenchmarks (median and fastest of 5 repetitions):"
"$micro/bin/textio_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  2>/dev/null | grep -e '_median' -e '_min' -e '^Benchmark'
