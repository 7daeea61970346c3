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
# Small BMP files of netpbm and ImageMagick: 1, 4, 8 and 24 bits, OS/2 and
# Windows headers, RLE8, 16-bit and 32-bit bit fields.
mkdir -p corpus/bmp
/usr/bin/convert-im6.q16 -seed 3 -size 11x7 plasma: "$tmp/p.ppm"
pnmquant 2 "$tmp/p.ppm" 2>/dev/null | ppmtobmp -bpp 1 >corpus/bmp/netpbm-1.bmp 2>/dev/null
pnmquant 16 "$tmp/p.ppm" 2>/dev/null | ppmtobmp -bpp 4 >corpus/bmp/netpbm-4.bmp 2>/dev/null
pnmquant 40 "$tmp/p.ppm" 2>/dev/null | ppmtobmp -bpp 8 >corpus/bmp/netpbm-8.bmp 2>/dev/null
pnmquant 40 "$tmp/p.ppm" 2>/dev/null | ppmtobmp -os2 -bpp 8 >corpus/bmp/netpbm-os2-8.bmp 2>/dev/null
ppmtobmp -bpp 24 "$tmp/p.ppm" >corpus/bmp/netpbm-24.bmp 2>/dev/null
/usr/bin/convert-im6.q16 "$tmp/p.ppm" BMP2:corpus/bmp/im-bmp2.bmp
/usr/bin/convert-im6.q16 "$tmp/p.ppm" -colors 30 -compress RLE BMP3:corpus/bmp/im-rle8.bmp
/usr/bin/convert-im6.q16 "$tmp/p.ppm" -define bmp:subtype=RGB565 BMP:corpus/bmp/im-565.bmp
/usr/bin/convert-im6.q16 "$tmp/p.ppm" -define bmp:subtype=RGB555 BMP:corpus/bmp/im-555.bmp
/usr/bin/convert-im6.q16 "$tmp/p.ppm" -alpha on BMP:corpus/bmp/im-32.bmp
# Small PCX files of netpbm and ImageMagick: 24-bit, 8-bit palette, four
# one-bit planes, monochrome, gray.
mkdir -p corpus/pcx
ppmtopcx "$tmp/p.ppm" >corpus/pcx/netpbm-24.pcx 2>/dev/null
pnmquant 16 "$tmp/p.ppm" 2>/dev/null | ppmtopcx >corpus/pcx/netpbm-4planes.pcx 2>/dev/null
pnmquant 16 "$tmp/p.ppm" 2>/dev/null | ppmtopcx -8bit >corpus/pcx/netpbm-8.pcx 2>/dev/null
pgmramp -lr 11 7 | pamditherbw | ppmtopcx >corpus/pcx/netpbm-1.pcx 2>/dev/null
pgmramp -diag 11 7 | ppmtopcx >corpus/pcx/netpbm-gray.pcx 2>/dev/null
/usr/bin/convert-im6.q16 "$tmp/p.ppm" -colors 30 -type Palette PCX:corpus/pcx/im-palette.pcx
# Small Scitex CT files as our writer lays them out: gray, RGB and CMYK, odd
# width, inches and millimetres.
mkdir -p corpus/sct
python3 - <<'PY'
def sct(name, comps, w, h, units, size):
    head = bytearray(2048)
    head[0:80] = name.ljust(80).encode()
    head[80:82] = b'CT'
    head[1024], head[1025] = units, comps
    head[1026:1028] = {1: b'\0\x08', 3: b'\0\x07', 4: b'\0\x0f'}[comps]
    head[1028:1056] = (size + size).encode()
    head[1056:1080] = ('+%011d+%011d' % (h, w)).encode()
    line = w + (w & 1)
    rows = bytes((x * 37 + y * 11 + c * 5) & 255 for y in range(h) for c in range(comps) for x in range(line))
    open('corpus/sct/' + name, 'wb').write(bytes(head) + rows)
sct('gray.sct', 1, 5, 3, 1, '+.10000000E+01')
sct('rgb.sct', 3, 4, 3, 0, '+.25400000E+02')
sct('cmyk.sct', 4, 3, 2, 1, '+.50000000E-01')
PY
# Small PICT files of netpbm and ImageMagick: 8-bit PackBitsRect with a
# colour table, gray, 32-bit DirectBitsRect, palette.
mkdir -p corpus/pict
pnmquant 16 "$tmp/p.ppm" 2>/dev/null | ppmtopict >corpus/pict/netpbm-16.pict 2>/dev/null
pgmramp -diag 11 7 | ppmtopict >corpus/pict/netpbm-gray.pict 2>/dev/null
/usr/bin/convert-im6.q16 "$tmp/p.ppm" PICT:corpus/pict/im-32.pict
/usr/bin/convert-im6.q16 "$tmp/p.ppm" -resize 70x3! PICT:corpus/pict/im-32-wide.pict
/usr/bin/convert-im6.q16 "$tmp/p.ppm" -colors 30 -type Palette PICT:corpus/pict/im-palette.pict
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

# PNG: ImageMagick's forms (palette with and without tRNS, RGB, RGBA, 16-bit,
# packed gray, Adam7) and hand-made files with chunks it does not write (a
# colour key in gray and RGB files, a tRNS shorter than the palette).
mkdir -p corpus/png
im=/usr/bin/convert-im6.q16
img=(-seed 3 -size 9x5 plasma:)
$im "${img[@]}" -colors 12 PNG8:corpus/png/im-png8.png
$im "${img[@]}" -colors 12 -transparent "$($im "${img[@]}" -colors 12 -format '%[pixel:p{0,0}]' info:)" PNG8:corpus/png/im-png8-trns.png
$im "${img[@]}" PNG24:corpus/png/im-png24.png
$im "${img[@]}" -alpha set -channel A -fx i/w +channel PNG32:corpus/png/im-png32.png
$im "${img[@]}" -depth 16 PNG48:corpus/png/im-png48.png
$im "${img[@]}" -alpha set -channel A -fx i/w +channel -depth 16 PNG64:corpus/png/im-png64.png
for d in 1 2 4; do
  $im "${img[@]}" -colorspace Gray -depth $d -define png:bit-depth=$d -define png:color-type=0 corpus/png/im-gray$d.png
done
$im "${img[@]}" -alpha set -channel A -fx j/h +channel -interlace PNG PNG32:corpus/png/im-adam7.png
$im "${img[@]}" -colorspace Gray -alpha set -channel A -fx i/w +channel -define png:color-type=4 corpus/png/im-graya.png
python3 - <<'PY'
import struct, zlib
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
def png(w, h, depth, ctype, rows, extra=b'', interlace=0):
    ihdr = struct.pack('>IIBBBBB', w, h, depth, ctype, 0, 0, interlace)
    raw = b''.join(b'\0' + r for r in rows)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + extra + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
open('corpus/png/key-gray.png', 'wb').write(png(5, 2, 8, 0, [bytes([7, 9, 7, 9, 7])] * 2, chunk(b'tRNS', struct.pack('>H', 7))))
open('corpus/png/key-rgb16.png', 'wb').write(png(3, 2, 16, 2, [bytes(range(18))] * 2, chunk(b'tRNS', struct.pack('>3H', 1, 515, 1029))))
plte = chunk(b'PLTE', bytes(range(24)))
open('corpus/png/short-trns.png', 'wb').write(png(8, 1, 8, 3, [bytes(range(8))], plte + chunk(b'tRNS', b'\xff\x00\x80')))
open('corpus/png/palette4-phys.png', 'wb').write(png(7, 3, 4, 3, [b'\x01\x23\x45\x60'] * 3, plte + chunk(b'pHYs', struct.pack('>IIB', 2835, 2835, 1))))
PY

# GIF: pamtogif's and ImageMagick's files (global table, transparency, an
# interlaced one, a two-frame one) and hand-made ones (local table, comment
# and application blocks, a stream without a leading clear code).
mkdir -p corpus/gif
$im "${img[@]}" -colors 16 GIF:corpus/gif/im-16.gif
$im "${img[@]}" -colors 200 -interlace GIF GIF:corpus/gif/im-interlaced.gif
$im "${img[@]}" -colors 8 -transparent "$($im "${img[@]}" -colors 8 -format '%[pixel:p{0,0}]' info:)" GIF:corpus/gif/im-trans.gif
$im -size 6x4 xc:red xc:blue -loop 0 GIF:corpus/gif/im-frames.gif
$im "${img[@]}" -colors 4 ppm:- | pamtogif >corpus/gif/pamtogif.gif
$im "${img[@]}" -colors 4 ppm:- | pamtogif -interlace -transparent '=#000000' >corpus/gif/pamtogif-trans.gif 2>/dev/null || true
python3 - <<'PY'
def le16(v): return bytes([v & 255, v >> 8])
def pack(codes, width):
    acc = bits = 0; out = b''
    for c in codes:
        acc |= c << bits; bits += width
        while bits >= 8: out += bytes([acc & 255]); acc >>= 8; bits -= 8
    if bits: out += bytes([acc & 255])
    return out
def blocks(data): return b''.join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255)) + b'\0'
table = bytes(range(12))
local = b'GIF89a' + le16(3) + le16(2) + b'\0\0\0' + b'!\xfe' + blocks(b'comment') + b'!\xff\x0bNETSCAPE2.0' + blocks(b'\x01\0\0') + \
    b'!\xf9\x04\x01\0\0\x02\0' + b',' + le16(0) + le16(0) + le16(3) + le16(2) + b'\x81' + table + b'\x02' + blocks(pack([4, 1, 2, 3, 0, 1, 2, 5], 3)) + b';'
open('corpus/gif/local-table.gif', 'wb').write(local)
noclear = b'GIF87a' + le16(4) + le16(1) + b'\x81\0\0' + table + b',' + le16(0) + le16(0) + le16(4) + le16(1) + b'\0\x02' + blocks(pack([1, 2, 6, 5], 3)) + b';'
open('corpus/gif/no-clear.gif', 'wb').write(noclear)
PY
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
