#!/usr/bin/env python3
"""Writes IrsMatteGoldenDouble.h: stored results of every MapDouble matte
kernel of table A on fixed and random inputs, computed here in Python's IEEE
doubles (one rounding per operation, no fused multiply-add), as bit patterns.

Run from this folder:  python3 golden_double.py > IrsMatteGoldenDouble.h
"""
import random
import struct

CASES = ["Zero", "One", "Raster", "RasterInv"]


def exists(d, a, o, b, w):
    if w == 1 and b != 2:
        return False
    if w == 2 and b != 3:
        return False
    if a == 0 and o == 0:
        return False
    if o == 0 and w == 0:
        return False
    if d == 0 and a == 2 and b == 2:
        return False
    return True


def kernel(d, a, o, b, w, va, m1, m2, vb, vw):
    # Coverage, formed first.
    K = None
    if o == 1:
        K = 1.0 - m1
    elif o == 2:
        K = m1
    elif o == 3:
        K = (1.0 - m1) * (1.0 - m2)
    elif o == 4:
        K = (1.0 - m1) * m2
    elif o == 5:
        K = m1 * m2
    # srcB term
    if b == 0:
        kB = 0.0
    elif b == 1:
        kB = 1.0 if K is None else K
    else:
        B = vb if b == 2 else 1.0 - vb
        kB = B if K is None else K * B
    # weight term and covered srcA
    if w == 0:
        kW = 1.0 if K is None else K
    else:
        W = vw if w == 1 else 1.0 - vw
        kW = W if K is None else K * W
    if a == 0:
        A, kWA = 0.0, 0.0
    elif a == 1:
        A, kWA = 1.0, kW
    else:
        A = va if a == 2 else 1.0 - va
        kWA = kW * A
    if d == 0:
        return (kB + A) - kWA
    tA = va if a == 3 else 1.0 - A
    return (tA - kB) + kWA


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def main():
    rng = random.Random(17)
    fixed = [
        (0.0, 0.0, 0.0, 0.0, 0.0),
        (-0.0, -0.0, -0.0, -0.0, -0.0),
        (1.0, 1.0, 1.0, 1.0, 1.0),
        (0.5, 0.0, 0.5, 0.0, -0.5),
        (0.1, 0.13, 0.9, 1e-20, 1.5),
        (-0.25, 1.0 - 2.0 ** -53, 0.1, 0.75, 0.25),
    ]
    print("// Written by golden_double.py in this folder (python3 golden_double.py > IrsMatteGoldenDouble.h).")
    print("// {slot, a, m1, m2, b, w, stored result} as IEEE bit patterns.")
    print("#pragma once")
    print("#include <cstdint>")
    print("struct IrsMatteGoldenDouble { int slot; uint64_t a, m1, m2, b, w, r; };")
    print("inline constexpr IrsMatteGoldenDouble kIrsMatteGoldenDouble[] = {")
    count = 0
    for d in range(2):
        for a in range(4):
            for o in range(6):
                for b in range(4):
                    for w in range(3):
                        if not exists(d, a, o, b, w):
                            continue
                        slot = ((((d * 4 + a) * 6 + o) * 4 + b) * 3 + w) * 8 + 6
                        tuples = list(fixed)
                        for _ in range(6):
                            tuples.append(tuple(rng.random() for _ in range(5)))
                        for t in tuples:
                            r = kernel(d, a, o, b, w, *t)
                            vals = ", ".join("0x%016xull" % bits(v) for v in t + (r,))
                            print("    {%d, %s}," % (slot, vals))
                            count += 1
    print("};")
    print("inline constexpr int kIrsMatteGoldenDoubleCount = %d;" % count)


main()
