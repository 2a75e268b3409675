#!/usr/bin/env bash
# The window's cost on Wayland against X11, with no GPU: the same run of this program's demo loop in
# a window, alternating, on a Wayland compositor (weston drawn by the CPU with pixman, nested in an
# Xvfb of its own: its x11 backend) and on an X server (Xvfb, the MIT-SHM picture). For each run the
# CPU of the program and of its display server (weston; Xvfb) as shares of one core, the CPU of the
# Xvfb weston draws into (counted apart: a real desktop's compositor draws to the screen itself), and
# the program's peak memory. Wayland twice: as a desktop user gets it (SDL's window decorations drawn
# by libdecor in the program) and bare (no decorations, as the X server here has no window manager).
# Then the ratios of the medians against X11, with their goals. The machines are shared and noisy:
# only the ratios hold.
#
#   bench/window_wayland.sh [DIST_DIR] [SECONDS] [ROUNDS]
#
# DIST_DIR defaults to build/dist, SECONDS measured of each run to 20, ROUNDS to 3 (the order of
# the three runs turns each round). BENCH_SCREEN (default 800x600) is the X server's screen and the
# compositor's output: the window is the largest multiple of 320x240 in 90% of it (640x480 there)
# on both. The sound goes to SDL's disk driver (/dev/null). Installs what it needs when missing
# (Debian: xvfb, weston, the libdecor plugin).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dist=$(cd "${1:-build/dist}" && pwd)
seconds=${2:-20}
rounds=${3:-3}
screen=${BENCH_SCREEN:-800x600}
out_w=${screen%x*}
out_h=${screen#*x}

"$here/../scripts/setup.sh" xvfb weston libdecor-0-plugin-1-cairo

work=$(mktemp -d)
. "$here/bench_common.sh"
prog_pid= xvfb_pid= weston_pid= host_pid=
cleanup() {   # only what runs now: an ended process's id may be another's by then
  for p in $prog_pid $weston_pid $xvfb_pid $host_pid; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
hz=$(getconf CLK_TCK)
mkdir -p "$work/zenolith" "$work/no-plugins"
cp -a "$dist"/. "$work/zenolith"/

loop=$(bench_demo_loop_frame "$work/zenolith" "$work/probe.jsonl") || exit 1
first=$((loop + 70))                          # a second into the loop
escape=$((first + (seconds + 2) * 70086 / 1000))

# weston on its own runtime folder, nested in an Xvfb of its own: sets weston_pid, host_pid, runtime.
start_weston() {
  bench_start_xvfb "$((out_w * 2 + 400))x$((out_h + 100))" "$work/host-xvfb.log"   # its pointer (in the middle) off the output
  host_pid=$xvfb_pid xvfb_pid=
  runtime=$(mktemp -d "$work/runtime.XXXXXX")
  DISPLAY="$display" XDG_RUNTIME_DIR="$runtime" weston --backend=x11-backend.so --use-pixman --no-config \
    --idle-time=0 --socket=bench --width="$out_w" --height="$out_h" >"$work/weston.log" 2>&1 &
  weston_pid=$!
  for _ in $(seq 200); do [ -S "$runtime/bench" ] && break; sleep 0.05; done
  [ -S "$runtime/bench" ] || { echo "window_wayland: weston did not start" >&2; cat "$work/weston.log" >&2; exit 1; }
  sleep 1   # its shell up
}

# The program in a window with the given environment, measured over the loop: "cpu server host peak".
run_program() {
  rm -f "$work/run.jsonl"
  (cd "$work/zenolith" && exec env "$@" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null \
    ZENOLITH_KEYS="${escape}f=esc" ZENOLITH_TRACE="$work/run.jsonl" ./ZENOLITH.EXE >/dev/null 2>"$work/stderr.txt") &
  prog_pid=$!
  bench_wait_for_frame "$work/run.jsonl" "$first" "$prog_pid" "$work/stderr.txt"   # the loop's first second
  local c0 s0 h0 t0 c1 s1 h1 t1 peak
  c0=$(ticks "$prog_pid"); s0=$(ticks "$server_pid"); h0=$(ticks "$host_pid"); t0=$(date +%s.%N)
  sleep "$seconds"
  c1=$(ticks "$prog_pid"); s1=$(ticks "$server_pid"); h1=$(ticks "$host_pid"); t1=$(date +%s.%N)
  peak=$(peak_mb "$prog_pid")
  wait "$prog_pid" || { echo "window_wayland: the program failed" >&2; cat "$work/stderr.txt" >&2; exit 1; }
  prog_pid=
  grep -q '"renderer": "surface, \(MIT-SHM\|wl_shm\)"' "$work/run.jsonl" ||
    { echo "window_wayland: not the program's own picture: $(grep '"ev": "window"' "$work/run.jsonl")" >&2; exit 1; }
  awk -v c0="$c0" -v c1="$c1" -v s0="$s0" -v s1="$s1" -v h0="$h0" -v h1="$h1" -v t0="$t0" -v t1="$t1" -v hz="$hz" -v peak="$peak" \
    'BEGIN { w = (t1 - t0) * hz; printf "%.2f %.2f %.2f %s", 100 * (c1 - c0) / w, 100 * (s1 - s0) / w, 100 * (h1 - h0) / w, peak }'
}

run_x11() {
  bench_start_xvfb "$screen" "$work/xvfb.log"
  server_pid=$xvfb_pid host_pid=$xvfb_pid   # no server under it: shown as zero
  local m cpu server peak
  m=$(run_program -u WAYLAND_DISPLAY DISPLAY="$display")
  bench_stop "$xvfb_pid"
  read -r cpu server _ peak <<<"$m"
  echo "$cpu $server 0.00 $peak"
}

run_wayland() {   # "$@": more of the program's environment
  start_weston
  server_pid=$weston_pid
  local m
  m=$(run_program -u DISPLAY WAYLAND_DISPLAY=bench XDG_RUNTIME_DIR="$runtime" "$@")
  bench_stop "$weston_pid"
  bench_stop "$host_pid"
  echo "$m"
}
run_decorated() { run_wayland; }
run_bare() { run_wayland LIBDECOR_PLUGIN_DIR="$work/no-plugins"; }

printf '%-10s %-5s %8s %9s %9s %8s %8s\n' run round "CPU %" "server %" "its X %" "sum %" "peak MB"
: >"$work/rows"
for r in $(seq "$rounds"); do
  # The order turns each round: a run's figures depend a little on the run before it.
  case $((r % 3)) in
    1) order="x11 decorated bare" ;;
    2) order="decorated bare x11" ;;
    0) order="bare x11 decorated" ;;
  esac
  for who in $order; do
    read -r cpu server host peak <<<"$(run_$who)"
    sum=$(awk -v a="$cpu" -v b="$server" 'BEGIN { printf "%.2f", a + b }')
    printf '%-10s %-5s %8s %9s %9s %8s %8s\n' "$who" "$r" "$cpu" "$server" "$host" "$sum" "$peak"
    echo "$who $cpu $server $host $sum $peak" >>"$work/rows"
  done
done
awk "$medians_awk"'
  function range(who, col,   i, lo, hi, x) {
    lo = ""; hi = ""
    for (i = 1; i <= rows; i++) if (name[i] == who) { x = val[i, col] + 0; if (lo == "" || x < lo) lo = x; if (hi == "" || x > hi) hi = x }
    return sprintf("%.2f-%.2f", lo, hi)
  }
  END {
    printf "\nmedians (min-max)              X11 (Xvfb)          Wayland, decorated     Wayland, bare\n"
    split("program CPU %,server CPU % (Xvfb; weston),weston'"'"'s own Xvfb CPU %,program + server %,peak memory MB", label, ",")
    split("2,3,4,5,6", col, ",")
    for (k = 1; k <= 5; k++)
      printf "%-30s %5.2f (%-11s)  %5.2f (%-11s)  %5.2f (%-11s)\n", label[k], median("x11", col[k]), range("x11", col[k]),
        median("decorated", col[k]), range("decorated", col[k]), median("bare", col[k]), range("bare", col[k])
    x = median("x11", 5); m = median("x11", 6)
    printf "\nagainst X11                    decorated   bare    goal\n"
    printf "%-30s %9.2f %6.2f    <= 1.5\n", "program + server CPU", median("decorated", 5) / x, median("bare", 5) / x
    printf "%-30s %9.2f %6.2f\n", "  with weston'"'"'s own Xvfb", (median("decorated", 5) + median("decorated", 4)) / x, (median("bare", 5) + median("bare", 4)) / x
    printf "%-30s %9.2f %6.2f    <= 1.0\n", "peak memory", median("decorated", 6) / m, median("bare", 6) / m
  }' "$work/rows"
