#!/usr/bin/env bash
# Short runs through a sound server whose sink is idle when the program starts (each run on a
# server just started: a PulseAudio null sink then wakes about 1.8 s late, later 0.2-1.9 s;
# PipeWire's at once), with every core busy (stress-ng): the trace's
# late start, what it skipped and whether it resynced; whether the music is whole from its first
# note (the sink's monitor, recorded from the program's start, aligned with the headless WAV of the
# same run half a second at a time: sound left out moves the offset by as much); the first note's
# lag behind the picture (the recorder's latency included); and the largest frame-to-frame jump of
# a displayed frame's lateness (its host time less its emulated time, from the trace's frames
# after the first second, the last one, at the exit, left out).
#
#   bench/audio_start.sh [DIST_DIR...]
#
# BENCH_RUNS runs (default 8) of BENCH_SECONDS each (default 12: Escape 6 s before the end) of each
# DIST_DIR (default build/dist), taking turns, through each of BENCH_RIGS (default
# "pipewire:pulseaudio pulseaudio": pipewire-pulse through SDL's pulseaudio driver, and a PulseAudio
# null sink, SDL choosing), under each of BENCH_LOADS (default "busy": stress-ng on every core,
# BENCH_STRESS_CPUS of them; "idle" for none). A table of the medians (min-max) ends it. The
# aligner is build/bench/audio_align (BENCH_ALIGN names another); the Debian packages it needs
# (the servers, stress-ng, Xvfb) are installed when missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
align=${BENCH_ALIGN:-$here/build/bench/audio_align}
[ -x "$align" ] || { echo "audio_start: $align is missing (cmake --build build --target audio_align)" >&2; exit 1; }
dists=("$@")
[ ${#dists[@]} -gt 0 ] || dists=(build/dist)
rigs=(${BENCH_RIGS:-pipewire:pulseaudio pulseaudio})
loads=(${BENCH_LOADS:-busy})
runs=${BENCH_RUNS:-8}
seconds=${BENCH_SECONDS:-12}
. "$here/bench/audio_servers.sh"

# shellcheck disable=SC2046
"$here/scripts/setup.sh" $(audio_packages) stress-ng

work=$(mktemp -d)
cleanup() {
  audio_cleanup
  if [ -n "${BENCH_KEEP:-}" ]; then echo "the runs' files: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

clock=12:00:00.00
keys=$(( (seconds - 6) * 1000 ))ms=esc
audio_prepare_dists "${dists[@]}"

# A field of the trace's audio_output event, "-" where it has none.
audio_field() {
  local v
  v=$(grep '"ev": "audio_output"' "$1" | grep -o "\"$2\": [-0-9.]*" | awk '{ print $2 }')
  echo "${v:--}"
}

# One run of build n: its line, and a row of the table in $work/rows.
measure() {
  local n=$1 rig=$2 load=$3 i=$4 run="$work/run_${2//:/_}_$3_$1_$4"
  mkdir -p "$run"
  # The recorder starts with the program, so the sink is as idle as a user's.
  audio_record_start "$run"
  audio_run_window "$n" "$run"
  sleep 0.5
  audio_record_stop
  local rate first_sample origin
  rate=$(awk '/^rate:/ { print $2 }' "$run/rate.txt")
  first_sample=$(awk '/^first_sample:/ { print $2 }' "$run/rate.txt")
  origin=$(awk -F'"clock_origin_ns": ' '/"ev": "window"/ && NF > 1 { split($2, a, /[,}]/); printf "%.9f", a[1] / 1e9; exit }' "$run/trace.jsonl")
  "$align" whole "$work/reference_$n.wav" "$run/recorded.s16" "$rate" ${origin:+"$first_sample" "$origin"} \
    >"$run/align.txt" || true
  local jump
  jump=$(awk -F'[:,}]' '
    /^\{"ev": "frame"/ {
      for (i = 1; i < NF; i++) { if ($i ~ /"t"$/) t = $(i + 1); if ($i ~ /"host_ms"$/) h = $(i + 1) }
      if (t < 1000) next
      # The jump into each frame counts once the next has come: the last frame is left out.
      if (pending != "" && pending > m) m = pending
      if (k++) { pending = h - t - late; if (pending < 0) pending = -pending }
      late = h - t
    }
    END { printf "%.3f", m }' "$run/trace.jsonl")
  # The row: rig, load, build, late start, silence skipped, resyncs, dropped, underruns, whole (1/0),
  # largest step, gaps, the first note's lag, the largest jump of the lateness, the first sound.
  awk -v rig="$rig" -v load="$load" -v n="$n" -v jump="$jump" \
    -v late="$(audio_field "$run/trace.jsonl" late_start_ms)" -v skipped="$(audio_field "$run/trace.jsonl" skipped_silence_ms)" \
    -v resyncs="$(audio_field "$run/trace.jsonl" resyncs)" -v dropped="$(audio_field "$run/trace.jsonl" dropped_ms)" \
    -v underruns="$(audio_field "$run/trace.jsonl" underruns)" '
    /^whole:/ {
      found = 1; step = $3; gaps = $5; head = $8
      whole = $3 < 0.25 && $5 == 0 && $9 == 0 && head < 1 && head > -1
    }
    /^lag:/ { for (i = 1; i < NF; i++) if ($i == "recorder") lag = $(i + 1) }
    END {
      if (!found) { step = "-"; gaps = "-"; head = "-"; whole = 0 }
      printf "%s %s %s %s %s %s %s %s %d %s %s %s %s %s\n", rig, load, n, late, skipped, resyncs, dropped, underruns,
        whole, step, gaps, lag == "" ? "-" : lag, jump, head
    }' "$run/align.txt" | tee -a "$work/rows" | awk '{
      printf "%s, %s, build %s: late start %s ms, silence skipped %s ms, %s resyncs, %s ms dropped, %s underruns; music %s (first sound %s ms from the first note, largest step %s ms, %s gaps), the first note %s ms after the picture; lateness jumps up to %s ms\n",
        $1, $2, $3, $4, $5, $6, $7, $8, $9 ? "whole" : "NOT whole", $14, $10, $11, $12, $13 }'
}

# Each run on a server of its own, just started: its sink as idle for every build.
for rig in "${rigs[@]}"; do
  for load in "${loads[@]}"; do
    [ "$load" = busy ] && audio_stress_start
    for i in $(seq "$runs"); do
      for n in $(seq ${#dists[@]}); do
        audio_rig_start "$rig" >/dev/null
        measure "$n" "$rig" "$load" "$i"
        audio_rig_stop
      done
    done
    audio_stress_stop
  done
done

echo
echo "== summary: $runs runs of $seconds s each; medians (min-max)"
for n in $(seq ${#dists[@]}); do echo "build $n: ${dist_dir[n]}"; done
printf '%-20s %-5s %-5s %-22s %-22s %-8s %-12s %-9s %-8s %-20s %s\n' rig load build "late start (ms)" \
  "silence skipped (ms)" resyncs "dropped (ms)" underruns "music whole" "first note lag (ms)" "largest lateness jump (ms)"
for rig in "${rigs[@]}"; do
  for load in "${loads[@]}"; do
    for n in $(seq ${#dists[@]}); do
      awk -v rig="$rig" -v load="$load" -v n="$n" "$audio_awk_stat"'
        function total(col,   i, s) { s = 0; for (i = 1; i <= rows; i++) if (r[i, col] != "-") s += r[i, col]; return s }
        function most(col,   i, s) { s = 0; for (i = 1; i <= rows; i++) if (r[i, col] != "-" && r[i, col] + 0 > s) s = r[i, col] + 0; return s }
        $1 == rig && $2 == load && $3 == n { rows++; for (c = 4; c <= 13; c++) r[rows, c] = $c }
        END {
          if (!rows) exit
          f = "%.1f"
          printf "%-20s %-5s %-5s %-22s %-22s %-8s %-12s %-9s %-8s %-20s %s\n", rig, load, n, stat(4, f), stat(5, f),
            sprintf("%d", total(6)), sprintf("%.1f", most(7)), sprintf("%d", total(8)), sprintf("%d/%d", total(9), rows),
            stat(12, f), stat(13, f)
        }' "$work/rows"
    done
  done
done
