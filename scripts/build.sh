#!/usr/bin/env bash
# Installs what is missing, builds the release configuration into
# build/release, and runs the road client (bench/road/pictavo_road.c) on a
# picture made with ImageMagick: open, zoom, crop, rotate, sharpen, undo,
# redo, save as LZW TIFF and JPEG.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --road
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)"
scripts/road.sh build/release
