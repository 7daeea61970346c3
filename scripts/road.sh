#!/usr/bin/env bash
# Installs the built library into BUILD/install, builds the road client
# against the installed copy (through pictavo.pc) and runs it on IMAGE, or,
# without one, on a 3000 x 2000 picture made from ImageMagick's built-in logo.
#
#   scripts/road.sh BUILD_DIR [IMAGE] [OUTPUT_FOLDER]
#   scripts/road.sh --client BUILD_DIR     only installs and builds; prints the client's path
#
# PICTAVO_PREFIX: the install prefix (BUILD_DIR/install); CFLAGS: extra flags of the client.
set -euo pipefail
client_only=0
if [[ "${1:-}" == "--client" ]]; then client_only=1; shift; fi
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/road.sh BUILD_DIR [IMAGE] [OUTPUT_FOLDER]}
image=${2:-}
out=${3:-$build/road}
prefix=$(realpath -m "${PICTAVO_PREFIX:-$build/install}")  # where to install

cmake --install "$build" --prefix "$prefix" > /dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
mkdir -p "$out"
client="$prefix/../road-client/pictavo-road"
mkdir -p "$(dirname "$client")"
# shellcheck disable=SC2046
cc -std=c99 -O2 -Wall -Wextra ${CFLAGS:-} -o "$client" bench/road/pictavo_road.c $(pkg-config --cflags --libs pictavo) \
  -Wl,-rpath,"$(pkg-config --variable=libdir pictavo)"
if ((client_only)); then echo "$client"; exit 0; fi

if [[ -z "$image" ]]; then
  image="$out/logo-3000x2000.tif"
  if [[ ! -s "$image" ]]; then
    convert-im6.q16 logo: -resize '3000x2000!' -depth 8 -type TrueColor -compress LZW "$image"
  fi
fi
echo "pictavo-road $image $out"
"$client" "$image" "$out"
