#!/usr/bin/python3
"""Pixel operations side by side with Pillow on the same 12-megapixel image,
and the median cut's palette quality beside Pillow's and netpbm's.

Usage: rasterio_pixel_compare.py BUILD_BENCH_DIR

Runs bin/rasterio_pixel_bench (which writes its image, palette and map for
this script), times Pillow on the same data in the same run, single-threaded,
and prints the ratios ours / Pillow. Palette quality is the nearest-colour
error: each pixel to its closest palette entry (the same exact search for
every palette), squared RGB distance summed over the three channels,
averaged over the pixels.
"""
import os
import subprocess
import sys
import tempfile

from benchlib import best_of, record, run_bench

try:
    import numpy as np
    from PIL import Image
    from scipy.spatial import cKDTree
except ImportError:
    print("rasterio_pixel_compare: python3-pil, python3-numpy or python3-scipy missing; skipped")
    sys.exit(0)


def palette_error(pixels, palette):
    """Mean squared RGB distance from each pixel to its nearest entry."""
    packed = pixels[:, 0].astype(np.int64) << 16 | pixels[:, 1].astype(np.int64) << 8 | pixels[:, 2]
    colours, counts = np.unique(packed, return_counts=True)
    rgb = np.stack([colours >> 16, (colours >> 8) & 255, colours & 255], axis=1).astype(np.float64)
    dist, _ = cKDTree(np.asarray(palette, dtype=np.float64)).query(rgb)
    return float((dist ** 2 * counts).sum() / counts.sum())


def ppm_entries(path):
    im = Image.open(path).convert("RGB")
    return list(im.getdata())


def pillow_palette(im, colours):
    q = im.quantize(colors=colours, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    pal = q.getpalette()
    return [tuple(pal[3 * i:3 * i + 3]) for _, i in q.getcolors(256)]


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip())
        return 2
    bench = os.path.join(sys.argv[1], "bin", "rasterio_pixel_bench")
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, RASTERIO_PIXEL_BENCH_DUMP=tmp)
        ours = {k.split("/")[0]: v["real_time"] for k, v in
                run_bench(bench, "--benchmark_min_time=0.2", "--benchmark_repetitions=5", env=env).items()}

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
        median = lambda: im.quantize(colors=256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
        theirs = {
            "BM_FloydSteinberg256": ("dither to a 256-colour palette", "Pillow quantize(palette, FLOYDSTEINBERG)",
                                     best_of(5, lambda: im.quantize(palette=palimg, dither=fs))),
            "BM_MedianCutAndMap256": ("median cut 256 and the mapping", "Pillow quantize(256, MEDIANCUT)",
                                      best_of(3, median)),
            "BM_MapToRGB": ("byte map to RGB", "Pillow convert('RGB')", best_of(5, lambda: pim.convert("RGB"))),
            "BM_RGBToGreyTabled": ("RGB to grey", "Pillow convert('L')", best_of(5, lambda: im.convert("L"))),
        }
        mpx = im.size[0] * im.size[1] / 1e6

        print(f"{'operation, 4000x3000':<34}{'ours ms':>10}{'Pillow ms':>11}{'ours/Pillow':>13}{'ours Mpx/s':>12}")
        for name, (label, peer, t) in theirs.items():
            o = ours[name]
            note = "ours dithers (Floyd-Steinberg), Pillow maps to the nearest entry" \
                if name == "BM_MedianCutAndMap256" else ""
            record(label + ", 4000x3000", o, t, peer, note=note)
            print(f"{label:<34}{o:>10.1f}{t:>11.1f}{o / t:>13.2f}{mpx / o * 1000:>12.0f}")
        for name in ("BM_MedianCut256", "BM_RGBToRGBGreyInPlace", "BM_MemcpyRGB"):
            o = ours[name]
            print(f"{name:<34}{o:>10.1f}{'':>11}{'':>13}{mpx / o * 1000:>12.0f}")
        print("Best of 5 runs each. Our median cut with its mapping dithers (the library's only")
        print("mapping); Pillow's MEDIANCUT maps each pixel to its nearest entry. Pillow's RGB and L")
        print("images are interleaved; ours are row-planar (IMAGEFMT_RGBROWS), as the library keeps them.")

        # Palette quality on the synthetic image and a photograph (ImageMagick's rose).
        photo = os.path.join(tmp, "photo.ppm")
        have_photo = subprocess.run(["convert", "rose:", photo], capture_output=True).returncode == 0
        sources = [("synthetic 4000x3000", os.path.join(tmp, "image.ppm"))]
        if have_photo:
            sources.append(("photo 70x46 (rose)", photo))
        print(f"\n{'palette error (lower is better)':<34}{'colours':>8}{'ours':>9}{'Pillow':>9}{'pnmcolormap':>13}")
        for label, path in sources:
            src = Image.open(path).convert("RGB")
            pixels = np.asarray(src, dtype=np.uint8).reshape(-1, 3)
            for colours in (256, 64):
                mine = os.path.join(tmp, "ours-pal.ppm")
                subprocess.run([bench, "--palette", path, str(colours), mine], check=True)
                e_ours = palette_error(pixels, ppm_entries(mine))
                e_pil = palette_error(pixels, pillow_palette(src, colours))
                ref = os.path.join(tmp, "netpbm-pal.ppm")
                with open(ref, "wb") as f:
                    subprocess.run(["pnmcolormap", str(colours), path], stdout=f, stderr=subprocess.DEVNULL, check=True)
                e_pnm = palette_error(pixels, ppm_entries(ref))
                record(f"median-cut palette error, {label}, {colours} colours", e_ours, e_pil,
                       "Pillow MEDIANCUT", unit="squared RGB distance", goal=1.0)
                record(f"median-cut palette error, {label}, {colours} colours", e_ours, e_pnm,
                       "pnmcolormap", unit="squared RGB distance")
                print(f"{label:<34}{colours:>8}{e_ours:>9.1f}{e_pil:>9.1f}{e_pnm:>13.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
