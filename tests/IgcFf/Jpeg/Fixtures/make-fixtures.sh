#!/bin/sh
# Remakes the damaged JPEG streams from small.jpg, itself made by
#   convert-im6.q16 -size 16x16 gradient:black-white -depth 8 g16.pgm
#   cjpeg -quality 75 g16.pgm > small.jpg
# (APP0 at 2, DQT at 20 with length bytes at 22, SOF0 at 89, DHTs, SOS at 318, 365 bytes.)
set -e
cd "$(dirname "$0")"
: > empty.jpg
head -c 95 small.jpg > truncated-header.jpg
head -c 340 small.jpg > truncated-data.jpg
tail -c +3 small.jpg > no-soi.jpg
head -c 363 small.jpg > no-eoi.jpg
(head -c 4 small.jpg; printf '\377\377'; tail -c +7 small.jpg) > app0-past-end.jpg
(head -c 22 small.jpg; printf '\377\360'; tail -c +25 small.jpg) > dqt-past-end.jpg
