#!/usr/bin/python3
"""The texture benchmark's textured frames, ours against OSMesa softpipe and
llvmpipe (one thread), each in its own process; the per-pixel spans as
multiples of the textured fill; and put_image of a 2048 x 2048 256-colour
noise GIF87a and of the same picture as a run-length Targa beside gif2rgb
and tgatoppm on the same files (whole processes, median of 5)."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
bench = os.path.join(build, "bin", "renderer_texture_bench")


def run(args, env_extra=None):
    env = dict(os.environ, **(env_extra or {}))
    out = subprocess.run([bench] + args, env=env, capture_output=True, text=True, timeout=900)
    if out.returncode != 0:
        print(f"{' '.join(args)}: {out.stderr.strip()}")
        return {}
    res = {}
    for line in out.stdout.splitlines():
        f = line.split()
        if len(f) >= 2:
            res[f[0]] = [float(x) for x in f[1:]]
    return res


ours = run(["--ours"])
soft = run(["--peer", "softpipe"], {"GALLIUM_DRIVER": "softpipe"})
llvm = run(["--peer", "llvmpipe"], {"GALLIUM_DRIVER": "llvmpipe", "LP_NUM_THREADS": "1"})
print(f"{'textured frame':16} {'ours ms':>10} {'softpipe ms':>12} {'llvmpipe ms':>12} {'ours/soft':>10} {'ours/llvm':>10}")
for case in ("nearest", "bilinear"):
    o, s, l = ours.get(case, [None])[0], soft.get(case, [None])[0], llvm.get(case, [None])[0]
    if o is None:
        continue
    rs = f"{o / s:10.3f}" if s else f"{'-':>10}"
    rl = f"{o / l:10.3f}" if l else f"{'-':>10}"
    print(f"{case:16} {o:10.2f} {s or 0:12.2f} {l or 0:12.2f} {rs} {rl}")
print("goal: ours <= 0.5 x softpipe and <= 3 x llvmpipe")
print()
print(f"{'span':40} {'Mpixel/s':>10} {'x textured fill':>16}")
for name, v in ours.items():
    if name.startswith("span_"):
        print(f"{name[5:-6]:40} {v[0]:10.2f} {v[1]:16.3f}")
print()


def median_seconds(cmd, runs=5):
    t = []
    for _ in range(runs):
        a = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        t.append(time.perf_counter() - a)
    return statistics.median(t)


tmp = tempfile.mkdtemp(prefix="renderer_texture_compare_")
try:
    gif = os.path.join(tmp, "noise.gif")
    tga = os.path.join(tmp, "noise.tga")
    subprocess.run(["convert", "-size", "2048x2048", "xc:", "-seed", "4", "+noise", "Random", "-depth", "8",
                    "-colors", "256", "GIF87:" + gif], check=True)
    with open(tga, "wb") as out:
        p = subprocess.run(["giftopnm", gif], check=True, capture_output=True)
        subprocess.run(["pamtotga", "-rgb"], input=p.stdout, stdout=out, check=True)
    # Ours: put_image (median of 5 draws, each reading the file); theirs:
    # whole processes (median of 5).
    for name, path, peer in (("GIF87a", gif, ["gif2rgb", "-1", "-o", os.path.join(tmp, "out.rgb"), gif]),
                             ("Targa RLE", tga, ["tgatoppm", tga])):
        inside = run(["--decode", path]).get("decode", [float("nan")])[0]
        theirs = median_seconds(peer) * 1000
        print(f"{name:10} put_image {inside:8.2f} ms   {peer[0]:8} {theirs:8.2f} ms   ratio {inside / theirs:6.3f}")
    print("goal: ours <= 1.0 x theirs")
finally:
    shutil.rmtree(tmp)
