#!/usr/bin/env bash
# The Debian package, built from this build (cpack), checked (control fields, lintian, the desktop entry
# and the AppStream metadata), unpacked into a scratch root (dpkg -x) and its zenolith launcher run
# headless from an unrelated folder. Usage: test_package.sh BUILD_DIR VERSION
set -euo pipefail

build="$(cd "$1" && pwd)"
version="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for tool in cpack dpkg-deb lintian desktop-file-validate appstreamcli script python3 convert; do
  command -v "$tool" >/dev/null || { echo "FAIL: no $tool here (scripts/setup.sh installs it)"; exit 1; }
done

echo "== the package"
if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi
deb="$work/pkg/zenolith_${version}-1_amd64.deb"
[ -f "$deb" ] || { ls "$work/pkg"; echo "FAIL: no $deb"; exit 1; }
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for lib in libc6 libsdl2-2.0-0 libxmp4 libpng16-16 libstdc++6; do
  [[ ", $depends," == *", $lib "* ]] || fail "Depends lacks $lib"
done
[ "$(dpkg-deb -f "$deb" Package)" = zenolith ] || fail "Package is not zenolith"
[ "$(dpkg-deb -f "$deb" Version)" = "${version}-1" ] || fail "Version is not ${version}-1"
[ -n "$(dpkg-deb -f "$deb" Description | sed -n 2p)" ] || fail "no long description"

# lintian: no errors (as root it says so on stderr; that line is not a finding).
lintian --display-info "$deb" >"$work/lintian.log" 2>&1 || true
grep -v "running with root privileges" "$work/lintian.log" || true
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"

root="$work/root"
dpkg -x "$deb" "$root"
for path in usr/games/zenolith usr/lib/zenolith/ZENOLITH.EXE usr/lib/zenolith/COMMAND.COM \
  usr/share/zenolith/ZENOLITH.DAT usr/share/man/man6/zenolith.6.gz usr/share/applications/zenolith.desktop \
  usr/share/metainfo/zenolith.metainfo.xml usr/share/doc/zenolith/copyright usr/share/doc/zenolith/changelog.Debian.gz \
  usr/share/icons/hicolor/16x16/apps/zenolith.png usr/share/icons/hicolor/48x48/apps/zenolith.png \
  usr/share/icons/hicolor/256x256/apps/zenolith.png; do
  [ -f "$root/$path" ] || fail "the package lacks /$path"
done
for size in 16 48 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/zenolith.png"
  [ "$(od -An -tx1 -j16 -N8 "$png" | tr -d ' ')" = "$(printf '%08x%08x' "$size" "$size")" ] ||
    fail "the ${size}x${size} icon is not ${size}x${size}"
  # The picture's planet, not an empty square: bright enough and far from one flat colour.
  read -r mean deviation < <(convert "$png" -colorspace Gray -format '%[fx:mean] %[fx:standard_deviation]\n' info:)
  awk -v m="$mean" -v d="$deviation" 'BEGIN { exit !(m > 0.15 && d > 0.1) }' ||
    fail "the ${size}x${size} icon looks empty (mean $mean, deviation $deviation)"
done
desktop-file-validate "$root/usr/share/applications/zenolith.desktop" || fail "desktop entry"
grep -qx "Exec=/usr/games/zenolith" "$root/usr/share/applications/zenolith.desktop" || fail "the desktop entry's Exec"
# The component's ID is its plain name: there is no domain of the project's own to name it by.
appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info \
  "$root/usr/share/metainfo/zenolith.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log"; fail "AppStream metadata"; }
gzip -t "$root/usr/share/man/man6/zenolith.6.gz" || fail "man page"

echo "== the launcher"
launcher="$root/usr/games/zenolith"
elsewhere="$work/elsewhere"
runtime="$work/runtime"
mkdir -p "$elsewhere" "$runtime" "$work/tmp"
chmod 700 "$runtime"
credits=("Demo Coded by Mordax" "VGA by Kyrel")

# launch NAME SETTINGS...: the launcher from the unrelated folder, standard output a terminal
# (through script) when TERMINAL=1; sets status and out.
launch() {
  local name="$1"
  shift
  status=0
  if [ "${TERMINAL:-0}" = 1 ]; then
    (cd "$elsewhere" && env "$@" script -qec "$launcher" /dev/null) >"$work/out.$name" 2>&1 </dev/null || status=$?
  else
    (cd "$elsewhere" && env "$@" "$launcher") >"$work/out.$name" 2>"$work/err.$name" </dev/null || status=$?
  fi
  out="$(cat "$work/out.$name")"
}
expect_left() {  # what the start folder holds, and that the run's own folders are gone
  local held left
  held="$(cd "$elsewhere" && find . -mindepth 1 | sort | tr '\n' ' ')"
  [ "$held" = "$1" ] || fail "[$name] the start folder holds '$held', expected '$1'"
  left="$(find "$runtime" "$work/tmp" -mindepth 1)"
  [ -z "$left" ] || fail "[$name] a run folder is left: $left"
}
clear_start() { rm -rf "${elsewhere:?}"/* "${elsewhere:?}"/.[!.]*; }
headless=(ZENOLITH_VIDEO=headless ZENOLITH_KEYS=1000f=esc XDG_RUNTIME_DIR="$runtime" TMPDIR="$work/tmp")

name=terminal
TERMINAL=1 launch terminal "${headless[@]}"
[ "$status" = 0 ] || fail "[terminal] exit code $status: $out"
for line in "${credits[@]}"; do [[ "$out" == *"$line"* ]] || fail "[terminal] no '$line' on the terminal: $out"; done
expect_left ""

name=no-terminal
launch no-terminal "${headless[@]}" ZENOLITH_TRACE=trace.jsonl
[ "$status" = 0 ] || fail "[no-terminal] exit code $status: $(cat "$work/err.no-terminal")"
[ -z "$out" ] || fail "[no-terminal] standard output not a terminal, yet: $out"
# The relative trace name is the start folder's; the program deleted its ZENOLITH.PAL itself,
# through the installed COMMAND.COM.
expect_left "./trace.jsonl "
grep -q "\"ev\": \"run\".*\"program\": \"$root/usr/lib/zenolith/COMMAND.COM\", \"args\": \"/C DEL ZENOLITH.PAL\", \"started\": true, \"exit\": 0" \
  "$elsewhere/trace.jsonl" || fail "[no-terminal] COMMAND.COM did not delete ZENOLITH.PAL"
clear_start

name=no-runtime-folder
launch no-runtime-folder ZENOLITH_VIDEO=headless ZENOLITH_KEYS=1000f=esc TMPDIR="$work/tmp" XDG_RUNTIME_DIR=
[ "$status" = 0 ] || fail "[no-runtime-folder] exit code $status"
expect_left ""

# A screenshot (Ctrl+F5) lands in capture/ of the start folder: the folder moved there after the run,
# or written straight into it when it exists.
name=screenshots
launch screenshots "${headless[@]}" ZENOLITH_KEYS=500f=ctrl-f5,1000f=esc
launch screenshots "${headless[@]}" ZENOLITH_KEYS=500f=ctrl-f5,1000f=esc
[ "$status" = 0 ] || fail "[screenshots] exit code $status"
expect_left "./capture ./capture/zenolith_0001.png ./capture/zenolith_0002.png "
clear_start

# A console break: the signal reaches the program, which ends with 255; the run's folder is removed.
for signal in TERM INT HUP; do
  name="signal-$signal"
  status=0
  (cd "$elsewhere" && XDG_RUNTIME_DIR="$runtime" TMPDIR="$work/tmp" python3 - "$launcher" "$runtime" "$signal" <<'EOF') || status=$?
import os, signal, subprocess, sys, time
launcher, runtime, name = sys.argv[1:]
env = dict(os.environ, ZENOLITH_VIDEO="headless")  # no Escape: the demo loop runs until the signal
# A session of its own, so that a failure can end the launcher and the program with it.
child = subprocess.Popen([launcher], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
def end(code):
    os.killpg(child.pid, signal.SIGKILL)
    sys.exit(code)
deadline = time.monotonic() + 20
while not any(os.path.exists(os.path.join(runtime, d, "ZENOLITH.PAL")) for d in os.listdir(runtime)):
    if time.monotonic() > deadline or child.poll() is not None:
        end(100)
    time.sleep(0.02)
child.send_signal(getattr(signal, "SIG" + name))
try:
    sys.exit(child.wait(timeout=20))
except subprocess.TimeoutExpired:
    end(101)
EOF
  [ "$status" = 255 ] || fail "[$name] exit code $status, expected 255"
  expect_left ""
done

name=options
[ "$("$launcher" --version)" = "zenolith $version" ] || fail "[options] --version"
"$launcher" --help | grep -q "^Usage: zenolith" || fail "[options] --help"
status=0
"$launcher" --bad 2>"$work/err.bad" || status=$?
[ "$status" = 1 ] && grep -q "unknown argument '--bad'" "$work/err.bad" || fail "[options] a bad argument"
expect_left ""

name=missing-picture
mv "$root/usr/share/zenolith/ZENOLITH.DAT" "$work/ZENOLITH.DAT"
launch missing-picture "${headless[@]}"
mv "$work/ZENOLITH.DAT" "$root/usr/share/zenolith/ZENOLITH.DAT"
[ "$status" = 1 ] && grep -q "ZENOLITH.DAT is missing; reinstall zenolith" "$work/err.missing-picture" ||
  fail "[missing-picture] exit code $status: $(cat "$work/err.missing-picture")"
expect_left ""

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "all checks passed"
