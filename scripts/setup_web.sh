#!/usr/bin/env bash
# What the web build needs beyond scripts/setup.sh: the source package of the libxmp the native
# build uses (a deb-src entry is added when the machine has none), and what the page tests use:
# their npm packages, Firefox ESR beside Chromium, and PulseAudio (a sound server of their own).
set -euo pipefail
cd "$(dirname "$0")/.."

as_root=()

# apt-get source needs deb-src entries: the machine's own Debian entries, as deb-src, in a file of
# their own.
if [ -z "$(apt-cache showsrc libxmp 2>/dev/null || true)" ]; then
  list=/etc/apt/sources.list.d/zenolith-deb-src
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
      echo "setup_web.sh: apt-get source needs deb-src entries; adding $list.sources needs root, and there is no sudo here" >&2
      exit 1
    }
    as_root=(sudo -E)
  fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    echo "Adding deb-src entries ($list.sources) for apt-get source"
    sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      "${as_root[@]}" tee "$list.sources" >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    echo "Adding deb-src entries ($list.list) for apt-get source"
    sed -n -e 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list | "${as_root[@]}" tee "$list.list" >/dev/null
  fi
  "${as_root[@]}" apt-get update -q
fi

# node and npm: Debian's, unless the machine has its own already.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  scripts/setup.sh nodejs npm
fi

# The page tests run in Firefox ESR too, and start a PulseAudio with a null sink for the runs with
# a sound server.
scripts/setup.sh firefox-esr pulseaudio

# The page tests drive Chromium and Firefox with puppeteer-core, at the versions of its lock file.
if [ ! -d tests/web/node_modules/puppeteer-core ]; then
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
fi
