#!/usr/bin/env bash
# The window's cost against DOSBox's on the same kind of work: this program in its demo loop, and
# DOSBox 0.74 running bench/dosbox/stars.asm (mode 0x13, 105 stars, a scroller band, a retrace wait
# each frame), alternating, each in an X server of its own (Xvfb). For each it prints the CPU of the
# process and of its X server (as shares of one core), peak memory and context switches; for this
# program the frame intervals (mean, p99, from the trace), for DOSBox the intervals between its
# screen updates (strace of its writes to the X server, after the CPU is measured). Then the ratios,
# from the medians of the rounds. The machines are shared and noisy: only the ratios hold.
#
#   bench/window_vs_dosbox.sh [DIST_DIR] [SECONDS] [ROUNDS]
#
# DIST_DIR defaults to build/dist, SECONDS measured of each run to 20, ROUNDS to 3.
# BENCH_SCREEN (default 800x600) is the X servers' screen: this program's window is the largest
# multiple of 320x240 in 90% of it (640x480 there, 960x720 on 1280x1024); DOSBox's is 640x400
# (normal2x). BENCH_SCALE sets ZENOLITH_SCALE. The sound: SDL's disk driver into /dev/null for this
# program, SDL's dummy driver for DOSBox (as the anchor was measured). BENCH_BASELINE=DIST adds another
# build of this program (an older one, say) to each round, its figures shown beside.
# Installs what it needs when missing (Debian: xvfb, dosbox, nasm, strace).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/bench_common.sh"
dist=$(cd "${1:-build/dist}" && pwd)
seconds=${2:-20}
rounds=${3:-3}
screen=${BENCH_SCREEN:-800x600}
scale=${BENCH_SCALE:-sharp}

"$here/../scripts/setup.sh" xvfb dosbox nasm strace

work=$(mktemp -d)
xvfb_pid=
prog_pid=
trap bench_cleanup EXIT INT TERM
hz=$(getconf CLK_TCK)
mkdir -p "$work/zenolith" "$work/dosbox/dos" "$work/dosbox/home" "$work/dosbox/capture"
cp -a "$dist"/. "$work/zenolith"/
programs="zenolith dosbox"
if [ -n "${BENCH_BASELINE:-}" ]; then
  mkdir -p "$work/baseline"
  cp -a "$BENCH_BASELINE"/. "$work/baseline"/
  programs="baseline zenolith dosbox"
fi
nasm -f bin -o "$work/dosbox/dos/STARS.COM" "$here/dosbox/stars.asm"
sed "s#@DIR@#$work/dosbox#g" "$here/dosbox/dosbox.conf" >"$work/dosbox/dosbox.conf"

# Where this program's demo loop begins: a headless run's trace (the star colours: register 20 set alone).
loop=$(bench_demo_loop_frame "$work/zenolith" "$work/probe.jsonl") || exit 1
first=$((loop + 70))                          # a second into the loop
escape=$((first + (seconds + 2) * 70086 / 1000))

switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { n += $2 } END { print n + 0 }'; }
start_xvfb() { bench_start_xvfb "$screen" "$work/xvfb.log"; }
stop() { bench_stop "$1"; }
# Measures pid and the X server over the given seconds: "cpu% xvfb% switches_per_s".
measure() {
  local c0 x0 s0 t0 c1 x1 s1 t1
  c0=$(ticks "$1"); x0=$(ticks "$xvfb_pid"); s0=$(switches "$1"); t0=$(date +%s.%N)
  sleep "$seconds"
  c1=$(ticks "$1"); x1=$(ticks "$xvfb_pid"); s1=$(switches "$1"); t1=$(date +%s.%N)
  awk -v c0="$c0" -v c1="$c1" -v x0="$x0" -v x1="$x1" -v s0="$s0" -v s1="$s1" -v t0="$t0" -v t1="$t1" -v hz="$hz" \
    'BEGIN { w = t1 - t0; printf "%.2f %.2f %.0f", 100 * (c1 - c0) / hz / w, 100 * (x1 - x0) / hz / w, (s1 - s0) / w }'
}

run_baseline() { run_zenolith baseline; }
run_zenolith() {
  start_xvfb
  rm -f "$work/run.jsonl"
  (cd "$work/${1:-zenolith}" && exec env DISPLAY="$display" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null \
    ZENOLITH_SCALE="$scale" ZENOLITH_KEYS="${escape}f=esc" ZENOLITH_TRACE="$work/run.jsonl" ./ZENOLITH.EXE \
    >/dev/null 2>"$work/stderr.txt") &
  prog_pid=$!
  bench_wait_for_frame "$work/run.jsonl" "$first" "$prog_pid" "$work/stderr.txt"   # the loop's first second
  local from=$first to=$((escape - 5)) m peak   # the frame intervals: the loop from its first second to the end
  m=$(measure "$prog_pid")
  peak=$(peak_mb "$prog_pid")
  wait "$prog_pid" || { echo "window_vs_dosbox: the program failed" >&2; cat "$work/stderr.txt" >&2; exit 1; }
  prog_pid=
  stop "$xvfb_pid"; xvfb_pid=
  local iv
  iv=$(bench_frame_intervals "$work/run.jsonl" "$from" "$to")
  echo "$m $peak $iv"
}

run_dosbox() {
  start_xvfb
  (cd "$work/dosbox" && exec env DISPLAY="$display" HOME="$work/dosbox/home" SDL_AUDIODRIVER=dummy \
    dosbox -conf "$work/dosbox/dosbox.conf" >"$work/dosbox.log" 2>&1) &
  prog_pid=$!
  sleep 3
  kill -0 "$prog_pid" 2>/dev/null || { echo "window_vs_dosbox: DOSBox did not start" >&2; cat "$work/dosbox.log" >&2; exit 1; }
  local m peak iv
  m=$(measure "$prog_pid")
  peak=$(peak_mb "$prog_pid")
  # Its screen updates: writes to the X server's socket, those closer than 3 ms taken as one.
  timeout 5 strace -f -ttt -e trace=write,writev,sendmsg -o "$work/strace.txt" -p "$prog_pid" 2>/dev/null || true
  stop "$prog_pid"; prog_pid=
  stop "$xvfb_pid"; xvfb_pid=
  iv=$(awk '{ t = $2 * 1000; if (n == 0 || t - last > 3) { if (n > 0) print t - start; start = t; n++ } last = t }' \
    "$work/strace.txt" 2>/dev/null | sort -n |
    awk '{ v[NR] = $1; s += $1 } END { if (NR == 0) { print "- - 0"; exit } i = int(NR * 0.99); if (i < 1) i = 1; printf "%.3f %.3f %d", s / NR, v[i], NR }')
  echo "$m $peak $iv"
}

printf '%-8s %-5s %8s %8s %8s %8s %9s %9s %s\n' program round "CPU %" "Xvfb %" "sum %" "peak MB" "switch/s" "mean ms" "p99 ms"
: >"$work/rows"
for r in $(seq "$rounds"); do
  for who in $programs; do
    read -r cpu xcpu sw peak mean p99 n <<<"$(run_$who)"
    sum=$(awk -v a="$cpu" -v b="$xcpu" 'BEGIN { printf "%.2f", a + b }')
    printf '%-8s %-5s %8s %8s %8s %8s %9s %9s %s\n' "$who" "$r" "$cpu" "$xcpu" "$sum" "$peak" "$sw" "$mean" "$p99 ($n intervals)"
    echo "$who $cpu $xcpu $sum $peak $sw $mean $p99" >>"$work/rows"
  done
done
awk "$medians_awk"'
  END {
    printf "\nmedians                  this program   DOSBox    ratio   goal\n"
    split("CPU %,X server CPU %,program + X server %,peak memory MB", label, ",")
    split("2,3,4,5", col, ",")
    split("0.10,,0.25,", goal, ",")
    for (k = 1; k <= 4; k++) {
      z = median("zenolith", col[k]); d = median("dosbox", col[k])
      printf "%-24s %12.2f %9.2f %8.3f   %s\n", label[k], z, d, (d > 0 ? z / d : 0), goal[k] != "" ? "<= " goal[k] : ""
    }
    if (has["baseline"]) {
      printf "\nbaseline build            baseline   DOSBox    ratio\n"
      for (k = 1; k <= 4; k++) {
        z = median("baseline", col[k]); d = median("dosbox", col[k])
        printf "%-24s %12.2f %9.2f %8.3f\n", label[k], z, d, (d > 0 ? z / d : 0)
      }
      printf "%-24s %12.3f\n", "frame interval p99 ms", median("baseline", 8)
      printf "\n"
    }
    printf "%-24s %12.0f %9.0f\n", "context switches / s", median("zenolith", 6), median("dosbox", 6)
    printf "%-24s %12.3f %9.3f   (this program: trace frame times; DOSBox: its X updates)\n", "frame interval mean ms", median("zenolith", 7), median("dosbox", 7)
    p = median("zenolith", 8)
    printf "%-24s %12.3f %9.3f   goal: within 0.5 ms of 14.268 (%s)\n", "frame interval p99 ms", p, median("dosbox", 8), ((p - 14.268 <= 0.5 && 14.268 - p <= 0.5) ? "met" : "missed")
  }' "$work/rows"
