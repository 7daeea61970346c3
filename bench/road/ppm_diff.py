#!/usr/bin/env python3
"""Largest sample difference of two binary PPM files over their common area
(the first one's size and the second's are printed); exits 1 when it is above
the allowed difference (default 0)."""
import sys


def ppm(path):
    data = open(path, "rb").read()
    fields, i = [], 0
    while len(fields) < 4:
        j = data.index(b"\n", i)
        if not data[i:j].startswith(b"#"):
            fields += data[i:j].split()
        i = j + 1
    return int(fields[1]), int(fields[2]), data[i:]


w, h, a = ppm(sys.argv[1])
bw, bh, b = ppm(sys.argv[2])
allowed = int(sys.argv[3]) if len(sys.argv) > 3 else 0
worst = 0
for y in range(min(h, bh)):
    ra, rb = a[y * w * 3:(y * w + min(w, bw)) * 3], b[y * bw * 3:(y * bw + min(w, bw)) * 3]
    if ra != rb:
        worst = max(worst, max(abs(p - q) for p, q in zip(ra, rb)))
print(f"{w} x {h} against {bw} x {bh}: largest difference {worst}")
sys.exit(1 if worst > allowed else 0)
