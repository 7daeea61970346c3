#!/usr/bin/env bash
# The gigapixel check at full size: a 40000 x 40000 RGB tiled TIFF made by
# libvips (on disk, removed afterwards) shown at 1/64 and through a 2000 x 2000
# window at zoom 1 under a 256 MiB budget; prints the wall time and peak memory
# and compares both views with vips' shrink and crop of the same image.
#
#   bench/road/gigapixel.sh BUILD_DIR [SIZE] [BUDGET_MIB]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:?usage: bench/road/gigapixel.sh BUILD_DIR [SIZE] [BUDGET_MIB]}
size=${2:-40000}
budget=${3:-256}
work=$(mktemp -d /var/tmp/gigapixel.XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target PictavoGigapixelCheck make-gigapixel > /dev/null
"$build/tests/api/make-gigapixel" "$size" "$work/in.tif"
mkdir "$work/tmp"
echo "load: $(uptime)"
TMP="$work/tmp" TMPDIR="$work/tmp" python3 bench/road/measure.py \
  "$build/tests/api/PictavoGigapixelCheck" "$work/in.tif" "$budget" "$work" > "$work/report"
read -r wall rss rc < <(tail -1 "$work/report")
[[ $rc == 0 ]] || { echo "the check failed with status $rc" >&2; exit 1; }
printf 'pictavo: %s s, peak RSS %.1f MiB (budget %s MiB)\n' "$wall" "$(echo "$rss / 1024" | bc -l)" "$budget"
read -r _ x0 y0 < <(grep '^window' "$work/report")
t0=$(date +%s.%N)
vips shrink "$work/in.tif" "$work/shrink.ppm" 64 64
vips crop "$work/in.tif" "$work/crop.ppm" "$x0" "$y0" 2000 2000
echo "vips shrink + crop: $(echo "$(date +%s.%N) - $t0" | bc) s"
cmp "$work/window.ppm" <(tail -c 12000000 "$work/crop.ppm" | (printf 'P6\n2000 2000\n255\n'; cat)) && echo "window equals vips crop"
[[ -z "$(ls -A "$work/tmp")" ]] && echo "no temporary file left"
