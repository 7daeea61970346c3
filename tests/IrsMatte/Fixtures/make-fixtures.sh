#!/bin/sh
# Remakes the "over" fixtures: an RGBA foreground (plasma colours, alpha a
# diagonal gradient with a transparent disc and an opaque bar) and an RGB
# background, 40 x 30, as PAM and PPM files.
set -e
cd "$(dirname "$0")"
convert-im6.q16 -seed 7 -size 40x30 plasma:fractal \
  \( -size 40x30 gradient:white-black -rotate 0 -fill black -draw 'circle 28,10 28,16' -fill white -draw 'rectangle 2,20 14,26' \) \
  -alpha off -compose copy-opacity -composite -depth 8 over-fg.pam
convert-im6.q16 -seed 3 -size 40x30 plasma:fractal -depth 8 over-bg.ppm
