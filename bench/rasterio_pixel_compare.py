#!/usr/bin/python3
"""Pixel operations side by side with Pillow on the same 12-megapixel image.

Usage: rasterio_pixel_compare.py BUILD_BENCH_DIR

Runs bin/rasterio_pixel_bench (which writes its image, palette and map for
this script), times Pillow on the same data in the same run, single-threaded,
and prints the ratios ours / Pillow.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

try:
    from PIL import Image
except ImportError:
    # python3-pil belongs to Debian's own interpreter.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    print("rasterio_pixel_compare: python3-pil is not installed; skipped")
    sys.exit(0)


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
    bench = os.path.join(sys.argv[1], "bin", "rasterio_pixel_bench")
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, RASTERIO_PIXEL_BENCH_DUMP=tmp)
        run = subprocess.run([bench, "--benchmark_format=json", "--benchmark_min_time=0.2",
                              "--benchmark_repetitions=5"],
                             env=env, capture_output=True, text=True, check=True)
        # Best of the repetitions, as for Pillow below.
        ours = {}
        for b in json.loads(run.stdout)["benchmarks"]:
            if b.get("run_type", "iteration") == "iteration":
                name = b["name"].split("/")[0]
                ours[name] = min(ours.get(name, float("inf")), b["real_time"])

        im = Image.open(os.path.join(tmp, "image.ppm"))
        im.load()
        pal = Image.open(os.path.join(tmp, "palette.ppm")).convert("RGB")
        flat = [c for px in pal.getdata() for c in px]
        palimg = Image.new("P", (1, 1))
        palimg.putpalette(flat + [0] * (768 - len(flat)))
        grey = Image.open(os.path.join(tmp, "map.pgm"))
        pim = Image.frombytes("P", grey.size, grey.tobytes())
        pim.putpalette(flat + [0] * (768 - len(flat)))

        fs = Image.Dither.FLOYDSTEINBERG
        theirs = {
            "BM_FloydSteinberg256": best_of(5, lambda: im.quantize(palette=palimg, dither=fs)),
            "BM_MedianCut256": best_of(3, lambda: im.quantize(
                colors=256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)),
            "BM_MapToRGB": best_of(5, lambda: pim.convert("RGB")),
            "BM_RGBToGreyTabled": best_of(5, lambda: im.convert("L")),
        }
        mpx = im.size[0] * im.size[1] / 1e6

    print(f"{'operation':<28}{'ours ms':>10}{'Pillow ms':>11}{'ours/Pillow':>13}{'ours Mpx/s':>12}")
    for name, t in theirs.items():
        o = ours[name]
        print(f"{name:<28}{o:>10.1f}{t:>11.1f}{o / t:>13.2f}{mpx / o * 1000:>12.0f}")
    for name in ("BM_RGBToRGBGreyInPlace", "BM_MemcpyRGB"):
        o = ours[name]
        print(f"{name:<28}{o:>10.1f}{'':>11}{'':>13}{mpx / o * 1000:>12.0f}")
    print("Best of 5 runs each. Pillow's MEDIANCUT also maps the image to its palette;")
    print("ours only builds the palette. Pillow's RGB and L images are interleaved; ours")
    print("are row-planar (IMAGEFMT_RGBROWS), as the library keeps them.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
