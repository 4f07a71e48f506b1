#!/usr/bin/python3
"""Raster element drawing side by side with Pillow, in one run.

Usage: rasterio_display_compare.py BUILD_BENCH_DIR

Ours: bin/rasterio_display_bench, a 4000 x 3000 byte-data raster element
drawn into a 1920 x 1080 RGB view window (cached redraw, and first draw with
the decode). Pillow: the same decoded raster as a palette image, the visible
region resized with NEAREST, converted to RGB and pasted into a 1920 x 1080
canvas; best of 10.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

from PIL import Image

from benchlib import record


def best_of(n, fn):
    best = None
    for _ in range(n):
        t = time.perf_counter()
        fn()
        t = time.perf_counter() - t
        best = t if best is None or t < best else best
    return best * 1000.0


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip())
        sys.exit(2)
    bench = os.path.join(sys.argv[1], "bin", "rasterio_display_bench")
    with tempfile.TemporaryDirectory() as d:
        geo = json.loads(subprocess.run([bench, "--dump", d], check=True, capture_output=True, text=True).stdout)
        im = Image.open(os.path.join(d, "display_raster.pgm"))
        pal = Image.open(os.path.join(d, "display_palette.ppm")).tobytes()
        p = im.convert("L")
        p = Image.frombytes("P", p.size, p.tobytes())
        p.putpalette(pal)
        p.load()
    box = tuple(geo["box"])
    w, h = geo["size"]
    canvas = Image.new("RGB", tuple(geo["window"]))

    def pillow():
        canvas.paste(p.resize((w, h), Image.NEAREST, box=box).convert("RGB"), tuple(geo["at"]))

    theirs = best_of(10, pillow)
    r = subprocess.run([bench, "--benchmark_format=json", "--benchmark_min_time=0.3"],
                       check=True, capture_output=True, text=True)
    ours = {}
    for b in json.loads(r.stdout)["benchmarks"]:
        unit = {"ms": 1.0, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
        ours[b["name"]] = b["real_time"] * unit
    cached, first = ours["BM_ElementCachedRedraw"], ours["BM_ElementFirstDraw"]
    record(f"raster element cached redraw, {w}x{h} into 1920x1080", cached, theirs,
           "Pillow resize NEAREST + paste")
    print(f"raster element {w}x{h} visible of 4000x3000 into 1920x1080 (ms):")
    print(f"  cached redraw  ours {cached:8.2f}   Pillow {theirs:8.2f}   ratio {cached / theirs:5.2f}")
    print(f"  first draw     ours {first:8.2f}   (decode and draw)")
    print(f"  of the redraw: our cut {ours['BM_CutOnly']:.2f}, the host's pixel stores {ours['BM_HostStoreOnly']:.2f}")


if __name__ == "__main__":
    main()
