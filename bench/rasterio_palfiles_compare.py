#!/usr/bin/python3
"""BMP, PCX and Sun raster decoding side by side with netpbm and Pillow on
the same 12-megapixel files.

Usage: rasterio_palfiles_compare.py BUILD_BENCH_DIR

Runs bin/rasterio_palfiles_bench (which writes the files for this script and
times our readers), then times, best of three on the same files: Pillow's
Image.open(f).load() (a palette image for the 8-bit files, RGB for the 24-bit
BMP; opened from a file object, so that the pixels are read) and the netpbm converters to PPM with the output discarded. Prints the
ratios ours / peer.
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
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    Image = None


def best_of(n, fn):
    best = None
    for _ in range(n):
        t = time.perf_counter()
        fn()
        t = time.perf_counter() - t
        best = t if best is None or t < best else best
    return best * 1000.0


def pillow_load(path):
    # Through a file object: given a name, Pillow maps uncompressed files
    # into memory and decodes nothing until the pixels are touched.
    def go():
        with open(path, "rb") as fp, Image.open(fp) as im:
            im.load()
    return go


def tool(cmd, path):
    def go():
        with open(os.devnull, "wb") as null:
            subprocess.run([cmd, path], stdout=null, stderr=subprocess.DEVNULL, check=True)
    return go


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip())
        return 2
    bench = os.path.join(sys.argv[1], "bin", "rasterio_palfiles_bench")
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, RASTERIO_PALFILES_BENCH_DUMP=tmp)
        run = subprocess.run([bench, "--benchmark_format=json", "--benchmark_repetitions=3",
                              "--benchmark_min_time=0.1"],
                             env=env, capture_output=True, text=True, check=True)
        ours = {}
        for b in json.loads(run.stdout)["benchmarks"]:
            if b.get("run_type", "iteration") == "iteration":
                name = b["name"].split("/")[0]
                ours[name] = min(ours.get(name, float("inf")), b["real_time"])
        f = lambda name: os.path.join(tmp, name)
        pairs = [
            ("BMP 24-bit to RGB", "BM_Bmp24ToRGB", "Pillow load", pillow_load(f("bmp24.bmp"))),
            ("BMP 24-bit to RGB", "BM_Bmp24ToRGB", "bmptopnm", tool("bmptopnm", f("bmp24.bmp"))),
            ("BMP 8-bit to map", "BM_Bmp8ToMap", "Pillow load", pillow_load(f("bmp8.bmp"))),
            ("BMP 8-bit to RGB", "BM_Bmp8ToRGB", "bmptopnm", tool("bmptopnm", f("bmp8.bmp"))),
            ("PCX 8-bit to map", "BM_Pcx8ToMap", "Pillow load", pillow_load(f("pcx8.pcx"))),
            ("PCX 8-bit to RGB", "BM_Pcx8ToRGB", "pcxtoppm", tool("pcxtoppm", f("pcx8.pcx"))),
            ("Sun 8-bit to map", "BM_Sun8ToMap", "Pillow load", pillow_load(f("sun8.rs"))),
            ("Sun 8-bit to RGB", "BM_Sun8ToRGB", "rasttopnm", tool("rasttopnm", f("sun8.rs"))),
            ("Sun byte-encoded to map", "BM_SunRleToMap", "Pillow load", pillow_load(f("sun8rle.rs"))),
            ("Sun byte-encoded to RGB", "BM_SunRleToRGB", "rasttopnm", tool("rasttopnm", f("sun8rle.rs"))),
        ]
        rows = []
        for label, ours_name, peer, fn in pairs:
            if peer.startswith("Pillow") and Image is None:
                continue
            if not peer.startswith("Pillow") and not shutil.which(peer):
                continue
            rows.append((label, peer, ours[ours_name], best_of(3, fn)))

    print(f"{'4000 x 3000':<26}{'peer':<13}{'ours ms':>9}{'peer ms':>9}{'ours/peer':>11}")
    for label, peer, o, t in rows:
        record(label + ", 4000x3000", o, t, peer)
        print(f"{label:<26}{peer:<13}{o:>9.1f}{t:>9.1f}{o / t:>11.2f}")
    print("Best of 3 each. Pillow's palette images stay maps (as ours to map); the netpbm")
    print("converters write PPM to /dev/null (ours to RGB expands the map in memory).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
