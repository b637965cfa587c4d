#!/usr/bin/python3
# Where a window stands in a screenshot of a compositor's output: the box of the rows and
# columns that hold more than MIN pixels unlike the compositor's plain background. The
# background's own shades (a window's shadow darkens it) count as background; a pointer or
# a stray pixel makes fewer than MIN. Prints "x y width height" in the picture's pixels, or
# "none".
#   window_box.py PICTURE.png BACKGROUND(rrggbb) [MIN]
import sys

import numpy
from PIL import Image

picture = numpy.asarray(Image.open(sys.argv[1]).convert("RGB"), dtype=numpy.float32)
background = numpy.array([int(sys.argv[2][i:i + 2], 16) for i in (0, 2, 4)], dtype=numpy.float32)
least = int(sys.argv[3]) if len(sys.argv) > 3 else 40
# Each pixel as a shade k of the background, and how far it is from that shade.
shade = picture @ background / (background @ background)
apart = numpy.abs(picture - shade[..., None] * background).max(axis=2)
unlike = (shade < 0.3) | (apart > 10)
ys = numpy.flatnonzero(unlike.sum(axis=1) > least)
xs = numpy.flatnonzero(unlike.sum(axis=0) > least)
if len(xs) and len(ys):
    print(xs[0], ys[0], xs[-1] - xs[0] + 1, ys[-1] - ys[0] + 1)
else:
    print("none")
