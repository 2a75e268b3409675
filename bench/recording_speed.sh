#!/usr/bin/env bash
# Headless recording speed: records a headless run (the title, then SECONDS of the demo loop) into
# a Matroska file and reports how many times faster than real time it ran, the program's and
# ffmpeg's peak memory (ffmpeg runs under GNU time through a wrapper on the PATH) and the file's
# size, frames and whether it decodes.
#
#   bench/recording_speed.sh [DIST_DIR] [SECONDS]
#
# DIST_DIR defaults to build/dist, SECONDS of demo loop to 60. Needs ffmpeg and GNU time (package time).
set -euo pipefail
dist=$(cd "${1:-build/dist}" && pwd)
seconds=${2:-60}
for tool in ffmpeg ffprobe /usr/bin/time awk; do
  command -v "$tool" >/dev/null || { echo "recording_speed: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$dist"/. "$work"/
cd "$work"

# Where the demo loop begins (its star colours: register 20 set alone).
ZENOLITH_VIDEO=headless ZENOLITH_KEYS=5000f=esc ZENOLITH_TRACE="$work/probe.jsonl" ./ZENOLITH.EXE >/dev/null 2>&1 || true
loop=$(awk -F'"frame": ' '/"ev": "dac".*"first": 20, "count": 1,/ { split($2, a, ","); print a[1] + 2; exit }' probe.jsonl)
[ -n "$loop" ] || { echo "recording_speed: no demo loop in the trace" >&2; exit 1; }
escape=$((loop + seconds * 70086 / 1000))

# ffmpeg as the program starts it, under GNU time.
mkdir -p "$work/bin"
real_ffmpeg=$(command -v ffmpeg)
cat >"$work/bin/ffmpeg" <<WRAP
#!/bin/sh
exec /usr/bin/time -v -o "$work/ffmpeg_time.txt" "$real_ffmpeg" "\$@"
WRAP
chmod +x "$work/bin/ffmpeg"

start=$(date +%s.%N)
PATH="$work/bin:$PATH" /usr/bin/time -v -o "$work/time.txt" env ZENOLITH_VIDEO=headless ZENOLITH_KEYS="${escape}f=esc" \
  ZENOLITH_RECORD="$work/run.mkv" ./ZENOLITH.EXE >/dev/null 2>"$work/stderr.txt" || { cat "$work/stderr.txt" >&2; exit 1; }
end=$(date +%s.%N)

frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 run.mkv)
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 run.mkv)
decodes=yes
ffmpeg -v error -i run.mkv -f null - 2>"$work/decode.txt" || decodes=no
[ -s "$work/decode.txt" ] && decodes=no
rss() { awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$1"; }
awk -v s="$start" -v e="$end" -v d="$duration" -v f="$frames" -v size="$(stat -c %s run.mkv)" \
    -v prog="$(rss "$work/time.txt")" -v ff="$(rss "$work/ffmpeg_time.txt")" -v dec="$decodes" 'BEGIN {
  printf "recorded: %.1f s of the intro (%d video packets) in %.2f s: %.1fx real time\n", d, f, e - s, d / (e - s)
  printf "peak memory: program %s MB, ffmpeg %s MB\n", prog, ff
  printf "file: %.1f MB, decodes cleanly: %s\n", size / 1048576, dec
}'
