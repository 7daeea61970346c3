#!/usr/bin/env bash
# The gigapixel check at full size: a 40000 x 40000 RGB tiled TIFF made by
# libvips (on disk, removed afterwards) shown at 1/64 and through a 2000 x 2000
# window at zoom 1 under a 256 MiB budget; prints the wall time and peak memory
# of ours and of vips' shrink and crop of the same image, and compares the
# views with theirs (the window exactly, the whole image within 1). Above 4 GB
# of pixels the image is deflated: uncompressed, libvips writes BigTIFF, which
# the engine refuses. The image goes into GIGAPIXEL_DIR (default /var/tmp).
#
#   bench/road/gigapixel.sh BUILD_DIR [SIZE] [BUDGET_MIB]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:?usage: bench/road/gigapixel.sh BUILD_DIR [SIZE] [BUDGET_MIB]}
size=${2:-40000}
budget=${3:-256}
work=$(mktemp -d "${GIGAPIXEL_DIR:-/var/tmp}/gigapixel.XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target PictavoGigapixelCheck make-gigapixel > /dev/null
compression=none
((size * size * 3 > 4000000000)) && compression=deflate
"$build/tests/api/make-gigapixel" "$size" "$work/in.tif" "$compression"
mkdir "$work/tmp"
echo "load: $(uptime)"
# name, command...: runs it, prints its wall time and peak resident set.
timed() {
  local name=$1 wall rss rc
  shift
  read -r wall rss rc _ < <(python3 bench/road/measure.py "$@" | tail -1)
  [[ $rc == 0 ]] || { echo "$name failed with status $rc" >&2; exit 1; }
  printf '%s: %s s, peak RSS %.1f MiB\n' "$name" "$wall" "$(echo "$rss / 1024" | bc -l)"
}
TMP="$work/tmp" TMPDIR="$work/tmp" python3 bench/road/measure.py \
  "$build/tests/api/PictavoGigapixelCheck" "$work/in.tif" "$budget" "$work" > "$work/report"
read -r wall rss rc _ < <(tail -1 "$work/report")
[[ $rc == 0 ]] || { echo "the check failed with status $rc" >&2; exit 1; }
printf 'pictavo (%s x %s, %s, budget %s MiB): %s s, peak RSS %.1f MiB\n' "$size" "$size" "$compression" "$budget" \
  "$wall" "$(echo "$rss / 1024" | bc -l)"
read -r _ x0 y0 < <(grep '^window' "$work/report")
timed "vips shrink" vips shrink "$work/in.tif" "$work/shrink.ppm" 64 64
timed "vips crop" vips crop "$work/in.tif" "$work/crop.ppm" "$x0" "$y0" 2000 2000
echo -n "window against vips crop: "
python3 bench/road/ppm_diff.py "$work/window.ppm" "$work/crop.ppm" 0
echo -n "whole image at 1/64 against vips shrink: "
python3 bench/road/ppm_diff.py "$work/whole-64.ppm" "$work/shrink.ppm" 1
[[ -z "$(ls -A "$work/tmp")" ]] && echo "no temporary file left"
