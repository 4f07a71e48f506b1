#!/usr/bin/env python3
"""GIF decoding of the 12-megapixel benchmark picture (256 colours, written by
our coder): ours beside giflib (DGifSlurp, in rasterio_gif_bench), Pillow
(Image.open(f).load()) and giftopnm (to RGB, output discarded), best of three
each, with the ratio ours / peer (below 1.0: ours is faster). argv[1]: the
build-bench folder."""
import json, os, subprocess, sys, tempfile, time

from benchlib import record

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
bench = os.path.join(build, "bin", "rasterio_gif_bench")


def best_of_3(fn):
    best = None
    for _ in range(3):
        t = time.perf_counter()
        fn()
        dt = time.perf_counter() - t
        best = dt if best is None or dt < best else best
    return best


with tempfile.TemporaryDirectory() as d:
    gif = os.path.join(d, "picture.gif")
    subprocess.run([bench, "--write-gif", gif], check=True)
    env = dict(os.environ, RASTERIO_GIF_BENCH_FILE=gif)
    r = subprocess.run([bench, "--benchmark_filter=BM_GifTo", "--benchmark_repetitions=3",
                        "--benchmark_report_aggregates_only=false", "--benchmark_format=json"],
                       check=True, capture_output=True, text=True, env=env)
    times = {}
    for b in json.loads(r.stdout)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"]
        t = b["real_time"] / 1000.0  # ms -> s
        times[name] = min(times.get(name, t), t)
    ours_map = times["BM_GifToMap/ours:1"]
    giflib = times["BM_GifToMap/ours:0"]
    ours_rgb = times["BM_GifToRGB"]
    # Pillow in one interpreter, timed around the decode only.
    py = ("import sys,time\nfrom PIL import Image\nb=None\nfor _ in range(3):\n t=time.perf_counter()\n"
          " Image.open(sys.argv[1]).load()\n dt=time.perf_counter()-t\n b=dt if b is None or dt<b else b\n"
          "print(b)\n")
    pil = float(subprocess.run(["/usr/bin/python3", "-c", py, gif], check=True, capture_output=True,
                               text=True).stdout)
    with open(os.devnull, "wb") as null:
        giftopnm = best_of_3(lambda: subprocess.run(["giftopnm", gif], check=True, stdout=null,
                                                    stderr=subprocess.DEVNULL))
    size = os.path.getsize(gif)
    record("GIF 4000x3000 to byte map", ours_map * 1e3, giflib * 1e3, "giflib DGifSlurp")
    record("GIF 4000x3000 to byte map", ours_map * 1e3, pil * 1e3, "Pillow load")
    record("GIF 4000x3000 to RGB", ours_rgb * 1e3, giftopnm * 1e3, "giftopnm")
    print(f"GIF 4000x3000, 256 colours ({size} bytes), best of 3:")
    print(f"  to byte map: ours {ours_map * 1e3:.1f} ms, giflib DGifSlurp {giflib * 1e3:.1f} ms "
          f"(ratio {ours_map / giflib:.2f}), Pillow load {pil * 1e3:.1f} ms (ratio {ours_map / pil:.2f})")
    print(f"  to RGB:      ours {ours_rgb * 1e3:.1f} ms, giftopnm {giftopnm * 1e3:.1f} ms "
          f"(ratio {ours_rgb / giftopnm:.2f})")
