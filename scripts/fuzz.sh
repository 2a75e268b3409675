#!/usr/bin/env bash
# Runs the libFuzzer targets of tests/fuzz: one or all of them, each for the given number of
# seconds (all of them side by side), then prints one line a target: executions, executions per
# second, corpus, and whether it found a fault.
#
#   scripts/fuzz.sh [TARGET|all] [SECONDS]      TARGET: pcx_loader ansi module_player settings
#
# Builds build-fuzz with clang++ first (ZENOLITH_FUZZ=ON). The corpus that a run grows stays in
# build-fuzz/corpus/TARGET (the seeds made by the build are read from build-fuzz/tests/fuzz/seeds,
# inputs that once found a fault from tests/fuzz/regressions/TARGET);
# FUZZ_SEEDS_ONLY=1 starts from the seeds alone and keeps nothing. Faults go to
# build-fuzz/findings/TARGET/, the full output to build-fuzz/fuzz-logs/TARGET.log.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(pcx_loader ansi module_player settings)
which="${1:-all}"
seconds="${2:-60}"
build="${FUZZ_BUILD_DIR:-build-fuzz}"

if [ "$which" = all ]; then
  targets=("${all_targets[@]}")
elif [[ " ${all_targets[*]} " == *" $which "* ]]; then
  targets=("$which")
else
  echo "usage: scripts/fuzz.sh [all|${all_targets[*]// /|}] [SECONDS]" >&2
  exit 2
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "scripts/fuzz.sh: SECONDS must be a whole number above 0" >&2
  exit 2
fi

if [ "${FUZZ_NO_BUILD:-0}" != 1 ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DZENOLITH_FUZZ=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target zenolith_fuzz >/dev/null
fi

# The largest input each target is given.
max_len() {
  case "$1" in
    pcx_loader) echo 70000 ;;      # an uncoded picture with its palette fits
    module_player) echo 140000 ;;  # the intro's own module fits twice
    ansi) echo 8192 ;;
    settings) echo 512 ;;
  esac
}

# Inputs that once made a target fail, kept so that it is tried on them first.
regressions() {
  [ -d "tests/fuzz/regressions/$1" ] && echo "tests/fuzz/regressions/$1"
  return 0
}

seeds_only="${FUZZ_SEEDS_ONLY:-0}"
scratch=""
if [ "$seeds_only" = 1 ]; then
  scratch="$(mktemp -d "${TMPDIR:-/tmp}/zenolith-fuzz-corpus-XXXXXX")"
  trap 'rm -rf "$scratch"' EXIT
fi
mkdir -p "$build/fuzz-logs" "$build/fuzz-tmp"

declare -A pids
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  [ "$seeds_only" = 1 ] && corpus="$scratch/$t"
  mkdir -p "$corpus" "$build/findings/$t"
  # Stderr of the code under test is closed (a run-time error line for each short picture);
  # libFuzzer and the sanitizers report on a copy of it. An input running past 25 s is a hang.
  # The targets' own files live in the build folder, so not even a crash leaves them elsewhere.
  TMPDIR="$build/fuzz-tmp" "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -max_len="$(max_len "$t")" -print_final_stats=1 -close_fd_mask=2 \
    -artifact_prefix="$build/findings/$t/" "$corpus" "$build/tests/fuzz/seeds/$t" $(regressions "$t") \
    >"$build/fuzz-logs/$t.log" 2>&1 &
  pids[$t]=$!
done

status=0
printf '%-14s %12s %10s %14s  %s\n' target executions exec/s corpus result
for t in "${targets[@]}"; do
  rc=0
  wait "${pids[$t]}" || rc=$?
  log="$build/fuzz-logs/$t.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1 || true)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1 || true)"
  corp="$( (grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' "$log" || true) | tail -1 | cut -d' ' -f2)"
  if [ "$rc" -eq 0 ] && grep -q '^Done ' "$log"; then
    result="ok"
  else
    status=1
    unit="$(sed -n 's/.*Test unit written to //p' "$log" | tail -1 || true)"
    result="FAULT (exit $rc) ${unit:-see $log}"
  fi
  printf '%-14s %12s %10s %14s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "${corp:-?}" "$result"
done
exit "$status"
