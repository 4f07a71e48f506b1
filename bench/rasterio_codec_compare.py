#!/usr/bin/env python3
"""Group 4 decoding of the benchmark's drawing sheet: our decoder's Mpixel/s
beside tiffcp decoding the same G4 TIFF (tiffcp -c none). argv[1]: the
build-bench folder."""
import json, os, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
bench = os.path.join(build, "bin", "rasterio_codec_bench")
pixels = 14400 * 19200
with tempfile.TemporaryDirectory() as d:
    tif, out = os.path.join(d, "sheet.tif"), os.path.join(d, "plain.tif")
    subprocess.run([bench, "--write-g4-tiff", tif], check=True)
    r = subprocess.run([bench, "--benchmark_filter=BM_G4DecodeDrawing", "--benchmark_format=json"],
                       check=True, capture_output=True, text=True)
    ours = json.loads(r.stdout)["benchmarks"][0]["Mpixel/s"]
    best = None
    for _ in range(3):
        t = time.perf_counter()
        subprocess.run(["tiffcp", "-c", "none", tif, out], check=True)
        dt = time.perf_counter() - t
        best = dt if best is None or dt < best else best
    theirs = pixels / best / 1e6
    print(f"G4 decode 14400x19200: ours {ours:.0f} Mpixel/s, tiffcp -c none {theirs:.0f} Mpixel/s "
          f"(decode + uncompressed write; G4 TIFF {os.path.getsize(tif)} bytes)")
