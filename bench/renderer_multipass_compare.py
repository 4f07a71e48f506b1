#!/usr/bin/python3
"""The multipass benchmark's frames, ours against OSMesa's accumulation
buffer on llvmpipe (one thread) and softpipe, each in its own process;
prints the times, the multiples of a plain frame and ours / theirs."""
import os
import subprocess
import sys

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
bench = os.path.join(build, "bin", "renderer_multipass_bench")


def run(mode, env_extra):
    env = dict(os.environ, **env_extra)
    args = ["--ours"] if mode == "ours" else ["--peer", mode]
    out = subprocess.run([bench] + args, env=env, capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        print(f"{mode}: {out.stderr.strip()}")
        return {}
    return {name: float(v) for name, v in (line.split() for line in out.stdout.splitlines() if line.strip())}


ours = run("ours", {})
llvm = run("llvmpipe", {"GALLIUM_DRIVER": "llvmpipe", "LP_NUM_THREADS": "1"})
soft = run("softpipe", {"GALLIUM_DRIVER": "softpipe"})
print(f"{'frame':8} {'ours ms':>9} {'x plain':>8} {'llvm ms':>9} {'x plain':>8} {'soft ms':>9} {'x plain':>8} {'ours/llvm':>10}")
for n in (1, 2, 4):
    k = f"aa{n}"
    o, l, s = ours.get(k), llvm.get(k), soft.get(k)
    if o is None:
        continue
    mo = o / ours["aa1"]
    ml = l / llvm["aa1"] if l else 0
    ms = s / soft["aa1"] if s else 0
    ratio = f"{o / l:10.2f}" if l else f"{'-':>10}"
    print(f"{k:8} {o:9.1f} {mo:8.2f} {l or 0:9.1f} {ml:8.2f} {s or 0:9.1f} {ms:8.2f} {ratio}")
for k in ("put_scan_line_MBps", "get_scan_line_MBps"):
    if k in ours:
        print(f"{k}: {ours[k]:.1f}")
print("goals: N x N passes <= 1.1 x N^2 x plain; ours / llvmpipe <= 3")
