#!/usr/bin/env bash
# The gedframes benchmark, in one command:
#
#   bench/run.sh            10 MB and 100 MB inputs
#   bench/run.sh --1g       also 1 GB (needs about 9 GB of free disk for a while)
#   bench/run.sh --smoke    one quick pass on a tiny input, to keep this script working
#   bench/run.sh --soak     afterwards the large-file soak, bench/soak.sh (10 MiB and 1 GiB)
#
# Then the largest of these inputs below 1 GB, and a file of `1` lines after one record
# (20 MB), once on all processors and once on one (`taskset -c 0`, where the
# program starts no worker thread), alternating, side by side.
#
# It builds gedframes and the input generator (Release, in its own build
# folder), generates the inputs (or reuses them), warms the page cache, and
# for each size runs gedframes and the I/O floor side by side, alternating,
# several times. The floor is what reading the input and writing the output
# cost at the least: `cat in.ged > /dev/null` plus `dd bs=1M conv=fsync` of as
# many bytes as gedframes wrote, to a file in the same folder as the pages.
# The floor syncs because gedframes does: it flushes every page to the disk
# (fsync) before it renames the pages into place, so its run ends only when
# the pages are on the disk, and a floor that left its bytes in the page cache
# would compare a durable write with one that is not. The same `dd` without
# `conv=fsync` is timed too and shown as "floor without sync", for reference
# (and for comparison with figures taken before the pages were synced).
# Before every timed run the previous pages are removed and the disk is
# synced, for all three.
# It prints the medians as a table, and the instructions per input line from
# callgrind (or `perf stat` where that counts instructions), a figure that
# machine noise does not move.
#
# Options:
#   --runs N          timed runs of each kind per size (default 7, smoke 1)
#   --build-dir DIR   where to build (default: build-bench in the repository)
#   --work-dir DIR    inputs and scratch pages (default: $TMPDIR/gedframes-bench,
#                     /tmp/gedframes-bench without TMPDIR)
#   --seed N          generator seed (default 1)
#   --charset SET     character set of the inputs: utf-8 (default), utf-16le,
#                     utf-16be or ansel (gedgen --charset)
#   --one-record MB   size of the one-record input (default 20, smoke 0.2)
#   --keep            keep the 1 GB input afterwards (it is removed by default)
#   --no-count        skip the instruction count
#   --site            also `gedframes --site` on the largest input below 1 GB,
#                     living persons private and shown, alternating with the
#                     five pages of the same input: the medians, their ratio
#                     and the peak RSS
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
runs=""
build="$repo/build-bench"
work="${TMPDIR:-/tmp}/gedframes-bench"
seed=1
charset=utf-8
smoke=0
big=0
keep=0
count=1
soak=0
site=0
one_record_mb=""

while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --1g) big=1 ;;
    --runs) runs="$2"; shift ;;
    --build-dir) build="$2"; shift ;;
    --work-dir) work="$2"; shift ;;
    --seed) seed="$2"; shift ;;
    --charset) charset="$2"; shift ;;
    --keep) keep=1 ;;
    --no-count) count=0 ;;
    --soak) soak=1 ;;
    --site) site=1 ;;
    --one-record) one_record_mb="$2"; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

if [ "$smoke" = 1 ]; then
  sizes=(200K)
  runs="${runs:-1}"
  one_record_mb="${one_record_mb:-0.2}"
else
  sizes=(10M 100M)
  [ "$big" = 1 ] && sizes+=(1000M)
  runs="${runs:-7}"
  one_record_mb="${one_record_mb:-20}"
fi

for tool in /usr/bin/time cmake dd taskset; do
  if ! command -v "$tool" >/dev/null; then
    echo "run.sh: $tool is missing (Debian: apt-get install time cmake coreutils util-linux)" >&2
    exit 1
  fi
done

# --- build -------------------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target gedframes gedgen -j"$(nproc)" >/dev/null
build="$(cd "$build" && pwd)"  # the runs start in the scratch folder
gedframes="$build/gedframes"
gedgen="$build/gedgen"

mkdir -p "$work"
work="$(cd "$work" && pwd)"
out="$work/pages"
mkdir -p "$out"

if [ "$smoke" = 1 ]; then
  # The generator gives the same bytes for the same arguments.
  "$gedgen" --seed "$seed" --size 50K -o "$work/same-1.ged"
  "$gedgen" --seed "$seed" --size 50K > "$work/same-2.ged"
  if ! cmp -s "$work/same-1.ged" "$work/same-2.ged"; then
    echo "run.sh: gedgen gave different files for the same arguments" >&2
    exit 1
  fi
  rm -f "$work/same-1.ged" "$work/same-2.ged"
fi

# --- helpers -----------------------------------------------------------------
now_us() { local t=$EPOCHREALTIME; echo $((10#${t/./})); }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
clear_pages() { rm -f "$out"/*; sync; }

# Makes (or reuses) the input of one size; prints its path.
input_for() {
  local size="$1" file="$work/in-$1-seed$seed.ged"
  [ "$charset" = utf-8 ] || file="$work/in-$1-seed$seed-$charset.ged"
  local stamp
  stamp="$(cksum < "$repo/bench/gedgen.cpp") $size $seed $charset"
  if [ ! -f "$file" ] || [ "$(cat "$file.stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -f "$file" "$file.stamp"
    "$gedgen" --seed "$seed" --size "$size" --charset "$charset" -o "$file"
    echo "$stamp" > "$file.stamp"
  fi
  echo "$file"
}

# One timed gedframes run in $out, started through the command that follows
# the answers, if any (taskset -c 0); sets run_us and run_kb.
time_gedframes() {
  local answers="$1" t0 t1
  shift
  clear_pages
  t0=$(now_us)
  (cd "$out" && exec /usr/bin/time -f %M -o "$work/rss" "$@" "$gedframes" < "$answers" > "$work/console")
  t1=$(now_us)
  run_us=$((t1 - t0))
  run_kb=$(tail -n 1 "$work/rss")
}

# One timed floor run, its bytes synced to the disk (conv=fsync) or not
# (nosync); sets floor_us.
time_floor() {
  local input="$1" bytes="$2" sync="${3:-fsync}" t0 t1
  local -a conv=(conv=fsync)
  [ "$sync" = nosync ] && conv=()
  clear_pages
  t0=$(now_us)
  cat "$input" > /dev/null
  dd if=/dev/zero of="$out/floor.out" bs=1M count="$bytes" iflag=count_bytes "${conv[@]}" status=none
  t1=$(now_us)
  floor_us=$((t1 - t0))
}

# Prints the value of an arithmetic expression with the given decimals.
fmt() { awk "BEGIN { printf \"%.${2:-2}f\", $1 }"; }

# --- measurements ------------------------------------------------------------
declare -a rows=()
declare -a rss_all=()
ten_mb_input=""
ten_mb_answers=""
echo "gedframes benchmark: $(git -C "$repo" describe --always --dirty 2>/dev/null || echo '?'), $runs runs per size, $charset inputs, work folder $work"
echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || echo '?'), $(uname -r)"

for size in "${sizes[@]}"; do
  input="$(input_for "$size")"
  answers="$work/answers-$size"
  printf '%s\nBNCH\n' "$input" > "$answers"
  in_bytes=$(stat -c %s "$input")
  lines=$(wc -l < "$input")
  cat "$input" > /dev/null
  cat "$input" > /dev/null

  # One untimed run: checks that the run works and tells the output size.
  clear_pages
  if ! (cd "$out" && "$gedframes" < "$answers" > "$work/console"); then
    echo "run.sh: gedframes failed on $input:" >&2
    cat "$work/console" >&2
    exit 1
  fi
  for page in per huw nam mai exp; do
    if [ ! -s "$out/BNCH_$page.htm" ]; then
      echo "run.sh: gedframes wrote no page BNCH_$page.htm" >&2
      exit 1
    fi
  done
  out_bytes=$(cat "$out"/BNCH_*.htm | wc -c)

  : > "$work/t-ged"; : > "$work/t-floor"; : > "$work/t-nosync"; : > "$work/t-rss"
  for ((r = 1; r <= runs; r++)); do
    time_gedframes "$answers"
    echo "$run_us" >> "$work/t-ged"
    echo "$run_kb" >> "$work/t-rss"
    time_floor "$input" "$out_bytes"
    echo "$floor_us" >> "$work/t-floor"
    time_floor "$input" "$out_bytes" nosync
    echo "$floor_us" >> "$work/t-nosync"
  done
  clear_pages

  ged_s=$(median < "$work/t-ged" | awk '{ print $1 / 1e6 }')
  floor_s=$(median < "$work/t-floor" | awk '{ print $1 / 1e6 }')
  nosync_s=$(median < "$work/t-nosync" | awk '{ print $1 / 1e6 }')
  rss_kb=$(sort -g "$work/t-rss" | tail -n 1)
  rss_all+=("$rss_kb")
  ratio=$(awk -v a="$ged_s" -v b="$floor_s" 'BEGIN { print a / b }')
  in_mbs=$(awk -v b="$in_bytes" -v s="$ged_s" 'BEGIN { print b / 1e6 / s }')
  out_mbs=$(awk -v b="$out_bytes" -v s="$ged_s" 'BEGIN { print b / 1e6 / s }')
  rows+=("| $(fmt "$in_bytes/1e6" 1) | $lines | $(fmt "$out_bytes/1e6" 1) | $(fmt "$ged_s" 3) | $(fmt "$floor_s" 3) | $(fmt "$ratio" 2) | $(fmt "$nosync_s" 3) | $(fmt "$in_mbs" 0) | $(fmt "$out_mbs" 0) | $(fmt "$rss_kb/1024" 2) |")
  echo "  $size: gedframes $(tr '\n' ' ' < "$work/t-ged")us; floor $(tr '\n' ' ' < "$work/t-floor")us;" \
       "floor without sync $(tr '\n' ' ' < "$work/t-nosync")us"

  if [ "$size" != 1000M ]; then
    last_answers="$answers"
    last_size="$size"
  fi
  if [ -z "$ten_mb_input" ]; then
    ten_mb_input="$input"
    ten_mb_answers="$answers"
    ten_mb_lines="$lines"
  fi
  if [ "$size" = 1000M ] && [ "$keep" = 0 ]; then
    rm -f "$input" "$input.stamp"
  fi
done

echo
echo "Medians of $runs runs; MB = 10^6 bytes; floor = cat input + dd bs=1M conv=fsync of the output bytes"
echo "(gedframes syncs its pages too); ratio = gedframes / floor; floor without sync = the same dd without conv=fsync."
echo
echo "| input MB | input lines | output MB | gedframes s | floor s | ratio | floor without sync s | input MB/s | output MB/s | peak RSS MiB |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for row in "${rows[@]}"; do echo "$row"; done
echo
lo=$(printf '%s\n' "${rss_all[@]}" | sort -g | head -n 1)
hi=$(printf '%s\n' "${rss_all[@]}" | sort -g | tail -n 1)
echo "Peak RSS from $(fmt "$lo/1024" 2) to $(fmt "$hi/1024" 2) MiB across the sizes ($(awk -v a="$hi" -v b="$lo" 'BEGIN { printf "%+.1f", (a / b - 1) * 100 }') %)."

# --- one processor, and one record over the whole input -----------------------
# The median of each, and how much longer the run on all processors takes.
declare -a cpu_rows=()
compare_processors() {  # compare_processors LABEL ANSWERS
  : > "$work/t-all"; : > "$work/t-one"
  for ((r = 1; r <= runs; r++)); do
    time_gedframes "$2"
    echo "$run_us" >> "$work/t-all"
    time_gedframes "$2" taskset -c 0
    echo "$run_us" >> "$work/t-one"
  done
  clear_pages
  local all one
  all=$(median < "$work/t-all" | awk '{ print $1 / 1e6 }')
  one=$(median < "$work/t-one" | awk '{ print $1 / 1e6 }')
  cpu_rows+=("| $1 | $(fmt "$all" 3) | $(fmt "$one" 3) | $(awk -v a="$all" -v b="$one" 'BEGIN { printf "%+.1f", (a / b - 1) * 100 }') |")
  echo "  $1: all processors $(tr '\n' ' ' < "$work/t-all")us; one $(tr '\n' ' ' < "$work/t-one")us"
}

one_record="$work/one-record-${one_record_mb}MB.ged"
if [ ! -f "$one_record" ]; then
  lines_of_one=$(awk -v mb="$one_record_mb" 'BEGIN { printf "%d", mb * 1e6 / 2 }')
  { printf '0 HEAD\n0 @I1@ INDI\n'; yes 1 | head -n "$lines_of_one" || true; printf '0 TRLR\n'; } \
    > "$one_record"
fi
printf '%s\nBNCH\n' "$one_record" > "$work/answers-one-record"
cat "$one_record" > /dev/null
echo
compare_processors "$last_size input" "$last_answers"
compare_processors "one record, $one_record_mb MB of \`1\` lines" "$work/answers-one-record"
echo
echo "Medians of $runs runs of each, alternating; one processor = taskset -c 0."
echo
echo "| input | all processors s | one processor s | all against one, % |"
echo "|---|---:|---:|---:|"
for row in "${cpu_rows[@]}"; do echo "$row"; done
echo

# --- instructions per line -----------------------------------------------------
if [ "$count" = 1 ]; then
  instructions=""
  how=""
  if command -v valgrind >/dev/null; then
    clear_pages
    (cd "$out" && valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
        "$gedframes" < "$ten_mb_answers" > "$work/console" 2> "$work/callgrind.log")
    instructions=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/callgrind.log" | tail -n 1)
    how="valgrind --tool=callgrind"
  elif perf stat -x, -e instructions:u true 2>&1 | grep -q '^[0-9]'; then
    clear_pages
    instructions=$(cd "$out" && perf stat -x, -e instructions:u "$gedframes" < "$ten_mb_answers" \
        2>&1 > "$work/console" | awk -F, '/instructions/ { print $1 }')
    how="perf stat -e instructions:u"
  fi
  clear_pages
  if [ -n "$instructions" ]; then
    echo "Instructions per input line, all threads together: $(fmt "$instructions/$ten_mb_lines" 1)" \
         "($instructions instructions for $ten_mb_lines lines of $(basename "$ten_mb_input"), $how)."
    [ -f "$work/callgrind.out" ] && echo "Profile: callgrind_annotate $work/callgrind.out"
  else
    echo "Instructions per input line: not counted (neither valgrind nor a perf with an instruction counter)."
  fi
fi

# --- a site ----------------------------------------------------------------------
# `gedframes --site` (the command form, pages into the scratch folder) against
# the five pages of the same input, alternating.
if [ "$site" = 1 ]; then
  site_input=$(sed -n 1p "$last_answers")
  : > "$work/t-plain"; : > "$work/t-site"; : > "$work/t-site-show"; : > "$work/rss-site"
  time_command() {  # time_command ARGS...: sets run_us and run_kb
    local t0 t1
    clear_pages
    t0=$(now_us)
    (cd "$out" && /usr/bin/time -f %M -o "$work/rss" "$gedframes" -q "$@" "$site_input" BNCH)
    t1=$(now_us)
    run_us=$((t1 - t0))
    run_kb=$(tail -n 1 "$work/rss")
  }
  for ((r = 1; r <= runs; r++)); do
    time_command; echo "$run_us" >> "$work/t-plain"
    time_command --site; echo "$run_us" >> "$work/t-site"; echo "$run_kb" >> "$work/rss-site"
    time_command --site --living=show; echo "$run_us" >> "$work/t-site-show"
  done
  pages=$(ls "$out" | wc -l)
  clear_pages
  plain=$(median < "$work/t-plain" | awk '{ print $1 / 1e6 }')
  with=$(median < "$work/t-site" | awk '{ print $1 / 1e6 }')
  shown=$(median < "$work/t-site-show" | awk '{ print $1 / 1e6 }')
  rss=$(sort -n "$work/rss-site" | tail -n 1)
  echo
  echo "  site ($last_size input): five pages $(tr '\n' ' ' < "$work/t-plain")us; --site $(tr '\n' ' ' < "$work/t-site")us; --site --living=show $(tr '\n' ' ' < "$work/t-site-show")us"
  echo
  echo "| $last_size input | five pages s | --site s | ratio | --site --living=show s | ratio | pages of the site | peak RSS of --site MiB |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  echo "| medians of $runs | $(fmt "$plain" 3) | $(fmt "$with" 3) | $(fmt "$with/$plain") | $(fmt "$shown" 3) | $(fmt "$shown/$plain") | $pages | $(fmt "$rss/1024") |"
fi

# --- soak ----------------------------------------------------------------------
if [ "$soak" = 1 ]; then
  echo
  bash "$repo/bench/soak.sh" --build-dir "$build"
fi
