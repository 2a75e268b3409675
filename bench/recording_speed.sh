#!/usr/bin/env bash
# Headless recording speed: records a headless run (the title, then SECONDS of the demo loop) into
# a Matroska file and reports how many times faster than real time it ran, the program's and
# ffmpeg's peak memory (ffmpeg runs under GNU time through a wrapper on the PATH; the program's
# own peak is read from /proc while it runs, as GNU time would count ffmpeg in it) and the file's
# size, frames and whether it decodes.
#
#   bench/recording_speed.sh [DIST_DIR] [SECONDS] [OTHER_DIST_DIR]
#
# DIST_DIR defaults to build/dist, SECONDS of demo loop to 60. With OTHER_DIST_DIR (another build,
# say the one before a change) the two take turns, ROUNDS times each (default 2), and a table shows
# them side by side. Needs ffmpeg and GNU time (package time).
set -euo pipefail
dist=$(cd "${1:-build/dist}" && pwd)
seconds=${2:-60}
other=${3:+$(cd "$3" && pwd)}
rounds=${ROUNDS:-2}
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

# One recording with the build in $1; prints: speed, seconds, program MB, ffmpeg MB, file MB,
# video packets, recorded seconds, decodes.
record() {
  local run="$work/run" loop escape start end pid hwm=0 value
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
  PATH="$work/bin:$PATH" ZENOLITH_VIDEO=headless ZENOLITH_KEYS="${escape}f=esc" ZENOLITH_RECORD="$run/run.mkv" \
    ./ZENOLITH.EXE >/dev/null 2>"$run/stderr.txt" &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    value=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$value" ] && hwm=$value
    sleep 0.05
  done
  wait "$pid" || { cat "$run/stderr.txt" >&2; exit 1; }
  end=$(date +%s.%N)
  local frames duration decodes=yes
  frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 run.mkv)
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 run.mkv)
  ffmpeg -v error -i run.mkv -f null - 2>"$run/decode.txt" || decodes=no
  [ -s "$run/decode.txt" ] && decodes=no
  awk -v s="$start" -v e="$end" -v d="$duration" -v f="$frames" -v size="$(stat -c %s run.mkv)" -v prog="$hwm" \
      -v ff="$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/ffmpeg_time.txt")" -v dec="$decodes" \
      'BEGIN { printf "%.1f %.2f %.1f %.1f %.1f %d %.1f %s\n", d / (e - s), e - s, prog / 1024, ff / 1024, size / 1048576, f, d, dec }'
  cd "$work"
}

show() {
  read -r speed took prog ff size frames duration decodes <<<"$2"
  printf "%-8s recorded %.1f s of the intro (%d video packets) in %.2f s: %.1fx real time\n" "$1" "$duration" "$frames" "$took" "$speed"
  printf "%-8s peak memory: program %.1f MB, ffmpeg %.1f MB; file %.1f MB, decodes cleanly: %s\n" "" "$prog" "$ff" "$size" "$decodes"
}

if [ -z "$other" ]; then
  show "" "$(record "$dist")"
  exit 0
fi
results=()
for ((r = 1; r <= rounds; ++r)); do
  a=$(record "$other")
  show "other" "$a"
  b=$(record "$dist")
  show "this" "$b"
  results+=("$a|$b")
done
echo
printf "%-6s | %-34s | %-34s\n" "round" "other: speed, program/ffmpeg MB, file" "this: speed, program/ffmpeg MB, file"
r=0
for pair in "${results[@]}"; do
  r=$((r + 1))
  IFS='|' read -r a b <<<"$pair"
  read -r sa _ pa fa za _ <<<"$a"
  read -r sb _ pb fb zb _ <<<"$b"
  printf "%-6s | %5.1fx, %6.1f / %6.1f MB, %6.1f MB | %5.1fx, %6.1f / %6.1f MB, %6.1f MB\n" "$r" "$sa" "$pa" "$fa" "$za" "$sb" "$pb" "$fb" "$zb"
done
