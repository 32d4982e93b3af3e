#!/usr/bin/env bash
# compare.sh: the whole program against cat, a buffered C loop (c_loop.c) and mawk
# (stamp.awk), all doing the same transform on GHCNh station files of 10 MB, 100 MB and 1 GB
# from make_station_file.py in the archive's current layout (1.1.0), and once more at the
# largest size in the 1.0.1 per-station layout that users still have, with the page cache
# warm and the output going to a real file.
# Prints the medians, the ratio to cat, the throughput and the peak memory (maximum resident
# set), then the peak memory of wbanstamp on a 2 GB sparse file without a line feed. Writes
# bench/throughput.dat and renders bench/throughput.png. hyperfine times the runs: it warms
# up, runs each command the number of times asked, subtracts the cost of the shell that starts
# it, and exports every time as JSON (kept in WORK_DIR when one is given).
#
# Before the sizes, the cost of a run itself (most of the archive's station files are small):
# N runs on a file of two records of wbanstamp, the C loop and /bin/true, each started without
# a shell, median wall time and mean processor time a run; and, where valgrind is there, the
# instructions a record of wbanstamp and the C loop (callgrind: a 10 MB run less a 10-record
# run).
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

runs_for() {
  if [[ -n ${RUNS:-} ]]; then echo "$RUNS"
  elif (($1 <= 20000000)); then echo 15
  elif (($1 <= 200000000)); then echo 7
  else echo 5
  fi
}

# The shell command of one tool's run on IN, writing OUT, as hyperfine times it.
command_of() {
  local tool=$1 in=$2 out=$3
  case $tool in
    wbanstamp) printf '%q -w %q -o %q -- %q >/dev/null' "$program" "$wban" "$out" "$in" ;;
    cat) printf 'cat %q >%q' "$in" "$out" ;;
    c_loop | c_loop_replace) printf '%q %q %q %q' "$c_loop" "$in" "$out" "$wban" ;;
    c_loop_8k) printf '%q %q %q %q 8192' "$c_loop" "$in" "$out" "$wban" ;;
    c_loop_field) printf '%q %q %q %q 131072 field' "$c_loop" "$in" "$out" "$wban" ;;
    mawk) printf 'mawk -v wban=%q -f %q %q >%q' "$wban" "$bench/stamp.awk" "$in" "$out" ;;
  esac
}

# What runs before each timed run of a tool, untimed: its output removed and the disk synced,
# so that no run pays for writing back or deleting the output of another. The C loop's
# replace variant finds an empty output, as the tool's creation probe leaves one (ext4 writes
# back a file that was truncated and rewritten when it is closed).
prepare_of() {
  local tool=$1 out=$2
  if [[ $tool == c_loop_replace ]]; then
    printf 'rm -f %q && : >%q && sync' "$out" "$out"
  else
    printf 'rm -f %q && sync' "$out"
  fi
}

# From hyperfine's JSON: a line a command, "NAME MEDIAN_S MEAN_PROCESSOR_S".
timings_of() {
  python3 - "$1" <<'EOF'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["command"], r["median"], r["user"] + r["system"])
EOF
}

# One untimed run of a tool, started by this shell itself, so that /usr/bin/time sees the
# tool's own peak memory and no shell's. Prints the peak in KiB.
peak_of() {
  local tool=$1 in=$2 out=$3 mem=$work/mem.txt
  rm -f "$out"
  [[ $tool == c_loop_replace ]] && : >"$out"
  case $tool in
    wbanstamp) /usr/bin/time -f %M -o "$mem" "$program" -w "$wban" -o "$out" -- "$in" >/dev/null ;;
    cat) /usr/bin/time -f %M -o "$mem" cat "$in" >"$out" ;;
    c_loop | c_loop_replace) /usr/bin/time -f %M -o "$mem" "$c_loop" "$in" "$out" "$wban" ;;
    c_loop_8k) /usr/bin/time -f %M -o "$mem" "$c_loop" "$in" "$out" "$wban" 8192 ;;
    c_loop_field) /usr/bin/time -f %M -o "$mem" "$c_loop" "$in" "$out" "$wban" 131072 field ;;
    mawk) /usr/bin/time -f %M -o "$mem" mawk -v wban="$wban" -f "$bench/stamp.awk" "$in" >"$out" ;;
  esac
  tail -n 1 "$mem"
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
# Every tool writes its output to the same disk, into a file that exists from the run before.
per_file_row() {
  local runs=${FILE_RUNS:-400} tiny=$work/tiny.psv json=$work/per_file.json
  python3 "$generator" --records 2 --seed "$seed" "$tiny"
  say "timing a run on a file of two records, $runs runs each"
  hyperfine -N --style none --warmup 20 --runs "$runs" --export-json "$json" \
    -n wbanstamp "$program -w $wban -o $work/tiny.out -- $tiny" \
    -n c_loop "$c_loop $tiny $work/tiny.out $wban" \
    -n true /bin/true >/dev/null
  per_file_table=$work/per_file.txt
  {
    echo "| a run on a file of two records | wall ms (median) | processor ms (mean) | wall − C loop ms | processor − C loop ms |"
    echo "|---|---:|---:|---:|---:|"
    timings_of "$json" | awk '{ name[NR] = $1; wall[$1] = $2; cpu[$1] = $3 }
      END { for (i = 1; i <= NR; i++) { t = name[i]
              printf "| %s | %.3f | %.3f | %+.3f | %+.3f |\n", t, wall[t] * 1000, cpu[t] * 1000,
                     (wall[t] - wall["c_loop"]) * 1000, (cpu[t] - cpu["c_loop"]) * 1000 } }'
  } >"$per_file_table"
  rm -f "$tiny" "$work/tiny.out"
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

  declare -A sum=() peak=() med=()
  # The three transforms must agree byte for byte before their times mean anything; each
  # tool's peak memory comes from a run of its own.
  for tool in "${tools[@]}"; do
    peak[$tool]=$(peak_of "$tool" "$in" "$out")
    sum[$tool]=$(md5sum <"$out" | cut -d' ' -f1)
  done
  if [[ ${sum[wbanstamp]} != "${sum[c_loop]}" || ${sum[wbanstamp]} != "${sum[mawk]}" ]]; then
    say "outputs differ at $size ($layout): wbanstamp ${sum[wbanstamp]} c_loop ${sum[c_loop]} mawk ${sum[mawk]}"
    exit 1
  fi

  runs=$(runs_for "$bytes")
  say "timing $size, layout $layout ($bytes bytes, $records records), $runs runs each"
  # One warm-up run each: while the disk still writes back the new input and the outputs of
  # the checks, a run takes up to three times as long.
  args=()
  for tool in "${tools[@]}"; do
    args+=(-n "$tool" --prepare "$(prepare_of "$tool" "$out")" "$(command_of "$tool" "$in" "$out")")
  done
  json=$work/times-$layout-$size.json
  hyperfine --style none --warmup 1 --runs "$runs" --export-json "$json" "${args[@]}" >/dev/null
  while read -r tool median _; do med[$tool]=$median; done < <(timings_of "$json")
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
set +e
/usr/bin/time -f '%e %M' -o "$work/mem.txt" "$program" -w "$wban" -o "$work/nolf.out" -- "$sparse" \
  >"$work/nolf.stdout" 2>"$work/nolf.stderr"
status=$?
set -e
read -r sparse_s sparse_kib < <(tail -n 1 "$work/mem.txt")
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
