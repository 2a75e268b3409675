#!/usr/bin/env bash
# The sound's drift in a window through a real audio server: a server of our own with a null sink
# (PulseAudio, or PipeWire with wireplumber and pipewire-pulse on a session bus of its own, through
# SDL's pipewire and its pulseaudio driver), its monitor recorded with parecord, takes the sound of
# the intro in a window under Xvfb. The recording is aligned with the headless WAV of the same run
# (same clock and keys) at the music's start and a minute later. Goal: at most 2 ms of drift per
# minute and no gap. The window's clock keeps the device's pace, so the picture's own drift from
# the host's clock (its frames' host times in the trace) is taken out: the result is the sound
# against the picture. With the window's clock origin in its trace, also the sound's lag behind the
# picture at the music's start (the recorder's latency included), the lag a listener hears (the
# program's queue, the server's stream buffer and sink latency from pactl list sink-inputs while it
# plays, without the recorder's), and the server's CPU while the program ran (it converts a stream
# whose rate is not its own).
#
#   bench/audio_drift.sh [DIST_DIR...]
#
# Each DIST_DIR (default build/dist) is measured in turn, BENCH_ROUNDS times (default 1), through
# each of BENCH_RIGS (default "pulseaudio pipewire:pipewire pipewire:pulseaudio": the server, and
# SDL's driver where it is named), so a build of main and a new one can be compared in one run; a
# table of the medians (min-max) ends it. The aligner is build/bench/audio_align (BENCH_ALIGN names
# another); the Debian packages it needs are installed when missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
align=${BENCH_ALIGN:-$here/build/bench/audio_align}
[ -x "$align" ] || { echo "audio_drift: $align is missing (cmake --build build --target audio_align)" >&2; exit 1; }
dists=("$@")
[ ${#dists[@]} -gt 0 ] || dists=(build/dist)
rigs=(${BENCH_RIGS:-pulseaudio pipewire:pipewire pipewire:pulseaudio})
rounds=${BENCH_ROUNDS:-1}
. "$here/bench/audio_servers.sh"

# shellcheck disable=SC2046
"$here/scripts/setup.sh" $(audio_packages)

work=$(mktemp -d)
cleanup() {
  audio_cleanup
  if [ -n "${BENCH_KEEP:-}" ]; then echo "the runs' files: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# The music starts 3 s in; Escape 12 s after the span (BENCH_SPAN, 60 s) leaves 5 s + the span
# + 2 s of it to align.
span=${BENCH_SPAN:-60}
clock=12:00:00.00
keys=$(( (span + 12) * 70086 / 1000 ))f=esc
audio_prepare_dists "${dists[@]}"

# One run of build n through the rig that runs: its lines, and a row of the table in $work/rows.
measure() {
  local n=$1 rig=$2 round=$3 run="$work/run_${2//:/_}_$1_$3"
  mkdir -p "$run"
  audio_record_start "$run"
  sleep 2
  local ticks0 ticks1 time0 time1
  ticks0=$(audio_cpu_ticks)
  time0=$(date +%s.%N)
  # The server's side of the lag a listener hears, as it plays: the stream's buffer and the sink's
  # latency, twice a second (the program's stream is the only sink input; the recorder reads the
  # monitor).
  (
    while :; do
      env "${rig_env[@]}" pactl list sink-inputs 2>/dev/null |
        awk '/Buffer Latency:/ { b = $3 } /Sink Latency:/ { if (b != "") print b, $3 }'
      sleep 0.5
    done
  ) >"$run/latency.txt" &
  local poller=$!
  audio_run_window "$n" "$run"
  kill "$poller" 2>/dev/null || true
  wait "$poller" 2>/dev/null || true
  ticks1=$(audio_cpu_ticks)
  time1=$(date +%s.%N)
  sleep 0.5
  audio_record_stop
  local rate first_sample origin cpu
  rate=$(awk '/^rate:/ { print $2 }' "$run/rate.txt")
  first_sample=$(awk '/^first_sample:/ { print $2 }' "$run/rate.txt")
  origin=$(awk -F'"clock_origin_ns": ' '/"ev": "window"/ && NF > 1 { split($2, a, /[,}]/); printf "%.9f", a[1] / 1e9; exit }' "$run/trace.jsonl")
  cpu=$(awk -v a="$ticks0" -v b="$ticks1" -v t0="$time0" -v t1="$time1" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.2f", 100 * (b - a) / hz / (t1 - t0) }')
  echo "== ${dist_dir[n]} through $rig, round $round"
  echo "the server's 48000 Hz came at $rate Hz of the host's clock"
  echo "the server took $cpu% of a core while the program ran"
  "$align" "$work/reference_$n.wav" "$run/recorded.s16" "$rate" "$span" ${origin:+"$first_sample" "$origin"} |
    tee "$run/align.txt" || true
  # The window's clock keeps the sound device's pace, so the picture too may drift from the host's
  # clock: its frames' host times over the same span (half a second of frames at each end), and
  # the sound against the picture.
  local from= to= drift
  read -r from to < <(awk '/^span:/ { print $2, $3 }' "$run/align.txt") || true
  drift=$(awk '/^result: drift/ { print $3 }' "$run/align.txt")
  local against=-
  if [ -n "$from" ] && [ -n "$drift" ]; then
    awk -F'[:,]' -v from="$from" -v to="$to" -v drift="$drift" '
      /^\{"ev": "frame"/ {
        for (i = 1; i < NF; i++) { if ($i ~ /"t"$/) t = $(i + 1) / 1000; if ($i ~ /"host_ms"$/) h = $(i + 1) / 1000 }
        if (t >= from && t < from + 0.5) { a += h - t; na++ }
        if (t >= to && t < to + 0.5) { b += h - t; nb++ }
      }
      END {
        if (na == 0 || nb == 0) { print "picture: no frames in the trace over the span"; exit }
        p = 1000 * (b / nb - a / na)
        printf "picture: the picture ran %+.3f ms against the host clock over the span (the clock keeps the device'"'"'s pace)\n", p
        printf "result: the sound drifted %+.3f ms from the picture over the span\n", drift - p
      }' "$run/trace.jsonl" | tee -a "$run/align.txt"
    against=$(awk '/^result: the sound drifted/ { print $5 }' "$run/align.txt")
  fi
  # The lag a listener hears: a sample waits in the program's queue (its mean fill at the device's
  # requests; it leaves with a request and waits in SDL about as long as the request lasted on
  # average, which the fill at the request counts), then in the server's stream buffer, then in the
  # sink; the picture is shown at its frame's time. (An older build without queue_fill_ms: its
  # target, which the fill is steered to.)
  field() { awk -F"\"$1\": " '/"ev": "audio_output"/ && NF > 1 { split($2, a, /[,}]/); print a[1]; exit }' "$run/trace.jsonl"; }
  local fill what="in the queue"
  fill=$(field queue_fill_ms)
  [ -n "$fill" ] || { fill=$(field queue_target_ms); what="in the queue (its target)"; }
  if [ -n "$fill" ] && [ -s "$run/latency.txt" ]; then
    sort -n -k1,1 "$run/latency.txt" | awk -v fill="$fill" -v what="$what" '
      { b[NR] = $1 / 1000; s += $2 / 1000 }
      END {
        buffer = b[int((NR + 1) / 2)]
        printf "heard: the sound reaches a listener %.1f ms after the picture: %.1f ms %s, %.1f ms in the server'"'"'s stream buffer (median of %d looks), %.1f ms in the sink\n", fill + buffer + s / NR, fill, what, buffer, NR, s / NR
      }'
  else
    echo "heard: no latency measured (no audio summary in the trace, or no sink input seen)"
  fi
  grep '"ev": "audio_output"' "$run/trace.jsonl" | sed 's/^/trace: /' || echo "trace: no audio_output event"
  # The row: rig, build, drift per minute, against the picture, gaps, lag, the server's CPU, resyncs.
  awk -v rig="$rig" -v n="$n" -v span="$span" -v against="$against" -v cpu="$cpu" \
    -v resyncs="$(grep -o '"resyncs": [0-9]*' "$run/trace.jsonl" | awk '{ print $2 }')" '
    /^result: drift/ { per = $8; sub(/^\(/, "", per); gaps = $12 }
    /^lag:/ { for (i = 1; i < NF; i++) if ($i == "recorder") lag = $(i + 1) }
    END {
      if (against != "-") against = against * 60 / span
      printf "%s %s %s %s %s %s %s %s\n", rig, n, per == "" ? "-" : per, against, gaps == "" ? "-" : gaps,
        lag == "" ? "-" : lag, cpu, resyncs == "" ? "-" : resyncs
    }' "$run/align.txt" >>"$work/rows"
}

for rig in "${rigs[@]}"; do
  audio_rig_start "$rig"
  for round in $(seq "$rounds"); do
    for n in $(seq ${#dists[@]}); do measure "$n" "$rig" "$round"; done
  done
  audio_rig_stop
done

# The medians (min-max) of each build through each rig.
echo
echo "== summary: medians (min-max) of $rounds round(s); drift in ms per minute"
for n in $(seq ${#dists[@]}); do echo "build $n: ${dist_dir[n]}"; done
printf '%-20s %-6s %-26s %-26s %-22s %-22s %-22s %s\n' rig build "drift (host clock)" "drift (the picture)" gaps \
  "lag at the start (ms)" "server CPU (%)" resyncs
for rig in "${rigs[@]}"; do
  for n in $(seq ${#dists[@]}); do
    awk -v rig="$rig" -v n="$n" "$audio_awk_stat"'
      $1 == rig && $2 == n { rows++; for (c = 3; c <= 8; c++) r[rows, c] = $c }
      END {
        if (!rows) exit
        printf "%-20s %-6s %-26s %-26s %-22s %-22s %-22s %s\n", rig, n, stat(3, "%.3f"), stat(4, "%.3f"), stat(5, "%g"),
          stat(6, "%.1f"), stat(7, "%.2f"), stat(8, "%g")
      }' "$work/rows"
  done
done
