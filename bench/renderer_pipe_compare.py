#!/usr/bin/python3
"""The pipe benchmark's scenes, ours against OSMesa softpipe and llvmpipe
(one thread), each in its own process; prints the times and the ratios."""
import os
import subprocess
import sys

from benchlib import record

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
bench = os.path.join(build, "bin", "renderer_pipe_bench")


def run(mode, env_extra):
    env = dict(os.environ, **env_extra)
    args = ["--ours"] if mode == "ours" else ["--peer", mode]
    out = subprocess.run([bench] + args, env=env, capture_output=True, text=True, timeout=900)
    if out.returncode != 0:
        print(f"{mode}: {out.stderr.strip()}")
        return {}
    return {name: float(ms) for name, ms in (line.split() for line in out.stdout.splitlines() if line.strip())}


ours = run("ours", {})
soft = run("softpipe", {"GALLIUM_DRIVER": "softpipe"})
llvm = run("llvmpipe", {"GALLIUM_DRIVER": "llvmpipe", "LP_NUM_THREADS": "1"})
print(f"{'scene':16} {'ours ms':>10} {'softpipe ms':>12} {'llvmpipe ms':>12} {'ours/soft':>10} {'ours/llvm':>10}")
for scene in ("small", "large"):
    o, s, l = ours.get(scene), soft.get(scene), llvm.get(scene)
    if o is None:
        continue
    rs = f"{o / s:10.3f}" if s else f"{'-':>10}"
    rl = f"{o / l:10.3f}" if l else f"{'-':>10}"
    print(f"{scene:16} {o:10.2f} {s or 0:12.2f} {l or 0:12.2f} {rs} {rl}")
    if s:
        record(f"render pipe, {scene} scene", o, s, "Mesa softpipe", goal=0.5)
    if l:
        record(f"render pipe, {scene} scene", o, l, "Mesa llvmpipe, 1 thread", goal=3.0)
for scene in ("small_mirror", "large_mirror"):
    if scene in ours:
        print(f"{scene:16} {ours[scene]:10.2f}   (mirroring into the host view on)")
print("goal per scene: ours <= 0.5 x softpipe and <= 3 x llvmpipe")
