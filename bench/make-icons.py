#!/usr/bin/env python3
"""A tree of small bitmaps made from the benchmark corpus's pictures, for the
batch benchmarks: COUNT 24-bit bitmaps of SIZE x SIZE pixels, a thousand to a
folder, each a region of one of the corpus's pictures (of 1 to 10 times the
side, scaled down as an icon is), flipped or with its colours turned now and
then. The same arguments make the same files.

    bench/make-icons.py CORPUS_DIR OUT_DIR [--count 20000] [--size 48]
"""

import argparse
import os
import random
import sys

from PIL import Image, ImageOps


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("corpus", help="the folder of bench/make-corpus.sh")
    parser.add_argument("out", help="the folder to make (must not exist)")
    parser.add_argument("--count", type=int, default=20000)
    parser.add_argument("--size", type=int, default=48)
    parser.add_argument("--per-folder", type=int, default=1000)
    arguments = parser.parse_args()
    side = arguments.size

    sources = []
    for folder, subfolders, files in os.walk(arguments.corpus):
        subfolders.sort()
        for name in sorted(files):
            if name.lower().endswith(".bmp"):
                with Image.open(os.path.join(folder, name)) as picture:
                    if picture.width >= side and picture.height >= side:
                        sources.append(picture.convert("RGB"))
    if not sources:
        sys.exit(f"make-icons: no bitmap of {side} x {side} or more under {arguments.corpus}")

    os.makedirs(arguments.out)
    rng = random.Random(20000)
    for number in range(arguments.count):
        source = rng.choice(sources)
        region = min(rng.randint(side, 10 * side), source.width, source.height)
        x = rng.randint(0, source.width - region)
        y = rng.randint(0, source.height - region)
        icon = source.crop((x, y, x + region, y + region))
        if region != side:
            icon = icon.resize((side, side), Image.Resampling.LANCZOS)
        if rng.random() < 0.25:
            icon = ImageOps.mirror(icon)
        if rng.random() < 0.25:
            red, green, blue = icon.split()
            icon = Image.merge("RGB", (blue, red, green))
        folder = os.path.join(arguments.out, f"{number // arguments.per_folder:04d}")
        if number % arguments.per_folder == 0:
            os.makedirs(folder)
        icon.save(os.path.join(folder, f"icon-{number:07d}.bmp"), format="BMP")


if __name__ == "__main__":
    main()
