#!/usr/bin/env python3
"""Writing 300 frames of 640x480: our movie writers (rasterio_movie_bench,
best of three) beside ffmpeg doing the nearest same job on the same frames
(best of three runs). argv[1]: the build-bench folder."""
import json, os, subprocess, sys, tempfile, time

from benchlib import record

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
bench = os.path.join(build, "bin", "rasterio_movie_bench")


def best_of_3(cmd):
    best = None
    for _ in range(3):
        t = time.perf_counter()
        subprocess.run(cmd, check=True)
        dt = time.perf_counter() - t
        best = dt if best is None or dt < best else best
    return best * 1000


with tempfile.TemporaryDirectory() as d:
    subprocess.run([bench, "--write-frames", d], check=True)
    r = subprocess.run([bench, "--benchmark_repetitions=3", "--benchmark_format=json"],
                       check=True, capture_output=True, text=True)
    ours = {}
    for b in json.loads(r.stdout)["benchmarks"]:
        if b.get("run_type") == "iteration":
            name = b["run_name"].split("/")[0]
            ours[name] = min(ours.get(name, 1e18), b["real_time"])
    ff = ["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-s", "640x480", "-r", "14"]
    pal8 = ff + ["-pix_fmt", "pal8", "-i", os.path.join(d, "frames.pal8")]
    rgb = ff + ["-pix_fmt", "rgb24", "-i", os.path.join(d, "frames.rgb")]
    out = lambda n: os.path.join(d, n)
    peers = {
        "gif_pal8": best_of_3(pal8 + ["-c:v", "gif", out("a.gif")]),
        "raw_pal8": best_of_3(pal8 + ["-c:v", "rawvideo", out("a.avi")]),
        "gif_palettegen": best_of_3(rgb + ["-filter_complex", "split[a][b];[a]palettegen[p];[b][p]paletteuse",
                                           out("b.gif")]),
        "msvideo1": best_of_3(rgb + ["-c:v", "msvideo1", "-keyint_min", "0", out("c.avi")]),
        "raw_bgra": best_of_3(rgb + ["-c:v", "rawvideo", "-pix_fmt", "bgra", out("d.avi")]),
    }
    rows = [
        ("FLC from map frames", "BM_FlcFromMaps", "ffmpeg pal8 -> GIF", "gif_pal8"),
        ("  (I/O floor)", None, "ffmpeg pal8 -> rawvideo AVI", "raw_pal8"),
        ("FLC from colour frames", "BM_FlcFromColour", "ffmpeg palettegen+paletteuse GIF", "gif_palettegen"),
        ("AVI, MSVC", "BM_AviMsvc", "ffmpeg msvideo1 -keyint_min 0", "msvideo1"),
        ("AVI, uncompressed 32-bit", "BM_AviDib", "ffmpeg rawvideo bgra", "raw_bgra"),
    ]
    print(f"{'job (300 x 640x480)':28} {'ours ms':>9} {'peer ms':>9} {'ratio':>6}  peer")
    for job, o, peer, p in rows:
        mine = ours.get(o) if o else None
        ratio = f"{mine / peers[p]:.2f}" if mine else ""
        if mine:
            record(f"movie, {job.strip()}, 300 x 640x480", mine, peers[p], peer)
        print(f"{job:28} {mine if mine else 0:9.0f} {peers[p]:9.0f} {ratio:>6}  {peer}")
