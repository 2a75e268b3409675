#!/usr/bin/env bash
# Builds the web page's site into build-web/site/: the native build first (the build-time tools and
# their outputs stay native), libxmp for WebAssembly from the Debian source package of the version
# the native build uses, then the program with Debian's Emscripten.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/setup_web.sh
jobs="$(nproc)"
# Debian's emcc runs on the machine's node with Debian's node modules.
export NODE_PATH=/usr/share/nodejs

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs" --target zenolith_dist >/dev/null

# libxmp, once per version. apt has checked the .dsc against the signed Sources index only if it is
# the one listed there: its SHA-256 is compared with the index's, and dpkg-source checks the
# tarballs against the .dsc.
xmp_version="$(dpkg-query -W -f='${Version}' libxmp-dev)"
xmp_dir=build-web/libxmp
if [ "$(cat "$xmp_dir/install/.version" 2>/dev/null)" != "$xmp_version" ]; then
  echo "== libxmp $xmp_version for WebAssembly"
  rm -rf "$xmp_dir"
  mkdir -p "$xmp_dir"
  (cd "$xmp_dir" && apt-get source --download-only -q "libxmp=$xmp_version" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  dsc=$(ls "$xmp_dir"/libxmp_*.dsc)
  listed=$(apt-cache showsrc libxmp | awk -v want="$xmp_version" '
    /^Package:/ {version=""} /^Version:/ {version=$2}
    /^Checksums-Sha256:/ {on=1; next} /^[^ ]/ {on=0}
    on && version == want && $3 ~ /\.dsc$/ {print $1}')
  actual=$(sha256sum "$dsc" | cut -d' ' -f1)
  if [ -z "$listed" ] || ! grep -qx "$actual" <<<"$listed"; then
    echo "build_web: $dsc is not the one the package index lists" >&2
    exit 1
  fi
  dpkg-source -q -x "$dsc" "$xmp_dir/src" >/dev/null
  (cd "$xmp_dir/src" &&
    emconfigure ./configure -q --host=wasm32-unknown-emscripten --disable-shared --enable-static \
      --prefix="$(cd .. && pwd)/install" CFLAGS=-O2 >/dev/null &&
    emmake make -j"$jobs" >/dev/null 2>&1 && emmake make install >/dev/null)
  echo "$xmp_version" >"$xmp_dir/install/.version"
fi

emcmake cmake -S . -B build-web -DZENOLITH_WEB=ON -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DZENOLITH_NATIVE_BUILD="$PWD/build" -DZENOLITH_WEB_XMP="$PWD/$xmp_dir/install" >/dev/null
cmake --build build-web -j"$jobs"
echo "The site: $PWD/build-web/site/"
