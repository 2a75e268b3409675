#!/usr/bin/env bash
# The sound's drift in a window through a real audio server: a PulseAudio server of our own (a
# null sink, its monitor recorded with parecord) takes the sound of the intro in a window under
# Xvfb, with SDL choosing its audio driver as for a user. The recording is aligned with the
# headless WAV of the same run (same clock and keys) at the music's start and a minute later.
# Goal: at most 2 ms of drift per minute and no gap. The window's clock keeps the device's pace,
# so the picture's own drift from the host's clock (its frames' host times in the trace) is taken
# out: the last result line is the sound against the picture. With the window's clock origin in its trace,
# also the sound's lag behind the picture at the music's start (the recorder's latency included), the
# lag a listener hears (the program's queue, the server's stream buffer and sink latency, from
# pactl list sink-inputs while it plays, without the recorder's),
# and the server's CPU while the program ran (it converts a stream whose rate is not its own).
#
#   bench/audio_drift.sh [DIST_DIR...]
#
# Each DIST_DIR (default build/dist) is measured in turn, so a build of main and a new one can be
# compared in one run. The aligner is build/bench/audio_align (BENCH_ALIGN names another); the
# Debian packages it needs (pulseaudio, pulseaudio-utils, xvfb, xauth) are installed when missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/bench_common.sh"
align=${BENCH_ALIGN:-$here/build/bench/audio_align}
[ -x "$align" ] || { echo "audio_drift: $align is missing (cmake --build build --target audio_align)" >&2; exit 1; }
dists=("$@")
[ ${#dists[@]} -gt 0 ] || dists=(build/dist)

"$here/scripts/setup.sh" pulseaudio pulseaudio-utils xvfb xauth

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
bench_start_pulseaudio "$work/pulse" rec
echo "the null sink: $(pactl list sinks short | awk '$2 == "rec" { print $4, $5, $6 }')"

# The music starts 3 s in; Escape 12 s after the span (BENCH_SPAN, 60 s) leaves 5 s + the span
# + 2 s of it to align.
span=${BENCH_SPAN:-60}
clock=12:00:00.00
keys=$(( (span + 12) * 70086 / 1000 ))f=esc
n=0
for dist in "${dists[@]}"; do
  dist=$(cd "$dist" && pwd)
  n=$((n + 1))
  run="$work/run_$n"
  mkdir -p "$run"
  cp -a "$dist"/. "$run"/
  (
    cd "$run"
    ZENOLITH_VIDEO=headless ZENOLITH_CLOCK=$clock ZENOLITH_KEYS=$keys ZENOLITH_WAV="$run/reference.wav" \
      ./ZENOLITH.EXE >/dev/null 2>&1
    # The recording, its samples timed as they come (the server's clock is not the host's).
    mkfifo "$run/monitor.fifo"
    parecord --raw --latency-msec=20 --device=rec.monitor --format=s16le --rate=48000 --channels=1 >"$run/monitor.fifo" &
    recorder=$!
    "$align" capture "$run/recorded.s16" 48000 <"$run/monitor.fifo" >"$run/rate.txt" &
    capture=$!
    sleep 2
    ticks0=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$server_pid/stat"); time0=$(date +%s.%N)
    # The server's side of the lag as it plays: the stream's buffer and the sink's latency, twice a
    # second (the program's stream is the only sink input; the recorder reads the monitor).
    (
      while :; do
        pactl list sink-inputs 2>/dev/null | awk '/Buffer Latency:/ { b = $3 } /Sink Latency:/ { if (b != "") print b, $3 }'
        sleep 0.5
      done
    ) >"$run/latency.txt" &
    poller=$!
    env -u SDL_AUDIODRIVER xvfb-run -a -s "-screen 0 1024x768x24" env ZENOLITH_CLOCK=$clock ZENOLITH_KEYS=$keys \
      ZENOLITH_TRACE="$run/trace.jsonl" ./ZENOLITH.EXE >/dev/null 2>"$run/stderr.txt" || { cat "$run/stderr.txt" >&2; exit 1; }
    ticks1=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$server_pid/stat"); time1=$(date +%s.%N)
    kill "$poller" 2>/dev/null || true
    wait "$poller" 2>/dev/null || true
    sleep 0.5
    kill -INT "$recorder"
    wait "$recorder" || true
    wait "$capture"
    rate=$(awk '/^rate:/ { print $2 }' "$run/rate.txt")
    first_sample=$(awk '/^first_sample:/ { print $2 }' "$run/rate.txt")
    origin=$(awk -F'"clock_origin_ns": ' '/"ev": "window"/ && NF > 1 { split($2, a, /[,}]/); printf "%.9f", a[1] / 1e9; exit }' "$run/trace.jsonl")
    echo "== $dist"
    echo "the server's 48000 Hz came at $rate Hz of the host's clock"
    awk -v a="$ticks0" -v b="$ticks1" -v t0="$time0" -v t1="$time1" -v hz="$(getconf CLK_TCK)" \
      'BEGIN { printf "the server took %.2f%% of a core while the program ran\n", 100 * (b - a) / hz / (t1 - t0) }'
    "$align" "$run/reference.wav" "$run/recorded.s16" "$rate" "$span" ${origin:+"$first_sample" "$origin"} |
      tee "$run/align.txt"
    # The window's clock keeps the sound device's pace, so the picture too may drift from the host's
    # clock: its frames' host times over the same span (half a second of frames at each end), and
    # the sound against the picture.
    read -r from to < <(awk '/^span:/ { print $2, $3 }' "$run/align.txt")
    drift=$(awk '/^result:/ { print $3 }' "$run/align.txt")
    if [ -n "${from:-}" ] && [ -n "$drift" ]; then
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
        }' "$run/trace.jsonl"
    fi
    # The lag a listener hears: a sample waits in the program's queue (its mean fill at the device's
    # requests; it leaves with a request and waits in SDL about as long as the request lasted on
    # average, which the fill at the request counts), then in the server's stream buffer, then in
    # the sink. The picture is shown at its frame's time.
    # (An older build without queue_fill_ms: its target, which the fill is steered to.)
    field() { awk -F"\"$1\": " '/"ev": "audio_output"/ && NF > 1 { split($2, a, /[,}]/); print a[1]; exit }' "$run/trace.jsonl"; }
    fill=$(field queue_fill_ms)
    what="in the queue"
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
  )
done
