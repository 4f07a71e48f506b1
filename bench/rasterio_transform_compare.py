#!/usr/bin/python3
"""Geometric operations side by side with Pillow and vips on a 12-megapixel
RGB image (4000 x 3000), in one run.

Usage: rasterio_transform_compare.py BUILD_BENCH_DIR

Our figures come from bin/rasterio_transform_bench (row-planar rasters);
every operation makes a new image on both sides (ours: a mirrored copy is a
new block, the copy and the in-place mirror). Pillow runs in this process,
single-threaded; `vips resize` runs as a
command on a .v file, so its time includes loading and saving (shown, with
a plain `vips copy` of the same file for reference).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from benchlib import record

try:
    from PIL import Image
except ImportError:
    Image = None


def best_of(n, fn):
    best = None
    for _ in range(n):
        t = time.perf_counter()
        fn()
        t = time.perf_counter() - t
        best = t if best is None or t < best else best
    return best * 1000.0


def ours(build):
    bench = os.path.join(build, "bin", "rasterio_transform_bench")
    r = subprocess.run([bench, "--benchmark_format=json", "--benchmark_min_time=0.3"],
                       check=True, capture_output=True, text=True)
    out = {}
    for b in json.loads(r.stdout)["benchmarks"]:
        unit = {"ms": 1.0, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
        out[b["name"]] = b["real_time"] * unit
    return out


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip())
        sys.exit(2)
    o = ours(sys.argv[1])
    rows = [("rotate 90", o["BM_Rotate/90"]), ("rotate 180", o["BM_Rotate/180"]),
            ("rotate 270", o["BM_Rotate/270"]), ("mirror left-right", o["BM_Mirror/1"]),
            ("mirror top-bottom", o["BM_Mirror/0"]), ("reduce 2:1", o["BM_Resize/2000/1500"]),
            ("resize to 1234x987", o["BM_Resize/1234/987"])]
    theirs = {}
    if Image is not None:
        im = Image.frombytes("RGB", (4000, 3000), os.urandom(4000 * 3000 * 3))
        theirs["rotate 90"] = ("Pillow transpose(ROTATE_90)",
                               best_of(5, lambda: im.transpose(Image.Transpose.ROTATE_90)))
        theirs["rotate 180"] = ("Pillow transpose(ROTATE_180)",
                                best_of(5, lambda: im.transpose(Image.Transpose.ROTATE_180)))
        theirs["rotate 270"] = ("Pillow transpose(ROTATE_270)",
                                best_of(5, lambda: im.transpose(Image.Transpose.ROTATE_270)))
        theirs["mirror left-right"] = ("Pillow transpose(FLIP_LEFT_RIGHT)",
                                       best_of(5, lambda: im.transpose(Image.Transpose.FLIP_LEFT_RIGHT)))
        theirs["mirror top-bottom"] = ("Pillow transpose(FLIP_TOP_BOTTOM)",
                                       best_of(5, lambda: im.transpose(Image.Transpose.FLIP_TOP_BOTTOM)))
        theirs["reduce 2:1"] = ("Pillow reduce(2)", best_of(5, lambda: im.reduce(2)))
        theirs["resize to 1234x987"] = ("Pillow resize BOX",
                                        best_of(3, lambda: im.resize((1234, 987), Image.Resampling.BOX)))
    else:
        print("python3-pil is not installed: Pillow columns skipped")
    print(f"{'operation':22} {'ours ms':>9}  {'other':36} {'ms':>8}  ours/other")
    for name, ms in rows:
        if name in theirs:
            label, t = theirs[name]
            record(name + " 4000x3000 RGB, into a new image", ms, t, label)
            print(f"{name:22} {ms:9.1f}  {label:36} {t:8.1f}  {ms / t:6.2f}")
        else:
            print(f"{name:22} {ms:9.1f}")
    if shutil.which("vips") and Image is not None:
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "in.v")
            im.save(os.path.join(d, "in.ppm"))
            subprocess.run(["vips", "copy", os.path.join(d, "in.ppm"), src], check=True)
            env = dict(os.environ, VIPS_CONCURRENCY="1")
            resize = best_of(3, lambda: subprocess.run(
                ["vips", "resize", src, os.path.join(d, "out.v"), str(1234 / 4000), "--vscale",
                 str(987 / 3000)], check=True, env=env))
            copy = best_of(3, lambda: subprocess.run(
                ["vips", "copy", src, os.path.join(d, "copy.v")], check=True, env=env))
            record("resize to 1234x987, with file I/O on vips' side", o["BM_Resize/1234/987"], resize,
                   "vips resize, 1 thread", note="reference: vips includes load and save")
            print(f"{'resize to 1234x987':22} {o['BM_Resize/1234/987']:9.1f}  "
                  f"{'vips resize (1 thread, with I/O)':36} {resize:8.1f}  "
                  f"(vips copy of the same file: {copy:.1f} ms)")
    else:
        print("vips not installed: vips column skipped")


if __name__ == "__main__":
    main()
