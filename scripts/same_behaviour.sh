#!/usr/bin/env bash
# Shows whether two builds of the program behave the same: runs each row of the table below once in
# each of two dist folders, headless in virtual time, and compares what the runs did. One line a
# row; exits 0 when every row is the same, 1 when one differs (with a short diff of the first
# difference), 2 on bad usage.
#
#   scripts/same_behaviour.sh OLD_DIST NEW_DIST       e.g. ../base/build/dist build/dist
#
# Each run copies the dist folder's files into a fresh folder of its own, changes the copy as the
# row says, and runs ./ZENOLITH.EXE there with an environment of only PATH, LC_ALL=C, the defaults
# (ZENOLITH_VIDEO=headless, ZENOLITH_CLOCK=12:00:00.00, ZENOLITH_TRACE=trace.jsonl,
# ZENOLITH_WAV=sound.wav, all in the run's folder) and the row's settings, within a time limit.
# Compared, per run: the exit code; standard output and standard error; the trace, line by line
# as text; every file left in the folder (name, type, mode, size, and bytes: the WAV, PNG frames,
# screenshots, ZENOLITH.PAL...); a recording by its stream parameters and its decoded frames.
# The build's own files (ZENOLITH.EXE, ZENOLITH.DAT, COMMAND.COM) are the input, not the
# behaviour: where a run leaves one as it was copied, only its name, type and mode are compared.
#
# Left out of the comparison, as they report the host rather than the emulated machine:
#   - "host_ms" of the trace's "frame" events: the host's wall clock when the frame was shown.
#   - the fields of the trace's "window" and "audio_output" events after "frame" (renderer, host
#     refresh rate, host clock origin, first frame's host time; the audio device's driver, rate,
#     pace, callbacks, underruns, clock corrections). Only a window writes them; the event itself,
#     with its emulated "t" and "frame", is still compared, so one that appears headless shows.
#   - the run's folder, wherever it appears in text (the trace's "run" event names COMSPEC's
#     program by its full path, messages name files): replaced by <RUN>, as the two runs' folders
#     differ.
#   - the speed in a recording's progress lines on standard error ("20.1x real time"), and those
#     progress lines but the last (they come every 10 s of host time).
#   - the bytes of a recording (.mkv, .mov): ffmpeg's muxer writes a random identifier and the
#     time; its streams' parameters and decoded frames and sound (ffmpeg's framemd5) are compared.
#   - where the music starts in ZENOLITH.EXE (the trace's "seek" and "size" of that file): the
#     native program's length, which every build has its own, comes before the music; it is
#     compared as the distance from the file's end ("end-66146").
# A row that needs a tool (ffmpeg for a recording) is skipped where it is missing.
set -euo pipefail

me="scripts/same_behaviour.sh"
if [ $# -ne 2 ]; then
  echo "usage: $me OLD_DIST NEW_DIST" >&2
  exit 2
fi
old_dist="$(cd "$1" 2>/dev/null && pwd)" || { echo "$me: no folder $1" >&2; exit 2; }
new_dist="$(cd "$2" 2>/dev/null && pwd)" || { echo "$me: no folder $2" >&2; exit 2; }
for d in "$old_dist" "$new_dist"; do
  [ -x "$d/ZENOLITH.EXE" ] || { echo "$me: $d holds no ZENOLITH.EXE" >&2; exit 2; }
done

# Seconds a run may take before it counts as hung.
time_limit="${SAME_BEHAVIOUR_TIME_LIMIT:-60}"

# One row a line: a name, then words that are either a setting (VAR=VALUE; VAR= sets it empty,
# a default is replaced by the row's), or a change to the run's copy of the folder:
#   rm:FILE  removes FILE    ro:FILE  makes FILE read-only    mkdir:DIR  makes the folder DIR
#   needs:TOOL  the row is skipped when TOOL is not on the PATH
# Every row ends by itself (Escape or a break; a bad setting ends before the start). The trace
# does not hold the pixels: rows that are about the picture (the clock seeds the star field)
# capture frames.
table='
clock_midnight       ZENOLITH_CLOCK=00:00:00.00 ZENOLITH_KEYS=900f=esc mkdir:cap ZENOLITH_CAPTURE=cap ZENOLITH_FRAMES=every:25
clock_noon           ZENOLITH_CLOCK=12:00:00.00 ZENOLITH_KEYS=900f=esc mkdir:cap ZENOLITH_CAPTURE=cap ZENOLITH_FRAMES=every:25
clock_last           ZENOLITH_CLOCK=23:59:59.99 ZENOLITH_KEYS=900f=esc mkdir:cap ZENOLITH_CAPTURE=cap ZENOLITH_FRAMES=every:25
clock_morning        ZENOLITH_CLOCK=07:31:05.42 ZENOLITH_KEYS=2000f=esc mkdir:cap ZENOLITH_CAPTURE=cap ZENOLITH_FRAMES=every:50
card_a220            ZENOLITH_BLASTER=A220 ZENOLITH_KEYS=900f=esc
card_a240            ZENOLITH_BLASTER=A240 ZENOLITH_KEYS=900f=esc
card_none            ZENOLITH_BLASTER=none ZENOLITH_KEYS=900f=esc
esc_900f             ZENOLITH_KEYS=900f=esc
esc_2000f            ZENOLITH_KEYS=2000f=esc
esc_1500ms           ZENOLITH_KEYS=1500ms=esc
esc_in_title         ZENOLITH_KEYS=10f=esc
two_keys             ZENOLITH_KEYS=300f=space,900f=esc
many_keys            ZENOLITH_KEYS=100f=enter,400ms=a,600f=up,700f=f1,800f=7,1100f=esc,1101f=esc
ctrl_c_title         ZENOLITH_KEYS=50f=ctrl-c
ctrl_break_loop      ZENOLITH_KEYS=1200f=ctrl-break
ctrl_c_3000ms        ZENOLITH_KEYS=3000ms=ctrl-c
comspec_empty        COMSPEC= ZENOLITH_KEYS=900f=esc
comspec_missing      COMSPEC=/nonexistent/NOPE.COM ZENOLITH_KEYS=900f=esc
comspec_missing_here COMSPEC=NOPE.COM ZENOLITH_KEYS=900f=esc
no_interpreter       rm:COMMAND.COM ZENOLITH_KEYS=900f=esc
no_picture           rm:ZENOLITH.DAT ZENOLITH_KEYS=900f=esc
read_only_picture    ro:ZENOLITH.DAT ZENOLITH_KEYS=900f=esc
read_only_program    ro:ZENOLITH.EXE ZENOLITH_KEYS=900f=esc
bad_keys             ZENOLITH_KEYS=bogus
bad_key_name         ZENOLITH_KEYS=900f=nokey
bad_blaster          ZENOLITH_BLASTER=A999 ZENOLITH_KEYS=900f=esc
bad_clock            ZENOLITH_CLOCK=24:00:00.00 ZENOLITH_KEYS=900f=esc
bad_frames           ZENOLITH_FRAMES=every:0 ZENOLITH_KEYS=900f=esc
window_settings      ZENOLITH_PACING=host ZENOLITH_SCALE=nearest ZENOLITH_FULLSCREEN=1 ZENOLITH_KEYS=900f=esc
capture_frames       mkdir:cap ZENOLITH_CAPTURE=cap ZENOLITH_FRAMES=1,100-102,every:500 ZENOLITH_KEYS=1500f=esc
capture_no_folder    ZENOLITH_CAPTURE=nowhere ZENOLITH_FRAMES=1-3 ZENOLITH_KEYS=900f=esc
untraced             ZENOLITH_TRACE= ZENOLITH_WAV= mkdir:cap ZENOLITH_CAPTURE=cap ZENOLITH_FRAMES=every:50 ZENOLITH_KEYS=1500f=esc
wav_no_folder        ZENOLITH_WAV=nowhere/sound.wav ZENOLITH_KEYS=900f=esc
screenshot_key       ZENOLITH_KEYS=900f=ctrl-f5,1000f=esc
sound_key            ZENOLITH_KEYS=900f=ctrl-f6,1000f=ctrl-f6,1100f=esc
record               needs:ffmpeg needs:ffprobe ZENOLITH_RECORD=run.mkv ZENOLITH_KEYS=900f=esc
'
defaults=(ZENOLITH_VIDEO=headless ZENOLITH_CLOCK=12:00:00.00 ZENOLITH_TRACE=trace.jsonl ZENOLITH_WAV=sound.wav)

work="$(mktemp -d)"
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/o" "$work/n"   # the same length, so both runs' folders have paths of one length

# Replaces the run folder's path by <RUN> in standard input.
hide_folder() {
  local pattern
  pattern="$(printf '%s' "$1" | sed 's/[][\.*^$|]/\\&/g')"
  sed "s|$pattern|<RUN>|g"
}

# Runs one row in a fresh copy of DIST at FOLDER; its outputs, made comparable, go to FOLDER.out/.
run_row() {
  local dist="$1" folder="$2" out="$2.out"
  shift 2
  mkdir "$folder" "$out"
  cp -a "$dist/." "$folder/"
  local -A settings=()
  local order=() word name
  for word in "${defaults[@]}" "$@"; do
    case "$word" in
      rm:*) rm -rf "$folder/${word#rm:}" ;;
      ro:*) chmod a-w "$folder/${word#ro:}" ;;
      mkdir:*) mkdir -p "$folder/${word#mkdir:}" ;;
      needs:*) ;;
      *=*)
        name="${word%%=*}"
        [ -n "${settings[$name]+set}" ] || order+=("$name")
        settings[$name]="${word#*=}"
        ;;
      *) echo "$me: row word '$word' is neither VAR=VALUE nor a folder change" >&2; exit 2 ;;
    esac
  done
  local env_args=()
  for name in "${order[@]}"; do env_args+=("$name=${settings[$name]}"); done
  # The files as the run finds them: the build's own bytes, left out where the run leaves them so.
  (cd "$folder" && find . -type f -printf '%P\0' | xargs -0 -r sha256sum) >"$out/copied"
  local program_size
  program_size="$(stat -c %s "$folder/ZENOLITH.EXE" 2>/dev/null || echo 0)"

  local code=0
  (cd "$folder" && exec timeout -k 5 "$time_limit" env -i PATH="$PATH" LC_ALL=C "${env_args[@]}" ./ZENOLITH.EXE \
      </dev/null >"$out/stdout.raw" 2>"$out/stderr.raw") || code=$?
  echo "$code" >"$out/exit"
  hide_folder "$folder" <"$out/stdout.raw" >"$out/stdout"
  # A recording's progress: the speed is the host's, and only the last line is not paced by it.
  hide_folder "$folder" <"$out/stderr.raw" |
    sed -E 's/([0-9]+ frames, [0-9.]+ s of the intro), [0-9.]+x real time/\1, <N>x real time/' |
    awk '/^Recording: [0-9]+ frames, .*real time$/ { held = $0; next }
         { if (held != "") print held; held = ""; print }
         END { if (held != "") print held }' >"$out/stderr"
  rm "$out/stdout.raw" "$out/stderr.raw"

  local trace="${settings[ZENOLITH_TRACE]:-}"
  if [ -n "$trace" ] && [ -f "$folder/$trace" ]; then
    sed -E -e 's/, "host_ms": [^,}]*//' \
           -e 's/^(\{"ev": "(window|audio_output)", "t": [^,]*, "frame": [0-9]+).*/\1}/' "$folder/$trace" |
      awk -v size="$program_size" '
        /^\{"ev": "file", / && /"op": "(seek|size)", "name": "ZENOLITH\.EXE", "bytes": [0-9]+,/ {
          match($0, /"bytes": [0-9]+/)
          n = substr($0, RSTART + 9, RLENGTH - 9) - size
          $0 = substr($0, 1, RSTART - 1) "\"bytes\": \"end" (n >= 0 ? "+" : "") n "\"" substr($0, RSTART + RLENGTH)
        }
        { print }' |
      hide_folder "$folder" >"$out/trace"
  else
    echo "(no trace)" >"$out/trace"
  fi

  # The files left: name, type, mode and size of each, the bytes of all but the trace and recordings.
  : >"$out/recordings"
  (cd "$folder" && find . -mindepth 1 -printf '%P %y %m %s\n' | LC_ALL=C sort) |
    while read -r path type mode size; do
      local sum
      if [ "$path" = "$trace" ]; then
        echo "$path $type $mode (compared as the trace)"
      elif [[ "$path" =~ \.(mkv|mov)$ ]] && [ "$type" = f ]; then
        echo "$path $type $mode (compared decoded)"
        {
          echo "== $path"
          ffprobe -v error -show_entries \
            format=format_name:stream=index,codec_name,profile,width,height,pix_fmt,sample_aspect_ratio,display_aspect_ratio,r_frame_rate,time_base,sample_rate,channels,sample_fmt,duration_ts \
            -of default=nw=1 "$folder/$path" 2>&1 || true
          ffmpeg -nostdin -v error -i "$folder/$path" -map 0 -f framemd5 - 2>&1 || true
        } | hide_folder "$folder" >>"$out/recordings"
      elif [ "$type" = f ]; then
        sum="$(sha256sum <"$folder/$path" | cut -c1-64)"
        if grep -qxF "$sum  $path" "$out/copied"; then
          echo "$path $type $mode (as copied)"
        else
          echo "$path $type $mode $size $sum"
        fi
      else
        echo "$path $type $mode"
      fi
    done >"$out/files"
}

# What differs between two runs: a line naming the parts, then a short diff of the first part;
# nothing when they are the same.
first_difference() {
  local a="$1" b="$2" part path parts=()
  for part in exit stdout stderr trace files recordings; do
    cmp -s "$a.out/$part" "$b.out/$part" || parts+=("$part")
  done
  [ ${#parts[@]} -gt 0 ] || return 0
  echo "in: $(printf "%s, " "${parts[@]}" | sed "s/, $//")"
  part="${parts[0]}"
  if [ "$part" != files ]; then
    # The first line that differs, around its first character that differs.
    awk -v old="$a.out/$part" -v new="$b.out/$part" -v part="$part" 'BEGIN {
      while (1) {
        r1 = (getline x < old); r2 = (getline y < new)
        if (r1 <= 0 && r2 <= 0) exit
        line++
        if (r1 <= 0) x = "(ends before this line)"
        if (r2 <= 0) y = "(ends before this line)"
        if (x == y) continue
        c = 1
        while (substr(x, c, 1) == substr(y, c, 1)) c++
        from = c > 60 ? c - 60 : 1
        printf "    %s line %d, column %d:\n", part, line, c
        before = (from > 1) ? "..." : ""
        printf "    old: %s%s%s\n", before, substr(x, from, 120), (length(x) > from + 119) ? "..." : ""
        printf "    new: %s%s%s\n", before, substr(y, from, 120), (length(y) > from + 119) ? "..." : ""
        exit
      }
    }'
    echo "    ($(wc -l <"$a.out/$part") lines old, $(wc -l <"$b.out/$part") new)"
  else
    diff -u "$a.out/$part" "$b.out/$part" | sed -n '3,$p' | grep -E '^[-+]' | head -n 8 | cut -c1-160 |
      sed 's/^-/    old: /; s/^+/    new: /' || true
    # The first byte that differs in each file both runs left (the first few files).
    while read -r path _ _ _ sum; do
      [ -f "$a/$path" ] && [ -f "$b/$path" ] && [ -n "$sum" ] || continue
      cmp "$a/$path" "$b/$path" 2>&1 | head -n 1 | sed "s|$a/|old/|; s|$b/|new/|; s/^/    /" || true
    done < <(diff "$a.out/files" "$b.out/files" | sed -n 's/^< //p' | head -n 3)
  fi
}

echo "old: $old_dist"
echo "new: $new_dist"
# The builds' own files: what differs between them is not compared, only what the runs do.
dist_files="$( (cd "$old_dist" && find . -mindepth 1 -printf '%P\n'; cd "$new_dist" && find . -mindepth 1 -printf '%P\n') |
  LC_ALL=C sort -u)"
notes=()
while read -r path; do
  if [ ! -e "$old_dist/$path" ]; then notes+=("$path only in new")
  elif [ ! -e "$new_dist/$path" ]; then notes+=("$path only in old")
  elif [ -f "$old_dist/$path" ] && ! cmp -s "$old_dist/$path" "$new_dist/$path"; then notes+=("$path differs")
  fi
done <<<"$dist_files"
[ ${#notes[@]} = 0 ] && echo "the two folders hold the same files" ||
  { printf 'the two folders: '; (IFS=';'; printf '%s\n' "${notes[*]}" | sed 's/;/; /g'); }
same=0 different=0 skipped=0 index=0 shown=0
while read -r name words; do
  [ -n "$name" ] || continue
  read -r -a row <<<"$words"
  missing=""
  for word in "${row[@]}"; do
    [[ "$word" != needs:* ]] || command -v "${word#needs:}" >/dev/null || missing="$missing ${word#needs:}"
  done
  if [ -n "$missing" ]; then
    printf '%-9s  %-20s  (no%s)\n' skipped "$name" "$missing"
    skipped=$((skipped + 1))
    continue
  fi
  index=$((index + 1))
  tag="$(printf '%02d' "$index")"
  # The two runs side by side: each has its own folder and its own virtual clock.
  run_row "$old_dist" "$work/o/$tag" "${row[@]}" &
  old_run=$!
  run_row "$new_dist" "$work/n/$tag" "${row[@]}"
  wait "$old_run" || exit $?
  code="$(cat "$work/o/$tag.out/exit")"
  if [ "$(cat "$work/o/$tag.out/trace")" = "(no trace)" ]; then
    traced="no trace"
  else
    traced="$(wc -l <"$work/o/$tag.out/trace") trace lines"
  fi
  summary="exit $code, $traced, $(wc -l <"$work/o/$tag.out/files") files"
  difference="$(first_difference "$work/o/$tag" "$work/n/$tag")"
  # timeout's codes: 124 when the run ended on its TERM, 137 when it had to be killed.
  hung=""
  [[ "$(cat "$work/o/$tag.out/exit")" =~ ^(124|137)$ ]] && hung="$hung old"
  [[ "$(cat "$work/n/$tag.out/exit")" =~ ^(124|137)$ ]] && hung="$hung new"
  if [ -n "$hung" ]; then
    printf '%-9s  %-20s  ran over %s s:%s\n' HUNG "$name" "$time_limit" "$hung"
    different=$((different + 1))
  elif [ -z "$difference" ]; then
    printf '%-9s  %-20s  %s\n' same "$name" "$summary"
    same=$((same + 1))
  else
    printf '%-9s  %-20s  %s\n' DIFFERENT "$name" "$(head -n 1 <<<"$difference")"
    if [ "$shown" = 0 ]; then
      echo "    row: $words"
      tail -n +2 <<<"$difference"
      shown=1
    fi
    different=$((different + 1))
  fi
  chmod -R u+w "$work/o/$tag" "$work/n/$tag"
  rm -rf "$work/o/$tag" "$work/n/$tag" "$work/o/$tag.out" "$work/n/$tag.out"
done <<<"$table"

echo "$((same + different)) runs: $same same, $different different$([ "$skipped" = 0 ] || echo ", $skipped skipped")"
[ "$different" = 0 ]
