#!/usr/bin/env bash
# Headless recording speed: records a headless run (the title, then SECONDS of the demo loop) into
# each kind of file, lossless Matroska (.mkv) and the shareable MP4 (.mp4), and reports how many
# times faster than real time it ran, the program's and ffmpeg's peak memory (ffmpeg runs under GNU
# time through a wrapper on the PATH; the program's own peak is read from /proc while it runs, as
# GNU time would count ffmpeg in it) and the file's size, frames and whether it decodes.
#
#   bench/recording_speed.sh [DIST_DIR] [SECONDS] [OTHER_DIST_DIR]
#
# DIST_DIR defaults to build/dist, SECONDS of demo loop to 60. KINDS (default "mkv mp4") names the
# kinds, taken in turn; BENCH_CPUS (say 0,1) runs the program and its ffmpeg on those cores only
# (taskset), as on a smaller machine. With OTHER_DIST_DIR (another build, say the one before a
# change) the two take turns, ROUNDS times each (default 2), and a table shows them side by side.
# Without it the kinds take turns ROUNDS times (default 1) and a table shows the medians. Needs
# ffmpeg and GNU time (package time).
set -euo pipefail
dist=$(cd "${1:-build/dist}" && pwd)
seconds=${2:-60}
other=${3:+$(cd "$3" && pwd)}
kinds=${KINDS:-mkv mp4}
pin=()
[ -n "${BENCH_CPUS:-}" ] && pin=(taskset -c "$BENCH_CPUS")
for tool in ffmpeg ffprobe /usr/bin/time awk; do
  command -v "$tool" >/dev/null || { echo "recording_speed: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ffmpeg as the program starts it, under GNU time.
mkdir -p "$work/bin"
real_ffmpeg=$(command -v ffmpeg)
cat >"$work/bin/ffmpeg" <<WRAP
#!/bin/sh
exec /usr/bin/time -v -o "$work/ffmpeg_time.txt" "$real_ffmpeg" "\$@"
WRAP
chmod +x "$work/bin/ffmpeg"

# One recording with the build in $1 into a file of kind $2; prints: speed, seconds, program MB,
# ffmpeg MB, file MB, video packets, recorded seconds, decodes.
record() {
  local run="$work/run" file="run.$2" loop escape start end pid hwm=0 value
  rm -rf "$run"
  mkdir -p "$run"
  cp -a "$1"/. "$run"/
  cd "$run"
  # Where the demo loop begins (its star colours: register 20 set alone).
  ZENOLITH_VIDEO=headless ZENOLITH_KEYS=5000f=esc ZENOLITH_TRACE="$run/probe.jsonl" ./ZENOLITH.EXE >/dev/null 2>&1 || true
  loop=$(awk -F'"frame": ' '/"ev": "dac".*"first": 20, "count": 1,/ { split($2, a, ","); print a[1] + 2; exit }' probe.jsonl)
  [ -n "$loop" ] || { echo "recording_speed: no demo loop in the trace" >&2; exit 1; }
  escape=$((loop + seconds * 70086 / 1000))
  start=$(date +%s.%N)
  PATH="$work/bin:$PATH" ZENOLITH_VIDEO=headless ZENOLITH_KEYS="${escape}f=esc" ZENOLITH_RECORD="$run/$file" \
    "${pin[@]}" ./ZENOLITH.EXE >/dev/null 2>"$run/stderr.txt" &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    value=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$value" ] && hwm=$value
    sleep 0.05
  done
  wait "$pid" || { cat "$run/stderr.txt" >&2; exit 1; }
  end=$(date +%s.%N)
  local frames duration decodes=yes
  frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$file")
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
  ffmpeg -v error -i "$file" -f null - 2>"$run/decode.txt" || decodes=no
  [ -s "$run/decode.txt" ] && decodes=no
  awk -v s="$start" -v e="$end" -v d="$duration" -v f="$frames" -v size="$(stat -c %s "$file")" -v prog="$hwm" \
      -v ff="$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/ffmpeg_time.txt")" -v dec="$decodes" \
      'BEGIN { printf "%.1f %.2f %.1f %.1f %.1f %d %.1f %s\n", d / (e - s), e - s, prog / 1024, ff / 1024, size / 1048576, f, d, dec }'
  cd "$work"
}

show() {
  read -r speed took prog ff size frames duration decodes <<<"$2"
  printf "%-8s recorded %.1f s of the intro (%d video packets) in %.2f s: %.1fx real time\n" "$1" "$duration" "$frames" "$took" "$speed"
  printf "%-8s peak memory: program %.1f MB, ffmpeg %.1f MB; file %.1f MB, decodes cleanly: %s\n" "" "$prog" "$ff" "$size" "$decodes"
}

# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

if [ -z "$other" ]; then
  rounds=${ROUNDS:-1}
  declare -A speeds sizes rates programs ffmpegs
  for ((r = 1; r <= rounds; ++r)); do
    for kind in $kinds; do
      a=$(record "$dist" "$kind")
      show "$kind" "$a"
      read -r sa _ pa fa za _ da _ <<<"$a"
      speeds[$kind]+="$sa "
      sizes[$kind]+="$za "
      rates[$kind]+="$(awk -v z="$za" -v d="$da" 'BEGIN { print z * 60 / d }') "
      programs[$kind]+="$pa "
      ffmpegs[$kind]+="$fa "
    done
  done
  echo
  printf "%-5s | %-22s | %-9s | %-13s | %s\n" "kind" "speed, median (min-max)" "file MB" "MB a minute" "peak program / ffmpeg MB"
  for kind in $kinds; do
    read -r -a s <<<"${speeds[$kind]}"
    lo=$(printf '%s\n' "${s[@]}" | sort -g | head -1)
    hi=$(printf '%s\n' "${s[@]}" | sort -g | tail -1)
    mid=$(printf '%s\n' "${s[@]}" | median)
    size=$(printf '%s\n' ${sizes[$kind]} | median)
    printf "%-5s | %5.1fx (%5.1f-%5.1f)    | %9.1f | %13.1f | %.1f / %.1f\n" "$kind" "$mid" "$lo" "$hi" "$size" \
      "$(printf '%s\n' ${rates[$kind]} | median)" \
      "$(printf '%s\n' ${programs[$kind]} | median)" "$(printf '%s\n' ${ffmpegs[$kind]} | median)"
  done
  exit 0
fi
rounds=${ROUNDS:-2}
results=()
for ((r = 1; r <= rounds; ++r)); do
  for kind in $kinds; do
    a=$(record "$other" "$kind")
    show "other $kind" "$a"
    b=$(record "$dist" "$kind")
    show "this $kind" "$b"
    results+=("$kind|$a|$b")
  done
done
echo
printf "%-5s | %-34s | %-34s\n" "kind" "other: speed, program/ffmpeg MB, file" "this: speed, program/ffmpeg MB, file"
for entry in "${results[@]}"; do
  IFS='|' read -r kind a b <<<"$entry"
  read -r sa _ pa fa za _ <<<"$a"
  read -r sb _ pb fb zb _ <<<"$b"
  printf "%-5s | %5.1fx, %6.1f / %6.1f MB, %6.1f MB | %5.1fx, %6.1f / %6.1f MB, %6.1f MB\n" "$kind" "$sa" "$pa" "$fa" "$za" "$sb" "$pb" "$fb" "$zb"
done
