# Sourced by the window benchmarks (window_vs_dosbox.sh, window_wayland.sh): a process's CPU and
# peak memory, an Xvfb of their own, where the demo loop begins, the medians of their rows. Needs
# $work (a temporary folder) and $me (the script's name, for what it says).

ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }   # utime + stime
peak_mb() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
stop() {   # ends a process of ours and waits for it
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# An Xvfb of its own with screen WxHxDEPTH: sets xvfb_pid and display.
start_xvfb() {
  local fd_file="$work/display"
  : >"$fd_file"
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset 3>"$fd_file" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.05; done
  [ -s "$fd_file" ] || { echo "$me: Xvfb did not start" >&2; exit 1; }
  display=":$(head -1 "$fd_file")"
}

# The frame the demo loop begins at, from a headless run of the program in folder $1 (the star
# colours: register 20 set alone).
demo_loop_frame() {
  (cd "$1" && ZENOLITH_VIDEO=headless ZENOLITH_KEYS=2500f=esc ZENOLITH_TRACE="$work/probe.jsonl" \
    ./ZENOLITH.EXE >/dev/null 2>&1) || true
  local loop
  loop=$(awk -F'"frame": ' '/"ev": "dac".*"first": 20, "count": 1,/ { split($2, a, ","); print a[1] + 2; exit }' "$work/probe.jsonl")
  [ -n "$loop" ] || { echo "$me: no demo loop in the trace" >&2; exit 1; }
  echo "$loop"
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
