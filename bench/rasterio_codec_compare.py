#!/usr/bin/python3
"""TIFF and JPEG through our codecs beside libtiff and libjpeg called
directly their fast way (scan lines, the same row-planar raster out or in) on
a 12-megapixel picture, in one program (bin/rasterio_codec_bench); and group 4
decoding of a 14,400 x 19,200 drawing sheet beside tiffcp decoding the same G4
TIFF (tiffcp -c none, so its figure includes an uncompressed write).
argv[1]: the build-bench folder."""
import os
import subprocess
import sys
import tempfile

from benchlib import best_of, record, run_bench

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
bench = os.path.join(build, "bin", "rasterio_codec_bench")
o = run_bench(bench, "--benchmark_min_time=0.3", "--benchmark_repetitions=3")

print(f"{'4000x3000 RGB':34} {'ours ms':>9} {'direct ms':>10} {'ratio':>6}")
for label, ours_key, theirs_key, peer in (
        ("TIFF write, uncompressed", "BM_TiffWrite/ours:1/lzw:0", "BM_TiffWrite/ours:0/lzw:0", "libtiff TIFFWriteScanline"),
        ("TIFF write, LZW", "BM_TiffWrite/ours:1/lzw:1", "BM_TiffWrite/ours:0/lzw:1", "libtiff TIFFWriteScanline"),
        ("TIFF read, uncompressed", "BM_TiffRead/ours:1/lzw:0", "BM_TiffRead/ours:0/lzw:0", "libtiff TIFFReadScanline"),
        ("TIFF read, LZW", "BM_TiffRead/ours:1/lzw:1", "BM_TiffRead/ours:0/lzw:1", "libtiff TIFFReadScanline"),
        ("JPEG write, quality 90", "BM_JpegWrite/ours:1", "BM_JpegWrite/ours:0", "libjpeg jpeg_write_scanlines"),
        ("JPEG read", "BM_JpegRead/ours:1", "BM_JpegRead/ours:0", "libjpeg jpeg_read_scanlines")):
    mine, theirs = o[ours_key]["real_time"], o[theirs_key]["real_time"]
    ratio = record(label + ", 4000x3000", mine, theirs, peer)
    print(f"{label:34} {mine:9.1f} {theirs:10.1f} {ratio:6.2f}  {peer}")

pixels = 14400 * 19200
with tempfile.TemporaryDirectory() as d:
    tif, out = os.path.join(d, "sheet.tif"), os.path.join(d, "plain.tif")
    subprocess.run([bench, "--write-g4-tiff", tif], check=True)
    ours_ms = next(v["real_time"] for k, v in o.items() if k.startswith("BM_G4DecodeDrawing"))
    tiffcp = best_of(3, lambda: subprocess.run(["tiffcp", "-c", "none", tif, out], check=True))
    ratio = record("G4 decode 14400x19200", ours_ms, tiffcp, "tiffcp -c none",
                   note="tiffcp also writes the uncompressed file")
    print(f"G4 decode 14400x19200: ours {ours_ms:.0f} ms ({pixels / ours_ms / 1e3:.0f} Mpixel/s), "
          f"tiffcp -c none {tiffcp:.0f} ms ({pixels / tiffcp / 1e3:.0f} Mpixel/s; decode + uncompressed "
          f"write; G4 TIFF {os.path.getsize(tif)} bytes), ratio {ratio:.2f}")
