# Sourced by the sound benchmarks (audio_drift.sh, audio_start.sh): sound servers of their own with a
# null sink named rec, its monitor recorded and timed, every core kept busy, the builds and their
# runs in a window, and the tables' medians. Each server runs in its own runtime folder under the
# caller's $work; everything started here is ended by its PID.
#
#   audio_packages                 the Debian packages these need
#   audio_rig_start RIG            RIG: pulseaudio (PulseAudio; SDL chooses its driver, as for a
#                                  user), pipewire:DRIVER (PipeWire with wireplumber and
#                                  pipewire-pulse on a session bus of its own; SDL_AUDIODRIVER=DRIVER,
#                                  pipewire or pulseaudio). Sets rig_env (the program's environment)
#                                  and rig_pids (the server's processes, for their CPU).
#   audio_rig_stop
#   audio_record_start DIR / audio_record_stop DIR
#                                  the sink's monitor into DIR/recorded.s16, timed (DIR/rate.txt)
#   audio_stress_start / audio_stress_stop
#                                  stress-ng on every core (BENCH_STRESS_CPUS, default nproc)
#   audio_cpu_ticks                the server's CPU ticks so far
#   audio_prepare_dists DIST...    each build copied to $work/dist_N (dist_dir[N] its folder), with
#                                  the headless WAV of the run ($clock, $keys): $work/reference_N.wav
#   audio_run_window N RUN         build N in a window under Xvfb through the rig, its trace in
#                                  RUN/trace.jsonl
#   audio_awk_stat                 awk's stat(col, format): the median (min..max) of a column of the
#                                  rows r[1..rows, col], "-" for none

audio_packages() { echo pulseaudio pulseaudio-utils pipewire pipewire-bin wireplumber pipewire-pulse dbus-daemon xvfb xauth; }

rig_env=()
rig_pids=()
rig_started=()
recorder_pid=
capture_pid=
stress_pid=

# Runs "$@" in the background with its output in $1's log; its PID goes on the list to end.
audio_spawn() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  rig_started+=("$!")
}

# Waits until pactl reaches the server (5 s at most).
audio_wait_pactl() {
  local _
  for _ in $(seq 50); do
    env "${rig_env[@]}" pactl info >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

audio_rig_start() {
  local rig=$1 kind=${1%%:*} driver=
  [ "$rig" = "${rig#*:}" ] || driver=${rig#*:}
  local dir="$work/server_${rig//:/_}"
  rm -rf "$dir"
  mkdir -p "$dir/home" "$dir/run"
  chmod 700 "$dir/run"
  rig_started=()
  case "$kind" in
    pulseaudio)
      local socket="$dir/run/pulse.sock"
      rig_env=(HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PULSE_SERVER="unix:$socket")
      audio_spawn "$dir/pulseaudio.log" env "${rig_env[@]}" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
        --disallow-exit --use-pid-file=no -L 'module-null-sink sink_name=rec' \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$socket"
      rig_pids=("${rig_started[@]}")
      ;;
    pipewire)
      local bus="unix:path=$dir/run/bus"
      rig_env=(HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" DBUS_SESSION_BUS_ADDRESS="$bus"
        PULSE_SERVER="unix:$dir/run/pulse/native")
      audio_spawn "$dir/dbus.log" env "${rig_env[@]}" dbus-daemon --session --address="$bus" --nofork --nopidfile
      local _
      for _ in $(seq 50); do [ -S "$dir/run/bus" ] && break; sleep 0.1; done
      audio_spawn "$dir/pipewire.log" env "${rig_env[@]}" pipewire
      for _ in $(seq 50); do [ -S "$dir/run/pipewire-0" ] && break; sleep 0.1; done
      audio_spawn "$dir/wireplumber.log" env "${rig_env[@]}" wireplumber
      audio_spawn "$dir/pipewire-pulse.log" env "${rig_env[@]}" pipewire-pulse
      rig_pids=("${rig_started[@]:1}")
      ;;
    *)
      echo "audio: no such server: $rig (pulseaudio, pipewire:pipewire or pipewire:pulseaudio)" >&2
      return 1
      ;;
  esac
  if ! audio_wait_pactl; then
    cat "$dir"/*.log >&2
    echo "audio: $kind did not start" >&2
    return 1
  fi
  if [ "$kind" = pipewire ]; then
    env "${rig_env[@]}" pactl load-module module-null-sink sink_name=rec >/dev/null
    # wireplumber takes the new sink as the default a moment later.
    for _ in $(seq 50); do
      env "${rig_env[@]}" pactl list sinks short | awk '$2 == "rec"' | grep -q . && break
      sleep 0.1
    done
  fi
  env "${rig_env[@]}" pactl set-default-sink rec
  # The program's environment: SDL finds the server there as in a user's session.
  if [ -n "$driver" ]; then rig_env+=(SDL_AUDIODRIVER="$driver"); fi
  echo "the null sink ($rig): $(env "${rig_env[@]}" pactl list sinks short | awk '$2 == "rec" { print $4, $5, $6 }')"
}

audio_rig_stop() {
  local i pid
  for ((i = ${#rig_started[@]} - 1; i >= 0; i--)); do
    pid=${rig_started[i]}
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rig_started=()
  rig_pids=()
  return 0
}

audio_cpu_ticks() {
  local pid total=0 t
  for pid in "${rig_pids[@]}"; do
    t=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat" 2>/dev/null || echo 0)
    total=$((total + t))
  done
  echo "$total"
}

# The recording: its samples timed as they come (the server's clock is not the host's).
audio_record_start() {
  local dir=$1
  rm -f "$dir/monitor.fifo"
  mkfifo "$dir/monitor.fifo"
  env "${rig_env[@]}" parecord --raw --latency-msec=20 --device=rec.monitor --format=s16le --rate=48000 --channels=1 \
    >"$dir/monitor.fifo" &
  recorder_pid=$!
  "$align" capture "$dir/recorded.s16" 48000 <"$dir/monitor.fifo" >"$dir/rate.txt" &
  capture_pid=$!
}

audio_record_stop() {
  kill -INT "$recorder_pid" 2>/dev/null
  wait "$recorder_pid" 2>/dev/null || true
  wait "$capture_pid" || true
  recorder_pid=
  capture_pid=
}

audio_stress_start() {
  stress-ng --cpu "${BENCH_STRESS_CPUS:-$(nproc)}" --timeout 0 >"$work/stress.log" 2>&1 &
  stress_pid=$!
}

audio_stress_stop() {
  [ -n "$stress_pid" ] || return 0
  kill "$stress_pid" 2>/dev/null && wait "$stress_pid" 2>/dev/null
  stress_pid=
  return 0
}

# Ends what is still running (for the callers' EXIT trap).
audio_cleanup() {
  [ -n "$recorder_pid" ] && kill "$recorder_pid" 2>/dev/null
  [ -n "$capture_pid" ] && kill "$capture_pid" 2>/dev/null
  audio_stress_stop
  audio_rig_stop
}

audio_prepare_dists() {
  local n=0 dist
  for dist in "$@"; do
    n=$((n + 1))
    dist_dir[n]=$(cd "$dist" && pwd)
    mkdir -p "$work/dist_$n"
    cp -a "${dist_dir[n]}"/. "$work/dist_$n"/
    (cd "$work/dist_$n" && ZENOLITH_VIDEO=headless ZENOLITH_CLOCK=$clock ZENOLITH_KEYS=$keys \
      ZENOLITH_WAV="$work/reference_$n.wav" ./ZENOLITH.EXE >/dev/null 2>&1)
  done
}

audio_run_window() {
  local n=$1 run=$2
  (cd "$work/dist_$n" && env "${rig_env[@]}" xvfb-run -a -s "-screen 0 1024x768x24" env ZENOLITH_CLOCK=$clock \
    ZENOLITH_KEYS=$keys ZENOLITH_TRACE="$run/trace.jsonl" ./ZENOLITH.EXE >/dev/null 2>"$run/stderr.txt") ||
    { cat "$run/stderr.txt" >&2; exit 1; }
}

# shellcheck disable=SC2016
audio_awk_stat='
  function stat(col, format,   i, j, k, v, m, t) {
    m = 0
    for (i = 1; i <= rows; i++) if (r[i, col] != "-") v[++m] = r[i, col] + 0
    if (m == 0) return "-"
    for (i = 2; i <= m; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    k = m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
    return m == 1 ? sprintf(format, k) : sprintf(format " (" format ".." format ")", k, v[1], v[m])
  }'
