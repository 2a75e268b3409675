#!/usr/bin/env bash
# Window pacing under Xvfb: runs the intro in a window on a virtual X server through 60 s of the
# demo loop and reports, from the trace's host timestamps, the interval between displayed frames
# (mean and 99th percentile over the loop), the first frame's latency, the CPU use of the whole
# process (as a share of one core) and its peak memory.
#
#   bench/window_pacing.sh [DIST_DIR] [SECONDS] [PACING]
#
# DIST_DIR defaults to build/dist, SECONDS of demo loop to 60, PACING (ZENOLITH_PACING) to vga.
# Needs xvfb-run (Debian package xvfb) and GNU time (package time).
#
# BENCH_LOAD=1 keeps every core busy meanwhile (stress-ng, package stress-ng). The sound goes to
# SDL's disk driver (into /dev/null, at the device's pace) unless BENCH_AUDIO_DRIVER names another;
# late frames (an interval over 1.5 frames) and audio underruns (the audio thread called more than
# half a buffer late) are counted.
set -euo pipefail
dist=$(cd "${1:-build/dist}" && pwd)
seconds=${2:-60}
pacing=${3:-vga}
for tool in xvfb-run /usr/bin/time awk; do
  command -v "$tool" >/dev/null || { echo "window_pacing: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$dist"/. "$work"/
cd "$work"

# Where the demo loop begins: a headless run (milliseconds) with its trace; the loop follows
# the star colours (register 20 set alone).
ZENOLITH_VIDEO=headless ZENOLITH_KEYS=2000f=esc ZENOLITH_TRACE="$work/probe.jsonl" ./ZENOLITH.EXE >/dev/null 2>&1
loop=$(awk -F'"frame": ' '/"ev": "dac".*"first": 20, "count": 1,/ { split($2, a, ","); print a[1] + 2; exit }' probe.jsonl)
[ -n "$loop" ] || { echo "window_pacing: no demo loop in the trace" >&2; exit 1; }
# Skip the loop's first second, then measure the given seconds at 70.086 Hz.
first=$((loop + 70))
last=$((first + seconds * 70086 / 1000))
escape=$((last + 10))

stress_pid=
if [ "${BENCH_LOAD:-0}" = 1 ]; then
  command -v stress-ng >/dev/null || { echo "window_pacing: stress-ng is missing" >&2; exit 1; }
  stress-ng --cpu "$(nproc)" --timeout $((seconds + 60))s >/dev/null 2>&1 &
  stress_pid=$!
  trap 'kill "$stress_pid" 2>/dev/null; rm -rf "$work"' EXIT
fi
xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/time -v -o "$work/time.txt" \
  env SDL_AUDIODRIVER="${BENCH_AUDIO_DRIVER:-disk}" SDL_DISKAUDIOFILE=/dev/null ZENOLITH_PACING="$pacing" ZENOLITH_KEYS="${escape}f=esc" ZENOLITH_TRACE="$work/run.jsonl" ./ZENOLITH.EXE \
  >/dev/null 2>"$work/stderr.txt" || { cat "$work/stderr.txt" >&2; exit 1; }

awk -v first="$first" -v last="$last" -F'[:,]' '
  /^\{"ev": "frame"/ {
    for (i = 1; i < NF; i++) {
      if ($i ~ /"frame"$/) f = $(i + 1) + 0
      if ($i ~ /"host_ms"$/) h = $(i + 1) + 0
    }
    if (f >= first && f <= last) {
      if (n > 0) { d = h - prev; sum += d; iv[n] = d }
      prev = h; n++
    }
  }
  END {
    if (n < 2) { print "window_pacing: too few frames measured" > "/dev/stderr"; exit 1 }
    m = n - 1
    printf "frames measured        %d (frames %d..%d)\n", n, first, last
    printf "mean frame interval    %.4f ms (VGA: 14.2681 ms)\n", sum / m
    late = 0
    for (i = 1; i <= m; i++) { print iv[i] > "intervals.txt"; if (iv[i] > 1.5 * 14.2681) late++ }
    printf "late frames            %d (an interval over 1.5 frames)\n", late
  }' run.jsonl
p99=$(sort -n intervals.txt | awk '{ v[NR] = $1 } END { i = int(NR * 0.99); if (i < 1) i = 1; printf "%.4f", v[i] }')
max=$(sort -n intervals.txt | tail -1)
echo "p99 frame interval     $p99 ms (max $max ms)"
awk -F'"first_frame_ms": ' '/"ev": "window"/ { split($2, a, ","); printf "first frame on screen  %.1f ms after the start (%s)\n", a[1], $0 ~ /"renderer": "surface/ ? "own scaler, window surface" : "GPU renderer"; exit }' run.jsonl
awk -F': ' '/Percent of CPU/ { printf "CPU, whole process     %s of one core\n", $2 }
            /Maximum resident/ { printf "peak memory (RSS)      %.1f MB\n", $2 / 1024 }
            /Elapsed/ { printf "wall time              %s\n", $2 }' time.txt
awk -F'[:,}]' '/^\{"ev": "audio_output"/ {
    for (i = 1; i < NF; i++) { if ($i ~ /"callbacks"$/) c = $(i + 1) + 0; if ($i ~ /"underruns"$/) u = $(i + 1) + 0 }
    printf "audio underruns        %d in %d calls of the audio thread\n", u, c; found = 1 }
  END { if (!found) print "audio underruns        (no audio device opened)" }' run.jsonl
[ -n "$stress_pid" ] && kill "$stress_pid" 2>/dev/null
exit 0
