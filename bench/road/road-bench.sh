#!/usr/bin/env bash
# The pipeline benchmark: crop 100 pixels off each edge of a 5000 x 5000 RGB
# tiled TIFF, rotate by 10 degrees, unsharp mask, save as an LZW TIFF; through
# our road client and through the same road on libvips, run alternately from
# the same file (in /dev/shm), RUNS times each. Prints the wall time and peak
# memory of every run and the ratios ours / vips.
#
#   bench/road/road-bench.sh BUILD_DIR [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:?usage: bench/road/road-bench.sh BUILD_DIR [RUNS]}
runs=${2:-5}
work=$(mktemp -d /dev/shm/road-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

client=$(scripts/road.sh --client "$build")
peer="$work/vips-road"
# shellcheck disable=SC2046
cc -std=c99 -O2 -o "$peer" bench/road/vips_road.c $(pkg-config --cflags --libs vips)

in="$work/in-5000.tif"
convert-im6.q16 logo: -resize '5000x5000!' -depth 8 -type TrueColor ppm:"$work/in.ppm"
vips tiffsave "$work/in.ppm" "$in" --tile --tile-width 256 --tile-height 256
rm -f "$work/in.ppm"

# Our own full-resolution reference: the whole road, displays at zoom 1.
"$client" "$in" "$work/ref" > /dev/null
tiffcp -c none "$work/ref/road-lzw.tif" "$work/ref-plain.tif"

echo "load: $(uptime)"
printf '%-4s %-8s %9s %11s %8s\n' run who wall_s peak_MiB cpu_s
for ((i = 1; i <= runs; ++i)); do
  for who in ours vips; do
    if [[ $who == ours ]]; then cmd=("$client" --pipeline "$in" "$work/ours.tif"); else cmd=("$peer" "$in" "$work/vips.tif"); fi
    read -r wall rss rc cpu < <(python3 bench/road/measure.py "${cmd[@]}")
    [[ $rc == 0 ]] || { echo "$who failed with status $rc" >&2; exit 1; }
    printf '%-4s %-8s %9s %11.1f %8s\n' "$i" "$who" "$wall" "$(echo "$rss / 1024" | bc -l)" "$cpu"
    echo "$who $wall $rss $cpu" >> "$work/runs"
  done
done

# Same work: both outputs are LZW TIFFs of one size; ours equals its reference.
tiffinfo "$work/ours.tif" | grep -q 'LZW' || { echo "ours is not LZW" >&2; exit 1; }
tiffinfo "$work/vips.tif" | grep -q 'LZW' || { echo "vips' is not LZW" >&2; exit 1; }
echo "ours: $(tiffinfo "$work/ours.tif" | grep 'Image Width' | xargs)"
echo "vips: $(tiffinfo "$work/vips.tif" | grep 'Image Width' | xargs)"
tiffcp -c none "$work/ours.tif" "$work/ours-plain.tif"
if ! cmp -s <(tifftopnm "$work/ours-plain.tif" 2> /dev/null) <(tifftopnm "$work/ref-plain.tif" 2> /dev/null); then
  echo "ours differs from its full-resolution reference" >&2
  exit 1
fi
echo "ours equals its full-resolution reference"
awk '{ w[$1] += $2; if ($3 > r[$1]) r[$1] = $3; c[$1] += $4; n[$1]++ }
     END { printf "mean wall ours / vips: %.3f   peak RSS ours / vips: %.3f   CPU ours / vips: %.3f\n",
                  (w["ours"]/n["ours"]) / (w["vips"]/n["vips"]), r["ours"] / r["vips"], c["ours"] / c["vips"] }' "$work/runs"
