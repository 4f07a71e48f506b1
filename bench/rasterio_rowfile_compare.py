#!/usr/bin/python3
"""Row files side by side with their peers on the same 12-megapixel picture.

Usage: rasterio_rowfile_compare.py BUILD_BENCH_DIR

Runs bin/rasterio_rowfile_bench (libtiff's scan-line reader runs inside it),
then times tgatoppm (output discarded) and Pillow's Image.open(f).load() on
the Targa file it wrote, in the same run, and prints the ratios.
"""
import json
import os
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


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip())
        return 2
    bench = os.path.join(sys.argv[1], "bin", "rasterio_rowfile_bench")
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, RASTERIO_ROWFILE_BENCH_DUMP=tmp)
        run = subprocess.run([bench, "--benchmark_format=json", "--benchmark_min_time=0.2",
                              "--benchmark_repetitions=5"],
                             env=env, capture_output=True, text=True, check=True)
        ours = {}
        for b in json.loads(run.stdout)["benchmarks"]:
            if b.get("run_type", "iteration") == "iteration":
                name = b["name"].split("/repeats")[0]
                ours[name] = min(ours.get(name, float("inf")), b["real_time"])
        tga = os.path.join(tmp, "picture.tga")
        print("row by row at the stored size, 4000 x 3000 (ms):")
        lib = ours["BM_RowRead/source:0"]
        print(f"  libtiff TIFFReadScanline, uncompressed TIFF  {lib:8.1f}")
        for arg, label in ((1, "Tarn RGB"), (2, "Targa (RLE)"), (3, "TIFF")):
            t = ours[f"BM_RowRead/source:{arg}"]
            record(f"row-by-row read, {label}, 4000x3000", t, lib, "libtiff TIFFReadScanline, uncompressed TIFF",
                   note="" if label == "TIFF" else "reference: another file type")
            print(f"  ours, {label:<38} {t:8.1f}   ours / libtiff {t / lib:5.2f}")
        t = ours["BM_TargaToRGB"]
        print("Targa to RGB (ms):")
        print(f"  ours imageDLM_readFileToRGB                  {t:8.1f}")
        with open(os.devnull, "wb") as null:
            peer = best_of(5, lambda: subprocess.run(["tgatoppm", tga], stdout=null,
                                                     stderr=subprocess.DEVNULL, check=True))
        record("Targa to RGB, 4000x3000", t, peer, "tgatoppm")
        print(f"  tgatoppm (process, output discarded)         {peer:8.1f}   ours / tgatoppm {t / peer:5.2f}")
        if Image is not None:
            def pil():
                with Image.open(tga) as im:
                    im.load()
            p = best_of(5, pil)
            record("Targa to RGB, 4000x3000", t, p, "Pillow load")
            print(f"  Pillow Image.open(f).load()                  {p:8.1f}   ours / Pillow {t / p:5.2f}")
        rows, whole = ours["BM_HalfSize/rows:1"], ours["BM_HalfSize/rows:0"]
        mp = 12.0
        print("half size (source Mpixel/s):")
        print(f"  rows resampled as read                       {mp / rows * 1000:8.1f}")
        print(f"  full read, then imageDLM_resize              {mp / whole * 1000:8.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
