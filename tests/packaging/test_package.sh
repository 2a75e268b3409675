#!/usr/bin/env bash
# The Debian package, built from this build (cpack), checked (control fields, lintian, the desktop entry
# and the AppStream metadata), unpacked into a scratch root (dpkg -x) and its zenolith launcher run
# headless from an unrelated folder. Usage: test_package.sh BUILD_DIR VERSION
set -euo pipefail

build="$(cd "$1" && pwd)"
version="$2"
work="$(mktemp -d)"
gone="zenolith-test-$$"  # a relative name the launcher could take from /
trap 'rm -rf "$work" "/${gone:?}"' EXIT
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

# launch NAME SETTINGS...: the launcher from the start folder (FROM, else the unrelated folder;
# removed once entered when GONE=1), standard output a terminal (through script) when TERMINAL=1,
# standard input closed when STDIN=closed; sets status and out.
launch() {
  local name="$1" from="${FROM:-$elsewhere}"
  shift
  status=0
  (
    cd "$from"
    [ "${GONE:-0}" = 0 ] || rmdir "$from"
    [ "${STDIN:-}" != closed ] || exec <&-
    [ "${TERMINAL:-0}" = 0 ] || exec env "$@" script -qec "$launcher" /dev/null
    exec env "$@" "$launcher" 2>"$work/err.$name"
  ) >"$work/out.$name" 2>&1 </dev/null || status=$?
  out="$(cat "$work/out.$name")"
}
expect_left() {  # what the start folder holds, and that the run's own folders are gone
  local held left
  held="$(cd "$elsewhere" && find . -mindepth 1 | sort | tr '\n' ' ')"
  [ "$held" = "$1" ] || fail "[$name] the start folder holds '$held', expected '$1'"
  left="$(find "$runtime" "$work/tmp" -mindepth 1)"
  [ -z "$left" ] || fail "[$name] a run folder is left: $left"
  rm -rf "${runtime:?}"/* "$work/tmp"/*  # so that the next case starts clean
}
clear_start() { rm -rf "${elsewhere:?}"/* "${elsewhere:?}"/.[!.]*; }
headless=(ZENOLITH_VIDEO=headless ZENOLITH_KEYS=1000f=esc XDG_RUNTIME_DIR="$runtime" TMPDIR="$work/tmp")

# drive.py LAUNCHER MODE ARGS... -- SETTINGS...: the launcher in a session of its own, from the
# current folder, with the SETTINGS (NAME=VALUE) added to the environment. Exits with its exit code
# (128 + N when signal N ended it), 100 when the moment to send a signal never came, 101 when it did
# not end within 20 s, 102 when it ended and left a process of its own running.
#   watch DIR SIGNAL  SIGNAL once a run folder new under DIR holds ZENOLITH.PAL (in the demo loop)
#   program SIGNAL    SIGNAL as soon as the program has started: before it can take signals
#   plain             no signal (a step of the launcher's sends one, see steps below)
cat >"$work/drive.py" <<'EOF'
import os, signal, subprocess, sys, time
launcher, mode, *args = sys.argv[1:]
args, settings = args[:args.index("--")], args[args.index("--") + 1:]
env = dict(os.environ, **dict(setting.split("=", 1) for setting in settings))
# As a terminal's shell starts it, whatever started this test: SIGINT and SIGQUIT not ignored (a
# shell cannot trap what was ignored when it started).
for name in ("SIGINT", "SIGQUIT"):
    signal.signal(getattr(signal, name), signal.SIG_DFL)
child = subprocess.Popen([launcher], env=env, start_new_session=True)
deadline = time.monotonic() + 20

def alive():  # the session's processes that are not zombies
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[3]) == child.pid:
            found.append(int(entry))
    return found

def end(code):
    for pid in alive():
        os.kill(pid, signal.SIGKILL)
    sys.exit(code)

def until(ready, pause):
    while not ready():
        if time.monotonic() > deadline or child.poll() is not None:
            end(100)
        time.sleep(pause)

def program_started():
    with open(f"/proc/{child.pid}/task/{child.pid}/children") as f:
        pids = f.read().split()
    for pid in pids:
        try:
            if os.readlink(f"/proc/{pid}/exe").endswith("/ZENOLITH.EXE"):
                return True
        except OSError:
            pass
    return False

if mode == "watch":
    where, name = args
    before = set(os.listdir(where))
    until(lambda: any(os.path.exists(os.path.join(where, d, "ZENOLITH.PAL"))
                      for d in set(os.listdir(where)) - before), 0.02)
    child.send_signal(getattr(signal, "SIG" + name))
elif mode == "program":
    until(program_started, 0)
    child.send_signal(getattr(signal, "SIG" + args[0]))
try:
    code = child.wait(timeout=max(deadline - time.monotonic(), 1))
except subprocess.TimeoutExpired:
    end(101)
end(102 if alive() else 128 - code if code < 0 else code)
EOF
# drive NAME MODE ARGS... -- SETTINGS...: drive.py from the unrelated folder; sets name and status.
drive() {
  name="$1"
  shift
  status=0
  (cd "$elsewhere" && python3 "$work/drive.py" "$launcher" "$@") >"$work/out.$name" 2>"$work/err.$name" </dev/null ||
    status=$?
}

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

# Standard input closed (zenolith <&-, a service's start): the program runs, nothing is left.
name=stdin-closed
STDIN=closed launch stdin-closed "${headless[@]}"
[ "$status" = 0 ] || fail "[stdin-closed] exit code $status: $(cat "$work/err.stdin-closed")"
expect_left ""

name=no-runtime-folder
launch no-runtime-folder ZENOLITH_VIDEO=headless ZENOLITH_KEYS=1000f=esc TMPDIR="$work/tmp" XDG_RUNTIME_DIR=
[ "$status" = 0 ] || fail "[no-runtime-folder] exit code $status"
expect_left ""

# Where XDG_RUNTIME_DIR cannot take the run's folder, it is made under TMPDIR, else /tmp: each run is
# watched for its folder (the program's ZENOLITH.PAL in it), then broken off. Rows: the case,
# XDG_RUNTIME_DIR, TMPDIR, where the folder must be. A relative TMPDIR is the start folder's (as
# mktemp takes it); a relative runtime folder is none (as its rules say).
touch "$work/runtime-file"
mkdir "$elsewhere/-dash" "$elsewhere/relative"
places=(
  runtime-proc /proc "$work/tmp" "$work/tmp"  # root passes a write test there, yet no folder can be made
  runtime-file "$work/runtime-file" "$work/tmp" "$work/tmp"
  runtime-missing "$work/no-such-folder" "$work/tmp" "$work/tmp"
  runtime-relative relative "$work/tmp" "$work/tmp"
  tmpdir-relative "" -dash "$elsewhere/-dash"
  tmpdir-missing /proc -no-such-folder /tmp
)
in_tmp="$(ls -d /tmp/zenolith.* 2>/dev/null || true)"
for ((i = 0; i < ${#places[@]}; i += 4)); do
  drive "${places[i]}" watch "${places[i + 3]}" TERM -- ZENOLITH_VIDEO=headless \
    XDG_RUNTIME_DIR="${places[i + 1]}" TMPDIR="${places[i + 2]}"
  [ "$status" = 255 ] || fail "[$name] XDG_RUNTIME_DIR='${places[i + 1]}' TMPDIR='${places[i + 2]}': exit code $status" \
    "(100: no run folder came under ${places[i + 3]}): $(cat "$work/err.$name")"
  expect_left "./-dash ./relative "
done
[ "$(ls -d /tmp/zenolith.* 2>/dev/null || true)" = "$in_tmp" ] || fail "[tmpdir-missing] a run folder is left in /tmp"
rm -r "$elsewhere/-dash" "$elsewhere/relative"

# No folder anywhere (a fixture whose mktemp and mkdir fail, as on a read-only disk): one line that
# names the places tried, exit 1.
mkdir "$work/no-folders"
for tool in mktemp mkdir; do
  printf '#!/bin/sh\necho "%s: cannot create directory: Read-only file system" >&2\nexit 1\n' "$tool" >"$work/no-folders/$tool"
  chmod +x "$work/no-folders/$tool"
done
name=no-folder-anywhere
launch no-folder-anywhere "${headless[@]}" XDG_RUNTIME_DIR=/proc PATH="$work/no-folders:$PATH"
err="$(cat "$work/err.$name")"
[ "$status" = 1 ] && [ "$(wc -l <<<"$err")" = 1 ] &&
  [[ "$err" == "zenolith: "*"XDG_RUNTIME_DIR (/proc)"*"TMPDIR ($work/tmp)"*"/tmp"* ]] ||
  fail "[$name] exit code $status: $err"
expect_left ""

# A screenshot (Ctrl+F5) lands in capture/ of the start folder: the folder moved there after the run,
# or written straight into it when it exists.
name=screenshots
launch screenshots "${headless[@]}" ZENOLITH_KEYS=500f=ctrl-f5,1000f=esc
launch screenshots "${headless[@]}" ZENOLITH_KEYS=500f=ctrl-f5,1000f=esc
[ "$status" = 0 ] || fail "[screenshots] exit code $status"
expect_left "./capture ./capture/zenolith_0001.png ./capture/zenolith_0002.png "
clear_start

# Relative names are the folder's the user is in, a name ending in a newline too (the trace and the
# screenshot there, nothing in the folder named without it).
nl=$'ends-in-newline\n'
mkdir "$elsewhere/$nl" "$elsewhere/ends-in-newline"
name=newline-folder
FROM="$elsewhere/$nl" launch newline-folder "${headless[@]}" ZENOLITH_TRACE=trace.jsonl ZENOLITH_KEYS=500f=ctrl-f5,1000f=esc
[ "$status" = 0 ] || fail "[$name] exit code $status: $(cat "$work/err.$name")"
[ -s "$elsewhere/$nl/trace.jsonl" ] && [ -f "$elsewhere/$nl/capture/zenolith_0001.png" ] &&
  [ -z "$(ls -A "$elsewhere/ends-in-newline")" ] ||
  fail "[$name] the folder holds '$(ls -A "$elsewhere/$nl" | tr '\n' ' ')'," \
    "its namesake without the newline '$(ls -A "$elsewhere/ends-in-newline" | tr '\n' ' ')'"
clear_start
expect_left ""

# Started in a folder that was deleted: a relative name has no folder to be taken from, and the
# launcher says so before anything runs (as root a name taken from / would be written there: the
# test's own name, removed at the end). Without relative names it runs. The shell's own complaint
# that it has no current folder is its, not the launcher's.
for setting in ZENOLITH_TRACE ZENOLITH_WAV ZENOLITH_RECORD ZENOLITH_CAPTURE ""; do
  name="deleted-folder${setting:+-$setting}"
  mkdir -p "$elsewhere/deleted"
  FROM="$elsewhere/deleted" GONE=1 launch "$name" "${headless[@]}" ZENOLITH_FRAMES=1 ${setting:+"$setting=$gone"}
  err="$(grep -v "getcwd() failed" "$work/err.$name" || true)"
  if [ -z "$setting" ]; then
    [ "$status" = 0 ] || fail "[$name] exit code $status: $err"
  else
    [ "$status" = 1 ] && [ "$(wc -l <<<"$err")" = 1 ] && [[ "$err" == "zenolith: $setting is a relative name"* ]] ||
      fail "[$name] exit code $status: $err"
    [ ! -e "/$gone" ] || fail "[$name] /$gone was written"
  fi
  rm -rf "/${gone:?}"
  expect_left ""
done

# A console break: the signal reaches the program, which ends with 255; the run's folder is removed.
for signal in TERM INT HUP; do
  drive "signal-$signal" watch "$runtime" "$signal" -- ZENOLITH_VIDEO=headless XDG_RUNTIME_DIR="$runtime" TMPDIR="$work/tmp"
  [ "$status" = 255 ] || fail "[$name] exit code $status, expected 255"
  expect_left ""
done

# A break at any moment, the first ones too: after each command the launcher runs (before the
# program, and after it while the launcher cleans up), and as soon as the program has started,
# before it can take signals (the signal then ends it, a break all the same). The steps fixture
# stands for those commands: each runs the real one, then the STEP_BREAK-th of them sends
# STEP_SIGNAL to the launcher (the leader of drive.py's session, and only that).
steps="$work/steps"
mkdir "$steps"
cat >"$steps/step" <<'EOF'
#!/bin/sh
PATH=$STEP_PATH "${0##*/}" "$@"
status=$?
echo "${0##*/}" >>"$STEP_LOG"
if [ "$(wc -l <"$STEP_LOG")" -eq "$STEP_BREAK" ]; then
  read -r _ _ _ _ _ session _ </proc/$$/stat
  case "$(tr '\0' ' ' </proc/"$session"/cmdline)" in
    *" $STEP_LAUNCHER ") kill -s "$STEP_SIGNAL" "$session" ;;
  esac
fi
exit "$status"
EOF
chmod +x "$steps/step"
for tool in readlink dirname mktemp mkdir cp chmod ln mv rm; do ln -s step "$steps/$tool"; done
step_settings=(PATH="$steps:$PATH" STEP_PATH="$PATH" STEP_LOG="$work/steps.log" STEP_LAUNCHER="$launcher")
: >"$work/steps.log"
drive steps plain -- "${headless[@]}" "${step_settings[@]}" STEP_BREAK=0 STEP_SIGNAL=TERM
mapfile -t launcher_steps <"$work/steps.log"
[ "$status" = 0 ] && [ "${#launcher_steps[@]}" -gt 0 ] || fail "[steps] exit code $status, steps: ${launcher_steps[*]}"
echo "the launcher's steps: ${launcher_steps[*]}"
expect_quiet_break() {  # 255, nothing on standard error (not the shell's "Terminated"), nothing left
  [ "$status" = 255 ] && [ ! -s "$work/err.$name" ] ||
    fail "[$name] exit code $status, expected 255 and no message: $(cat "$work/err.$name")"
  expect_left ""
}
for signal in TERM HUP INT; do
  for ((k = 1; k <= ${#launcher_steps[@]}; k++)); do
    : >"$work/steps.log"
    drive "break-$signal-after-$k-${launcher_steps[k - 1]}" plain -- "${headless[@]}" "${step_settings[@]}" \
      STEP_BREAK="$k" STEP_SIGNAL="$signal"
    expect_quiet_break
  done
  drive "break-$signal-program-start" program "$signal" -- "${headless[@]}"
  expect_quiet_break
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
