# What the window benchmarks share (sourced, not run): a process's CPU and peak memory, an X server
# of their own, a PulseAudio server of their own with a null sink, where the demo loop begins, the
# frame intervals of a trace and the medians of a table of rows.
# Messages name the script that sourced this file. The caller's cleanup ends what these start
# (xvfb_pid, server_pid).

bench_name=${0##*/}
bench_name=${bench_name%.sh}

# A process's CPU so far in clock ticks (utime + stime), and its peak memory in MB.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
peak_mb() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

# Xvfb on a display of its own, screen WxH in $1, its log in $2: sets xvfb_pid and display.
bench_start_xvfb() {
  local fd_file
  fd_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp -noreset 3>"$fd_file" >"$2" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.05; done
  [ -s "$fd_file" ] || { echo "$bench_name: Xvfb did not start" >&2; exit 1; }
  display=":$(head -1 "$fd_file")"
  rm -f "$fd_file"
}

# Stops a process of ours and waits for it.
bench_stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# A PulseAudio server in folder $1 (its home, runtime folder and log) whose default sink is a null
# sink named $2: sets server_pid and exports PULSE_SERVER.
bench_start_pulseaudio() {
  mkdir -p "$1/home" "$1/run"
  chmod 700 "$1/run"
  HOME="$1/home" XDG_RUNTIME_DIR="$1/run" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --use-pid-file=no -L "module-null-sink sink_name=$2" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$1/run/pulse.sock" >"$1/pulseaudio.log" 2>&1 &
  server_pid=$!
  export PULSE_SERVER="unix:$1/run/pulse.sock"
  for _ in $(seq 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 || { cat "$1/pulseaudio.log" >&2; echo "$bench_name: PulseAudio did not start" >&2; exit 1; }
  pactl set-default-sink "$2"
}

# The displayed frame at which the demo loop begins, from a headless run of the program in folder
# $1 (the star colours: register 20 set alone); its trace goes to $2.
bench_demo_loop_frame() {
  (cd "$1" && ZENOLITH_VIDEO=headless ZENOLITH_KEYS=2000f=esc ZENOLITH_TRACE="$2" ./ZENOLITH.EXE >/dev/null 2>&1) || true
  local loop
  loop=$(awk -F'"frame": ' '/"ev": "dac".*"first": 20, "count": 1,/ { split($2, a, ","); print a[1] + 2; exit }' "$2")
  [ -n "$loop" ] || { echo "$bench_name: no demo loop in the trace" >&2; exit 1; }
  echo "$loop"
}

# Waits until trace $1 has displayed frame $2 of program $3 (a minute at most); if the program
# ends first, shows its standard error ($4) and exits.
bench_wait_for_frame() {
  for _ in $(seq 600); do
    grep -q "\"ev\": \"frame\", \"t\": [0-9.]*, \"frame\": $2," "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || { cat "$4" >&2; exit 1; }
    sleep 0.1
  done
}

# The intervals between the frames $2..$3 of trace $1 by their host times: "mean p99 count" (ms).
bench_frame_intervals() {
  awk -v first="$2" -v last="$3" -F'[:,]' '
    /^\{"ev": "frame"/ {
      for (i = 1; i < NF; i++) { if ($i ~ /"frame"$/) f = $(i + 1) + 0; if ($i ~ /"host_ms"$/) h = $(i + 1) + 0 }
      if (f >= first && f <= last) { if (n > 0) print h - prev; prev = h; n++ }
    }' "$1" | sort -n | awk '{ v[NR] = $1; s += $1 } END { i = int(NR * 0.99); if (i < 1) i = 1; printf "%.3f %.3f %d", s / NR, v[i], NR }'
}

# The end of a run, however it ends: the processes of ours still running (prog_pid, xvfb_pid,
# server_pid), then the work folder ($work).
bench_cleanup() {
  local p
  for p in "${prog_pid:-}" "${xvfb_pid:-}" "${server_pid:-}"; do
    [ -n "$p" ] && kill "$p" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "${work:?}"
}

# awk functions over the rows "NAME VALUE..." read into name[] and val[row, column] (rows of them):
# the median of a column for a name.
medians_awk='
  function median(who, col,   n, i, j, t, v) {
    n = 0
    for (i = 1; i <= rows; i++) if (name[i] == who) v[++n] = val[i, col] + 0
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { rows++; name[rows] = $1; has[$1] = 1; for (c = 2; c <= NF; c++) val[rows, c] = $c }'
