#!/usr/bin/env bash
# Installs what the build and the tests need: the Debian packages that are missing, with apt-get (as
# root itself, otherwise through sudo). Where there is no apt-get, it names what to install instead.
#   scripts/setup.sh                  the build's and the tests' packages
#   scripts/setup.sh PACKAGE...       these Debian packages instead (the benchmarks' tools)
set -euo pipefail

# One package a line: the Debian package, then what it is by a name any system knows it by.
packages='
build-essential      a C++20 compiler (GCC 12 or newer) and make
cmake                CMake 3.24 or newer
pkg-config           pkg-config
libsdl2-dev          SDL 2 with its development files
libxmp-dev           libxmp with its development files
libsamplerate0-dev   libsamplerate with its development files
libpng-dev           libpng with its development files
libx11-xcb-dev       the XCB interface of Xlib with its development files (the window on X11)
libxcb-shm0-dev      the MIT-SHM extension of XCB with its development files (the window on X11)
libwayland-dev       wayland-client with its development files (the window on Wayland)
console-data         the console fonts default8x16.psf.gz and cp865-8x8.psf.gz (CMake: -DCONSOLE_FONTS_DIR=...)
libgtest-dev         GoogleTest (the tests)
libgmock-dev         GoogleMock (the tests)
libbenchmark-dev     Google Benchmark (the benchmarks; CMake: -DZENOLITH_BENCH=OFF to leave them out)
imagemagick          ImageMagick (the tests)
ffmpeg               FFmpeg (recordings and the tests)
xvfb                 Xvfb, a virtual X server (the tests of a window whose display goes away)
weston               weston, a Wayland compositor, nested in Xvfb (the tests of the window on Wayland)
libdecor-0-plugin-1-cairo  the decorations of SDL windows on Wayland (the tests of the window on Wayland)
clang                Clang (the fuzz targets)
libclang-rt-14-dev   Clang runtime libraries with libFuzzer (the fuzz targets)
dpkg-dev             dpkg-shlibdeps (the Debian package)
file                 file (the Debian package)
lintian              lintian (the Debian package check)
appstream            appstreamcli (the AppStream metadata check)
desktop-file-utils   desktop-file-validate (the desktop entry check)
python3              Python 3 (the package test)
emscripten           Emscripten (the web page)
chromium             Chromium (the web page tests)
'

me="${0##*/}"

# Packages named on the command line stand for themselves.
if [ $# -gt 0 ]; then
  packages="$(printf '%s\n' "$@" | sed 's/.*/& &/')"
fi

# The Debian packages of the list that are not installed.
missing_packages() {
  local name what
  while read -r name what; do
    [ -n "$name" ] || continue
    case "$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null || true)" in
      *" ok installed") ;;
      *) echo "$name" ;;
    esac
  done <<<"$packages"
}

debian_packages() {
  local -a missing
  mapfile -t missing < <(missing_packages)
  [ ${#missing[@]} -gt 0 ] || return 0

  local -a as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "$me: these Debian packages are missing: ${missing[*]}" >&2
      echo "$me: installing them needs root, and there is no sudo here. As root, run:" >&2
      echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
      return 1
    fi
    as_root=(sudo -E)
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -q || echo "$me: apt-get update failed; trying the installation anyway" >&2
  if ! "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; then
    echo "$me: could not install: ${missing[*]}" >&2
    echo "$me: install them as root: apt-get install --no-install-recommends ${missing[*]}" >&2
    return 1
  fi
}

# Another system: what to install, by generic name.
no_apt() {
  local name what
  {
    echo "$me: there is no apt-get and dpkg-query here (not Debian?); nothing was installed."
    echo "$me: install these with your system's package manager:"
    while read -r name what; do
      [ -n "$name" ] && echo "  - $what"
    done <<<"$packages"
    echo "$me: the CMake build works with them:"
    echo "  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build && ctest --test-dir build"
  } >&2
}

if command -v apt-get >/dev/null && command -v dpkg-query >/dev/null; then
  debian_packages
else
  no_apt
fi
