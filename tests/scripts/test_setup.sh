#!/usr/bin/env bash
# scripts/setup.sh against a stand-in package manager: fake apt-get, dpkg-query, sudo and id on a PATH
# of their own, which record what they are asked. Usage: test_setup.sh path/to/setup.sh
set -euo pipefail

setup="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The stand-ins, on a PATH that holds besides them only these common tools.
common_tools="cat grep sed awk mkdir rm mktemp"
mkdir "$work/fakes"
cat >"$work/fakes/id" <<'EOF'
#!/bin/sh
[ "$1" = -u ] && echo "$FAKE_UID"
EOF
cat >"$work/fakes/sudo" <<'EOF'
#!/bin/sh
echo "sudo $*" >>"$FAKE_LOG"
if [ -n "$FAKE_SUDO_REFUSES" ]; then echo "sudo: a password is required" >&2; exit 1; fi
[ "$1" = -E ] && shift
FAKE_UID=0 exec "$@"
EOF
cat >"$work/fakes/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get(uid=$FAKE_UID) $*" >>"$FAKE_LOG"
if [ "$FAKE_UID" != 0 ]; then echo "E: Could not open lock file - are you root?" >&2; exit 100; fi
if [ "$1" = install ] && [ -n "$FAKE_APT_FAILS" ]; then echo "E: Unable to locate package" >&2; exit 100; fi
exit 0
EOF
cat >"$work/fakes/dpkg-query" <<'EOF'
#!/bin/sh
# dpkg-query -W -f='${Status}' NAME
for name in $FAKE_INSTALLED; do
  if [ "$name" = "$3" ]; then printf 'install ok installed'; exit 0; fi
done
echo "dpkg-query: no packages found matching $3" >&2
exit 1
EOF
chmod +x "$work/fakes/"*

failures=0
fail() { echo "FAIL [$name]: $*"; failures=$((failures + 1)); }

# run NAME UID TOOLS INSTALLED [VAR=VALUE...]: setup.sh with only TOOLS of the stand-ins on its PATH.
run() {
  name="$1" uid="$2" tools="$3" installed="$4"
  shift 4
  rm -rf "$work/bin" && mkdir "$work/bin"
  for t in $tools; do ln -s "$work/fakes/$t" "$work/bin/$t"; done
  for t in $common_tools; do ln -s "$(command -v "$t")" "$work/bin/$t"; done
  : >"$work/log"
  status=0
  env -i PATH="$work/bin" FAKE_LOG="$work/log" FAKE_UID="$uid" FAKE_INSTALLED="$installed" \
    FAKE_SUDO_REFUSES= FAKE_APT_FAILS= "$@" /bin/bash "$setup" "${setup_args[@]}" >"$work/out" 2>&1 || status=$?
  log="$(cat "$work/log")"
  out="$(cat "$work/out")"
}

expect_status() { [ "$status" = "$1" ] || fail "exit code $status, expected $1; output: $out"; }
expect_log() { [ "$log" = "$1" ] || fail "asked:"$'\n'"$log"$'\n'"expected:"$'\n'"$1"; }
expect_output() { for text in "$@"; do [[ "$out" == *"$text"* ]] || fail "output lacks '$text': $out"; done; }

all_tools="id sudo apt-get dpkg-query"
setup_args=()

# Everything missing, as root: the whole list, installed by apt-get itself.
run all-missing-root 0 "$all_tools" ""
expect_status 0
install_line="$(grep ' install ' "$work/log" || true)"
everything="${install_line#*--no-install-recommends }"
for p in build-essential cmake libsdl2-dev libxmp-dev libpng-dev console-data libgtest-dev dpkg-dev lintian; do
  [[ " $everything " == *" $p "* ]] || fail "'$p' not installed: $install_line"
done
expect_log "apt-get(uid=0) update -q
apt-get(uid=0) install -y -q --no-install-recommends $everything"
expect_output "Installing: $everything"
read -ra listed <<<"$everything"
first="${listed[0]}" last="${listed[${#listed[@]} - 1]}"
others="${listed[*]:1:${#listed[@]}-2}"

# Table of the other cases: name | uid | stand-ins present | installed | settings | exit | asked | output
while IFS='|' read -r name uid tools installed settings code asked output; do
  [ -n "$name" ] || continue
  installed="${installed//ALL/$everything}" installed="${installed//OTHERS/$others}"
  asked="${asked//ALL/$everything}" asked="${asked//TWO/$first $last}" asked="${asked//;/$'\n'}"
  output="${output//ALL/$everything}" output="${output//TWO/$first $last}"
  read -ra extra <<<"$settings"
  run "$name" "$uid" "$tools" "$installed" "${extra[@]}"
  expect_status "$code"
  expect_log "$asked"
  IFS=';' read -ra texts <<<"$output"
  [ ${#texts[@]} -eq 0 ] || expect_output "${texts[@]}"
  if [ -z "$output" ] && [ -n "$out" ]; then fail "unexpected output: $out"; fi
done <<'EOF'
all-missing-sudo|1000|id sudo apt-get dpkg-query|||0|sudo -E apt-get update -q;apt-get(uid=0) update -q;sudo -E apt-get install -y -q --no-install-recommends ALL;apt-get(uid=0) install -y -q --no-install-recommends ALL|Installing: ALL
nothing-missing-root|0|id sudo apt-get dpkg-query|ALL||0||
nothing-missing-user-without-sudo|1000|id apt-get dpkg-query|ALL||0||
two-missing-root|0|id sudo apt-get dpkg-query|OTHERS||0|apt-get(uid=0) update -q;apt-get(uid=0) install -y -q --no-install-recommends TWO|Installing: TWO
two-missing-no-sudo|1000|id apt-get dpkg-query|OTHERS||1||missing: TWO;no sudo;apt-get install --no-install-recommends TWO
two-missing-sudo-refused|1000|id sudo apt-get dpkg-query|OTHERS|FAKE_SUDO_REFUSES=1|1|sudo -E apt-get update -q;sudo -E apt-get install -y -q --no-install-recommends TWO|could not install: TWO;as root: apt-get install --no-install-recommends TWO
two-missing-install-fails|0|id sudo apt-get dpkg-query|OTHERS|FAKE_APT_FAILS=1|1|apt-get(uid=0) update -q;apt-get(uid=0) install -y -q --no-install-recommends TWO|could not install: TWO
no-apt-root|0|id sudo|||0||no apt-get;nothing was installed;SDL 2 with its development files;libxmp;libpng;CMake 3.24;GoogleTest;console fonts;cmake -S . -B build
no-apt-user|1000|id|||0||no apt-get;a C++20 compiler;cmake --build build
EOF

# Packages named on the command line (the benchmarks' tools): only those, and only the missing ones.
setup_args=(xvfb dosbox nasm)
run named-packages-user 1000 "$all_tools" "dosbox"
expect_status 0
expect_log "sudo -E apt-get update -q
apt-get(uid=0) update -q
sudo -E apt-get install -y -q --no-install-recommends xvfb nasm
apt-get(uid=0) install -y -q --no-install-recommends xvfb nasm"
run named-packages-no-apt 1000 "id" ""
expect_output "no apt-get" "  - xvfb" "  - nasm"
setup_args=()

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "all cases passed"
