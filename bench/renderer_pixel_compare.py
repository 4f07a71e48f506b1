#!/usr/bin/python3
"""The pixel node's depth-tested span fills, with mirroring into the host
view on (the node's default) and off, beside a plain compare-and-store loop
over the same rows and buffers. argv[1]: the build-bench folder."""
import os
import sys

from benchlib import record, run_bench

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
o = run_bench(os.path.join(build, "bin", "renderer_pixel_bench"), "--benchmark_min_time=0.3",
              "--benchmark_repetitions=5")
print(f"{'span fill, 1024x768 triangle':32} {'node us':>9} {'plain us':>9} {'ratio':>6}")
for kind, plain in (("Flat", "BM_PlainFlatLoop"), ("Gouraud", "BM_PlainGouraudLoop")):
    for mirror in (1, 0):
        mine, base = o[f"BM_{kind}SpanDepth/mirror:{mirror}"]["real_time"], o[plain]["real_time"]
        label = f"{kind.lower()} span fill, mirroring {'on' if mirror else 'off'}"
        ratio = record(label, mine * 1000, base * 1000, "plain loop", unit="us",
                       goal=1.2 if kind == "Flat" and mirror else None)
        print(f"{label:32} {mine * 1000:9.0f} {base * 1000:9.0f} {ratio:6.2f}")
