#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets from ImageMagick's built-in
# pictures through tiffcp (run once; the seeds are committed). The decoder
# corpora also hold the inputs kept from the fuzzing runs, added with
#   <target> -merge=1 -max_len=4096 fuzz/IgcFf/IgcTiff/corpus/<name> build/fuzz/found/<name>
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
im=/usr/bin/convert-im6.q16
$im rose: -depth 8 -compress none "$tmp/rgb.tif"
$im rose: -colorspace gray -depth 8 -compress none "$tmp/gray.tif"
$im logo: -resize 25% -type bilevel -depth 1 -compress none "$tmp/bw.tif"
mkdir -p corpus/dir
i=0
for c in none lzw lzw:2 zip:2 packbits; do
  for layout in "" "-t -w 16 -l 16" "-B -s -r 8"; do
    tiffcp -c $c $layout "$tmp/rgb.tif" "corpus/dir/rgb-$i.tif"; i=$((i+1))
  done
done
for c in g3 g3:2d g4; do tiffcp -c $c "$tmp/bw.tif" "corpus/dir/bw-$c.tif"; done
tiffcp -c lzw -p separate "$tmp/gray.tif" "$tmp/rgb.tif" corpus/dir/two.tif
tiffcp -c jpeg -r 16 "$tmp/rgb.tif" corpus/dir/rgb-jpeg.tif
tiffcp -c jpeg:r -t -w 16 -l 16 "$tmp/rgb.tif" corpus/dir/rgb-jpeg-tiles.tif
# The first strip of a file, behind the 4 header bytes of the codec target.
strip() {  # strip <tif> <header hex> <out>
  python3 - "$@" <<'PY'
import struct, sys
f, header, out = sys.argv[1], bytes.fromhex(sys.argv[2]), sys.argv[3]
b = open(f, 'rb').read()
e = '<' if b[:2] == b'II' else '>'
off = struct.unpack(e + 'I', b[4:8])[0]
n = struct.unpack(e + 'H', b[off:off + 2])[0]
vals = {}
for k in range(n):
    tag, typ, cnt, v = struct.unpack(e + 'HHII', b[off + 2 + 12 * k: off + 14 + 12 * k])
    if typ == 3 and cnt == 1:
        v = struct.unpack(e + 'HH', b[off + 10 + 12 * k: off + 14 + 12 * k])[0]
    vals[tag] = (typ, cnt, v)
def first(tag):
    typ, cnt, v = vals[tag]
    if cnt == 1:
        return v
    fmt = 'I' if typ == 4 else 'H'
    return struct.unpack(e + fmt, b[v: v + struct.calcsize(fmt)])[0]
o, c = first(273), first(279)
open(out, 'wb').write(header + b[o:o + c])
PY
}
# rose: 70 x 46 RGB: width-1 = 69, rows-1 = 45, samples-1 = 2.
for c in lzw lzwpred packbits deflate; do mkdir -p corpus/$c; done
tiffcp -c lzw -r 46 "$tmp/rgb.tif" "$tmp/a.tif" && strip "$tmp/a.tif" 00452d02 corpus/lzw/rose
tiffcp -c lzw:2 -r 46 "$tmp/rgb.tif" "$tmp/a.tif" && strip "$tmp/a.tif" 00452d02 corpus/lzwpred/rose
tiffcp -c packbits -r 46 "$tmp/rgb.tif" "$tmp/a.tif" && strip "$tmp/a.tif" 00452d02 corpus/packbits/rose
tiffcp -c zip:2 -r 46 "$tmp/rgb.tif" "$tmp/a.tif" && strip "$tmp/a.tif" 00452d02 corpus/deflate/rose
# The bilevel logo at 160 x 120: width-1 = 159, 16 rows.
for c in g3 g3twod g4 rle rlew; do mkdir -p corpus/$c; done
tiffcp -c g3 -r 16 "$tmp/bw.tif" "$tmp/a.tif" && strip "$tmp/a.tif" 009f0f00 corpus/g3/logo
tiffcp -c g3:2d -r 16 "$tmp/bw.tif" "$tmp/a.tif" && strip "$tmp/a.tif" 009f0f00 corpus/g3twod/logo
tiffcp -c g4 -r 16 "$tmp/bw.tif" "$tmp/a.tif" && strip "$tmp/a.tif" 009f0f00 corpus/g4/logo
# No peer writes RLE, RLE/W, NeXT or ThunderScan: small hand-made rows.
printf '\x00\x07\x00\x00\x98\x22\x98\x22' > corpus/rle/rows
printf '\x00\x07\x00\x00\x98\x22\x98\x22' > corpus/rlew/rows
mkdir -p corpus/next corpus/thunderscan
printf '\x00\x1f\x01\x00\x00\x11\x22\x33\x44\x55\x66\x77\x88\x40\x00\x02\x00\x02\xab\xcd' > corpus/next/rows
printf '\x00\x07\x01\x00\xc3\x03\x45\x81' > corpus/thunderscan/rows
# JPEG: complete streams (the codec target has no JPEGTables) from cjpeg,
# gray 32 x 16 and RGB 24 x 8 sampled 1 x 1 (the target's photometric 0 wants 1 x 1).
mkdir -p corpus/jpeg
$im rose: -crop 32x16+10+10 +repage -colorspace gray -depth 8 "$tmp/g.pgm"
$im rose: -crop 24x8+20+20 +repage -depth 8 "$tmp/c.ppm"
(printf '\x00\x1f\x0f\x00'; cjpeg -quality 75 "$tmp/g.pgm") > corpus/jpeg/gray-32x16
(printf '\x00\x17\x07\x02'; cjpeg -quality 75 -sample 1x1 "$tmp/c.ppm") > corpus/jpeg/rgb-24x8
(printf '\x00\x17\x07\x02'; cjpeg -quality 75 -sample 1x1 -restart 1 -optimize "$tmp/c.ppm") \
  > corpus/jpeg/rgb-24x8-restart-optimized
# The hostile directories of the library's tests are also in corpus/dir
# (written by hand, not by this script): SubIFDs listing one offset twice, a
# 0xFFFFFFFF-square image in 1 x 1 tiles, 2^64-bit rows without byte counts,
# and big-endian 64-bit samples.
