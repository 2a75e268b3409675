#!/usr/bin/env bash
# The window's cost against its floor: bare programs that do just the window's work through the same
# libraries and with the same sizes (bench/floor/floor.h says what each does), run beside this program
# in the same rounds, alternating, each in an X server of its own (Xvfb) and all with one PulseAudio
# server of ours playing into a null sink:
#
#   F1  a sleep to a deadline every VGA frame (14.268 ms)
#   F2  F1 + the demo loop's frames drawn as the window draws them (MIT-SHM through XCB, 640x480)
#   F3  the module through libxmp to SDL's audio callback (36,157 Hz, 768 frames a request)
#   F4  F2 + F3 in one process: the floor of this program's demo loop in a window with sound
#
# For each it prints the CPU of the process and of its X server (shares of one core, from the
# kernel's run times of every thread), its wakes a second (voluntary context switches of all its
# threads) and its peak memory; for this program the frame intervals (from its trace) and the audio
# summary's underruns. Then the medians (min-max), the ratios to F4 paired by round, and where the
# time goes thread by thread in this program and in F4. The machines are shared and noisy: only the
# ratios hold.
#
#   bench/window_floor.sh [DIST_DIR] [SECONDS] [ROUNDS]
#
# DIST_DIR defaults to build/dist, SECONDS measured of each run to 20 (after a warm-up: this program
# from a second into its demo loop), ROUNDS to 5. BENCH_BASELINE=DIST adds another build of this
# program to each round (its ratios shown beside). BENCH_PROGRAMS picks the runs of a round, in
# order, from f1 f2 f3 f4 baseline zenolith untraced (say "f4 baseline zenolith" for a quicker A/B).
# This program runs with its trace (which shows where its demo loop begins, its frame intervals
# and its underruns); "untraced" runs it as a user does, with no trace, its loop found by the time
# it begins at, and measured the same way.
# BENCH_SCREEN (default 800x600) is the X servers' screen: this program's window is then 640x480,
# the floor's always. The floor programs are taken
# from build/bench (BENCH_FLOOR names another folder), the module from build/generated/ZENOLITH.MOD
# (BENCH_MODULE). Installs what it needs when missing (Debian: xvfb, pulseaudio, pulseaudio-utils).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/bench_common.sh"
dist=$(cd "${1:-build/dist}" && pwd)
seconds=${2:-20}
rounds=${3:-5}
screen=${BENCH_SCREEN:-800x600}
floor=${BENCH_FLOOR:-$here/build/bench}
module=${BENCH_MODULE:-$here/build/generated/ZENOLITH.MOD}
for f in floor_frames floor_f1_sleep floor_f2_picture floor_f3_sound floor_f4_picture_sound; do
  [ -x "$floor/$f" ] || { echo "window_floor: $floor/$f is missing (cmake --build build)" >&2; exit 1; }
done
[ -f "$module" ] || { echo "window_floor: no module at $module" >&2; exit 1; }

"$here/scripts/setup.sh" xvfb pulseaudio pulseaudio-utils

work=$(mktemp -d)
xvfb_pid=
prog_pid=
server_pid=
trap bench_cleanup EXIT INT TERM

# One PulseAudio server of our own for every run, a null sink its default.
bench_start_pulseaudio "$work/pulse" floor
unset SDL_AUDIODRIVER

# The demo loop's frames for the floor's picture, and where this program's loop begins (a headless
# run's trace: the star colours, register 20 set alone).
"$floor/floor_frames" "$work/frames.bin" 2800 >"$work/frames.txt"
mkdir -p "$work/zenolith"
cp -a "$dist"/. "$work/zenolith"/
programs="f1 f2 f3 f4 zenolith"
if [ -n "${BENCH_BASELINE:-}" ]; then
  mkdir -p "$work/baseline"
  cp -a "$BENCH_BASELINE"/. "$work/baseline"/
  programs="f1 f2 f3 f4 baseline zenolith"
fi
programs=${BENCH_PROGRAMS:-$programs}
loop=$(bench_demo_loop_frame "$work/zenolith" "$work/probe.jsonl") || exit 1
first=$((loop + 70))                          # a second into the loop
escape=$((first + (seconds + 2) * 70086 / 1000))

start_xvfb() { bench_start_xvfb "$screen" "$work/xvfb.log"; }
stop() { bench_stop "$1"; }
# Each thread of pid: "tid name run_ns voluntary_switches" (the main thread named main).
threads() {
  local t tid name run vol
  for t in $(ls /proc/"$1"/task 2>/dev/null | sort -n | sed "s|^|/proc/$1/task/|"); do
    tid=${t##*/}
    name=$(cat "$t/comm" 2>/dev/null) || continue
    [ "$tid" = "$1" ] && name=main
    read -r run _ <"$t/schedstat" 2>/dev/null || continue
    vol=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status" 2>/dev/null) || continue
    echo "$tid ${name// /_} $run $vol"
  done
}
# Measures pid and the X server over the given seconds: "cpu% xvfb% wakes_per_s"; each thread's
# share and wakes go to $work/threads as "who round name cpu% wakes_per_s".
measure() {
  local who=$1 round=$2 pid=$3 t0 t1
  threads "$pid" >"$work/p0"; threads "$xvfb_pid" >"$work/x0"; t0=$(date +%s.%N)
  sleep "$seconds"
  threads "$pid" >"$work/p1"; threads "$xvfb_pid" >"$work/x1"; t1=$(date +%s.%N)
  awk -v w="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" -v who="$who" -v round="$round" -v out="$work/threads" '
    FNR == 1 { file++ }
    file == 1 { run0[$1] = $3; vol0[$1] = $4 } file == 2 { if ($1 in run0) { order[++k] = $1; name[$1] = $2; run[$1] = $3 - run0[$1]; vol[$1] = $4 - vol0[$1] } }
    file == 3 { xrun0[$1] = $3 } file == 4 { if ($1 in xrun0) xrun += $3 - xrun0[$1] }
    END {
      for (i = 1; i <= k; i++) {   # in the order of the threads ids: a second thread of a name is #2
        t = order[i]
        cpu += run[t]; wakes += vol[t]
        n = name[t]; seen[n]++; if (seen[n] > 1) n = n "#" seen[n]
        printf "%s %s %s %.3f %.1f\n", who, round, n, 100 * run[t] / 1e9 / w, vol[t] / w >>out
      }
      printf "%.3f %.3f %.1f", 100 * cpu / 1e9 / w, 100 * xrun / 1e9 / w, wakes / w
    }' "$work/p0" "$work/p1" "$work/x0" "$work/x1"
}

# A floor program: two seconds of warm-up, then measured.
run_floor() {
  local who=$1 round=$2 m peak
  shift 2
  start_xvfb
  DISPLAY="$display" "$@" >/dev/null 2>"$work/stderr.txt" &
  prog_pid=$!
  sleep 2
  kill -0 "$prog_pid" 2>/dev/null || { cat "$work/stderr.txt" >&2; echo "window_floor: $who failed" >&2; exit 1; }
  m=$(measure "$who" "$round" "$prog_pid")
  peak=$(peak_mb "$prog_pid")
  stop "$prog_pid"; prog_pid=
  stop "$xvfb_pid"; xvfb_pid=
  echo "$m $peak - - -"
}
run_f1() { run_floor f1 "$1" "$floor/floor_f1_sleep"; }
run_f2() { run_floor f2 "$1" "$floor/floor_f2_picture" "$work/frames.bin"; }
run_f3() { run_floor f3 "$1" "$floor/floor_f3_sound" "$module"; }
run_f4() { run_floor f4 "$1" "$floor/floor_f4_picture_sound" "$work/frames.bin" "$module"; }

run_baseline() { run_program baseline "$1" baseline; }
run_zenolith() { run_program zenolith "$1" zenolith; }
run_untraced() { run_program untraced "$1" zenolith; }
# A build of this program (folder $work/$3) in its demo loop. Traced, the loop is found in its trace,
# which also gives its frame intervals and underruns; untraced (as a user runs it) by time: its frames
# are VGA frames from its start, so three seconds after the loop's first second would be shown.
run_program() {
  local who=$1 round=$2 m peak iv under mean=- p99=- trace=() escape_at=$escape
  if [ "$who" = untraced ]; then escape_at=$((escape + 3 * 70)); else trace=(ZENOLITH_TRACE="$work/run.jsonl"); fi
  start_xvfb
  rm -f "$work/run.jsonl"
  (cd "$work/$3" && exec env DISPLAY="$display" ZENOLITH_KEYS="${escape_at}f=esc" "${trace[@]}" \
    ./ZENOLITH.EXE >/dev/null 2>"$work/stderr.txt") &
  prog_pid=$!
  if [ ${#trace[@]} -gt 0 ]; then
    bench_wait_for_frame "$work/run.jsonl" "$first" "$prog_pid" "$work/stderr.txt"   # the loop's first second
  else
    sleep "$(awk -v f="$first" 'BEGIN { print f * 0.014268 + 3 }')"
  fi
  kill -0 "$prog_pid" 2>/dev/null || { cat "$work/stderr.txt" >&2; echo "window_floor: the program failed" >&2; exit 1; }
  m=$(measure "$who" "$round" "$prog_pid")
  peak=$(peak_mb "$prog_pid")
  wait "$prog_pid" || { echo "window_floor: the program failed" >&2; cat "$work/stderr.txt" >&2; exit 1; }
  prog_pid=
  stop "$xvfb_pid"; xvfb_pid=
  under=-
  if [ ${#trace[@]} -gt 0 ]; then
    iv=$(bench_frame_intervals "$work/run.jsonl" "$first" "$((escape - 5))")
    read -r mean p99 _ <<<"$iv"
    under=$(awk -F'"underruns": ' '/"ev": "audio_output"/ { split($2, a, ","); print a[1]; exit }' "$work/run.jsonl")
  fi
  echo "$m $peak $mean $p99 ${under:--}"
}

printf '%-9s %-5s %8s %8s %8s %8s %9s %9s %s\n' program round "CPU %" "Xvfb %" "wakes/s" "peak MB" "mean ms" "p99 ms" underruns
: >"$work/rows"
: >"$work/threads"
for r in $(seq "$rounds"); do
  for who in $programs; do
    read -r cpu xcpu wakes peak mean p99 under <<<"$(run_$who "$r")"
    printf '%-9s %-5s %8s %8s %8s %8s %9s %9s %s\n' "$who" "$r" "$cpu" "$xcpu" "$wakes" "$peak" "$mean" "$p99" "$under"
    echo "$who $r $cpu $xcpu $wakes $peak $mean $p99 $under" >>"$work/rows"
  done
done
echo
echo "the floor's picture: $(cat "$work/frames.txt")"
awk -v rounds="$rounds" '
  function sort(v, n,   i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t } }
  function median(v, n) { sort(v, n); return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }
  # median (min-max) of column col of who
  function stat(who, col,   n, r, v) {
    n = 0
    for (r = 1; r <= rounds; r++) if ((who, r) in val) v[++n] = val[who, r, col] + 0
    if (n == 0) return "-"
    return sprintf("%.2f (%.2f-%.2f)", median(v, n), v[1], v[n])
  }
  function med(who, col,   n, r, v) {
    n = 0
    for (r = 1; r <= rounds; r++) if ((who, r) in val) v[++n] = val[who, r, col] + 0
    return n ? median(v, n) : 0
  }
  # the ratio of who to f4 paired by round: median (min-max)
  function ratio(who, col,   n, r, v) {
    n = 0
    for (r = 1; r <= rounds; r++) if ((who, r) in val && ("f4", r) in val && val["f4", r, col] > 0) v[++n] = val[who, r, col] / val["f4", r, col]
    if (n == 0) return "-"
    return sprintf("%.3f (%.2f-%.2f)", median(v, n), v[1], v[n])
  }
  { val[$1, $2] = 1; for (c = 3; c <= NF; c++) val[$1, $2, c] = $c; has[$1] = 1 }
  END {
    split("f1 f2 f3 f4 baseline zenolith untraced", order, " ")
    split("F1 sleep,F2 picture,F3 sound,F4 both,baseline,this program,untraced", label, ",")
    printf "medians (min-max)      %-20s %-20s %-10s %-8s\n", "CPU %", "Xvfb %", "wakes/s", "peak MB"
    for (k = 1; k <= 7; k++) if (has[order[k]])
      printf "%-22s %-20s %-20s %-10.0f %-8.1f\n", label[k], stat(order[k], 3), stat(order[k], 4), med(order[k], 5), med(order[k], 6)
    printf "\npaired by round, against F4   CPU                  X server CPU         goal\n"
    for (k = 5; k <= 7; k++) if (has[order[k]])
      printf "%-29s %-20s %-20s %s\n", label[k] " / F4", ratio(order[k], 3), ratio(order[k], 4), "CPU <= 1.10, X server <= 1.05"
    for (k = 5; k <= 6; k++) if (has[order[k]]) {
      p = med(order[k], 8)
      printf "%-29s frame interval mean %.3f ms, p99 %.3f ms (goal: within 0.5 ms of 14.268: %s)\n", label[k], med(order[k], 7), p,
        (p - 14.268 <= 0.5 && 14.268 - p <= 0.5) ? "met" : "missed"
    }
  }' "$work/rows"
# Where the time goes: each thread's median share and wakes (this program, the baseline, F4).
echo
echo "thread by thread (medians over the rounds)"
printf "%-9s %-16s %8s %9s\n" program thread "CPU %" wakes/s
awk -v rounds="$rounds" '
  function median(v, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  $1 == "f4" || $1 == "zenolith" || $1 == "baseline" || $1 == "untraced" { key = $1 " " $3; if (!(key in n)) keys[++k] = key; n[key]++; cpu[key, n[key]] = $4; wk[key, n[key]] = $5 }
  END {
    for (i = 1; i <= k; i++) {
      split(keys[i], p, " ")
      m = n[keys[i]]
      for (j = 1; j <= m; j++) { a[j] = cpu[keys[i], j]; b[j] = wk[keys[i], j] }
      printf "%-9s %-16s %8.3f %9.1f\n", p[1], p[2], median(a, m), median(b, m)
    }
  }' "$work/threads" | sort -k1,1 -k3,3nr
