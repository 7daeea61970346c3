#!/usr/bin/env bash
# Seeds of the codec layer's fuzz targets: Photoshop resource sequences (one
# written by ImageMagick, the rest hand-made: paths, clipping path, alpha
# channel, display info, thumbnail, IPTC, ICC) and Exif TIFF structures (II
# and MM, inline and offset values), and small PSD files written by
# ImageMagick (gray, RGB, CMYK; 8 and 16 bits; raw and RLE; with and without
# alpha) and by our writer (the same, raw only), the latter through the fuzz
# build that scripts/fuzz.sh configures.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p corpus/psres corpus/exif corpus/psd
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/convert-im6.q16 -size 10x8 xc:red -units PixelsPerInch -density 300 "$tmp/a.psd"
/usr/bin/convert-im6.q16 "$tmp/a.psd" 8BIM:- >corpus/psres/imagemagick-resolution
for cs in gray rgb cmyk; do
  case $cs in
    gray) src=(gradient:black-white -colorspace Gray) ;;
    rgb) src=(gradient:red-blue) ;;
    cmyk) src=(gradient:red-blue -colorspace CMYK) ;;
  esac
  for depth in 8 16; do
    for comp in None RLE; do
      for alpha in off on; do
        ramp=()
        [[ $alpha == on ]] && ramp=(-channel A -fx i/w +channel)
        /usr/bin/convert-im6.q16 -size 9x5 "${src[@]}" -depth $depth -alpha $alpha "${ramp[@]}" -compress $comp \
          "corpus/psd/im-$cs-$depth-${comp,,}-$alpha.psd"
      done
    done
  done
done
cmake --build ../../build/fuzz --target IgcFfPsdSeeds >/dev/null
../../build/fuzz/fuzz/IgcFf/IgcFfPsdSeeds corpus/psd
python3 - <<'PY'
import struct
def block(id, name, data):
    b = b'8BIM' + struct.pack('>H', id) + bytes([len(name)]) + name
    if len(name) % 2 == 0: b += b'\0'
    b += struct.pack('>I', len(data)) + data
    return b + (b'\0' if len(data) % 2 else b'')
def fx(v): return struct.pack('>i', int(v * 16777216))
def knot(sel, pts): return struct.pack('>H', sel) + b''.join(fx(v) for v in pts)
def path(closed, pts):
    r = struct.pack('>H', 6) + b'\0' * 24 + struct.pack('>HH', 0 if closed else 3, len(pts)) + b'\0' * 22
    for (y, x) in pts: r += knot(2 if closed else 5, [y, x - 0.05, y, x, y, x + 0.05])
    return r
tri = [(0.1, 0.1), (0.1, 0.9), (0.9, 0.5)]
seeds = {
    'paths': block(2000, b'Clip', path(True, tri)) + block(2001, b'Open', path(False, tri)) +
             block(2999, b'', b'\x04Clip\0\0\x33\x33\0\x01'),
    'alpha': block(1006, b'', b'\x07Alpha 1') + block(1045, b'', struct.pack('>I', 8) + 'Alpha 1'.encode('utf-16-be') + b'\0\0') +
             block(1007, b'', struct.pack('>6H', 0, 65535, 0, 0, 0, 50) + b'\x01\0'),
    'thumbnail': block(1036, b'', struct.pack('>6I2H', 1, 8, 8, 24, 192, 4, 24, 1) + b'\xff\xd8\xff\xd9'),
    'bytes': block(1028, b'', b'\x1c\x02\x00\x00\x02\x00\x04') + block(1039, b'', b'icc profile') +
             block(1005, b'', struct.pack('>IHHIHH', 300 << 16, 1, 1, 300 << 16, 1, 1)),
}
for name, data in seeds.items(): open('corpus/psres/' + name, 'wb').write(data)

def tiff(mm, entries):
    e = '>' if mm else '<'
    head = (b'MM' if mm else b'II') + struct.pack(e + 'HI', 42, 8)
    values_at = 8 + 2 + 12 * len(entries) + 4
    d, values = struct.pack(e + 'H', len(entries)), b''
    for tag, typ, count, value in entries:
        d += struct.pack(e + 'HHI', tag, typ, count)
        if len(value) <= 4: d += value + b'\0' * (4 - len(value))
        else: d += struct.pack(e + 'I', values_at + len(values)); values += value
    return head + d + struct.pack(e + 'I', 0) + values
for mm in (False, True):
    e = '>' if mm else '<'
    data = tiff(mm, [(33434, 5, 1, struct.pack(e + '2I', 1, 250)), (34855, 3, 1, struct.pack(e + 'H', 400)),
                     (36864, 7, 4, b'0230'), (36867, 2, 20, b'2024:01:02 03:04:05\0'), (37380, 10, 1, struct.pack(e + '2i', -1, 3)),
                     (37500, 7, 9, b'makernote'), (40962, 4, 1, struct.pack(e + 'I', 640)), (41731, 11, 1, struct.pack(e + 'f', 0.5))])
    open('corpus/exif/' + ('mm' if mm else 'ii'), 'wb').write(data)
PY
# EPS: files of our writer (every encoding, Photoshop-style planes, a clipping
# path and ICC profile, a DCS composite), ImageMagick's EPS
# (no "%ImageData": the not-EPS path).
mkdir -p corpus/eps
cmake --build ../../build/fuzz --target IgcFfEpsSeeds >/dev/null
../../build/fuzz/fuzz/IgcFf/IgcFfEpsSeeds corpus/eps
/usr/bin/convert-im6.q16 -size 6x4 gradient:red-blue eps2:corpus/eps/im-eps2.eps
/usr/bin/convert-im6.q16 -size 6x4 gradient:red-blue eps3:corpus/eps/im-eps3.eps
/usr/bin/convert-im6.q16 -size 6x4 gradient:red-blue -compress none epi:corpus/eps/im-epi.eps

# TIFF codec seeds: small files of tiffcp (RGB, RGBA, palette, CMYK, 16-bit,
# bilevel; none, LZW and Deflate with predictor, PackBits, JPEG strips and
# tiles, planar, G3, G4, big-endian) and a vips pyramid.
mkdir -p corpus/tiff
C=/usr/bin/convert-im6.q16
$C rose: -resize 24x16! -depth 8 -compress none "$tmp/rgb.tif"
$C rose: -resize 24x16! -colors 16 -type palette -compress none "$tmp/pal.tif"
$C rose: -resize 24x16! -alpha set -channel A -fx 'i/w' +channel -depth 8 -compress none "$tmp/rgba.tif"
$C rose: -resize 24x16! -colorspace cmyk -compress none "$tmp/cmyk.tif"
$C rose: -resize 24x16! -depth 16 -compress none "$tmp/rgb16.tif"
$C rose: -resize 48x32! -monochrome -depth 1 -type bilevel -compress none "$tmp/bw.tif"
i=0
for a in "-c none" "-c lzw:2" "-c zip:2 -B" "-c packbits -t -w 16 -l 16" "-c jpeg -r 8" "-c jpeg -t -w 16 -l 16" "-c none -p separate"; do
  for s in rgb rgba; do tiffcp $a "$tmp/$s.tif" "corpus/tiff/tiffcp-$s-$i.tif" 2>/dev/null || true; done
  i=$((i + 1))
done
for a in "-c none" "-c lzw" "-c packbits -t -w 16 -l 16"; do
  for s in pal cmyk rgb16; do tiffcp $a "$tmp/$s.tif" "corpus/tiff/tiffcp-$s-$i.tif"; done
  i=$((i + 1))
done
for a in "-c g3" "-c g3:2d" "-c g4" "-c none"; do
  tiffcp $a "$tmp/bw.tif" "corpus/tiff/tiffcp-bw-$i.tif"
  i=$((i + 1))
done
$C rose: -resize 64x48! "$tmp/big.tif"
vips tiffsave "$tmp/big.tif" corpus/tiff/vips-pyramid.tif --tile --pyramid --tile-width 16 --tile-height 16 --compression deflate
