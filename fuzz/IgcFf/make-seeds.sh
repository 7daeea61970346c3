#!/usr/bin/env bash
# Seeds of the codec layer's fuzz targets: Photoshop resource sequences (one
# written by ImageMagick, the rest hand-made: paths, clipping path, alpha
# channel, display info, thumbnail, IPTC, ICC) and Exif TIFF structures (II
# and MM, inline and offset values), and small PSD files written by
# ImageMagick (gray, RGB, CMYK; 8 and 16 bits; raw and RLE; with and without
# alpha) and by our writer (the same, raw only), the latter through the fuzz
# build that scripts/fuzz.sh configures; small JPEG files written by cjpeg and
# ImageMagick (every sampling, gray, progressive, restart markers, CMYK, an
# ICC profile), and built around them: Photoshop thumbnails (1033, 1036),
# paths and resolution in APP13, an Exif APP1, the two wrapper headers.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p corpus/psres corpus/exif corpus/psd corpus/jpegcodec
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

# JPEG files for the JPEG codec.
/usr/bin/convert-im6.q16 -size 24x20 gradient:red-blue -depth 8 "$tmp/rgb.ppm"
/usr/bin/convert-im6.q16 -size 24x20 gradient:black-white -depth 8 "$tmp/gray.pgm"
j=corpus/jpegcodec
cjpeg -quality 75 -outfile $j/gray.jpg "$tmp/gray.pgm"
cjpeg -quality 75 -sample 2x2 -outfile $j/420.jpg "$tmp/rgb.ppm"
cjpeg -quality 75 -sample 2x1 -outfile $j/422.jpg "$tmp/rgb.ppm"
cjpeg -quality 75 -sample 1x4 -outfile $j/14.jpg "$tmp/rgb.ppm"
cjpeg -quality 75 -restart 1 -outfile $j/restart.jpg "$tmp/rgb.ppm"
cjpeg -quality 60 -progressive -restart 1 -outfile $j/progressive.jpg "$tmp/rgb.ppm"
cjpeg -quality 75 -arithmetic -outfile $j/arithmetic.jpg "$tmp/rgb.ppm"
/usr/bin/convert-im6.q16 "$tmp/rgb.ppm" -colorspace CMYK -quality 80 $j/cmyk.jpg
/usr/bin/convert-im6.q16 "$tmp/rgb.ppm" -profile /usr/share/color/icc/ghostscript/srgb.icc $j/icc.jpg
cjpeg -quality 50 -outfile "$tmp/thumb.jpg" "$tmp/gray.pgm"
python3 - "$tmp/thumb.jpg" <<'PY'
import struct, sys
main = open('corpus/jpegcodec/420.jpg', 'rb').read()
thumb = open(sys.argv[1], 'rb').read()
def block(id, data):
    b = b'8BIM' + struct.pack('>H', id) + b'\0\0' + struct.pack('>I', len(data)) + data
    return b + (b'\0' if len(data) % 2 else b'')
def app(code, data): return b'\xff' + bytes([code]) + struct.pack('>H', len(data) + 2) + data
def fx(v): return struct.pack('>i', int(v * 16777216))
clip = struct.pack('>H', 6) + b'\0' * 24 + struct.pack('>HH', 0, 3) + b'\0' * 22
for (y, x) in [(0.1, 0.1), (0.1, 0.9), (0.9, 0.5)]: clip += struct.pack('>H', 2) + b''.join(fx(v) for v in [y, x, y, x, y, x])
res = block(1005, struct.pack('>IHHIHH', 300 << 16, 1, 1, 300 << 16, 1, 1))
for id in (1033, 1036):
    t = block(id, struct.pack('>6I2H', 1, 24, 20, 72, 1440, len(thumb), 24, 1) + thumb)
    seg = app(0xED, b'Photoshop 3.0\0' + res + t + block(2000, clip) + block(2999, b'\x00\0\0\x33\x33\0\x01'))
    open('corpus/jpegcodec/photoshop-%d.jpg' % id, 'wb').write(main[:2] + app(0xFE, b'Photoshop') + seg + main[2:])
ifd = lambda n: struct.pack('<H', n)
exif = b'Exif\0\0II*\0' + struct.pack('<I', 8) + ifd(1) + struct.pack('<HHII', 274, 3, 1, 1) + struct.pack('<I', 0)
open('corpus/jpegcodec/exif.jpg', 'wb').write(main[:2] + app(0xE1, exif) + main[2:])
open('corpus/jpegcodec/wrapped.jpg', 'wb').write(b'\x10\0\0\0\x10' + b'\0' * 119 + main)
open('corpus/jpegcodec/header128.jpg', 'wb').write(b'\0' * 128 + main)
PY
