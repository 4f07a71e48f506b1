#!/usr/bin/python3
"""Window drawing side by side with Pillow on the same work: a 1024 x 768 RGB
block pasted into a 1280 x 1024 RGB picture, a byte block into a palette
picture, and the benchmark's 2000 one-pixel segments drawn with ImageDraw.
argv[1]: the build-bench folder."""
import json, os, subprocess, sys, tempfile, time

try:
    from PIL import Image, ImageDraw
except ImportError:
    if sys.executable != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise
from benchlib import record_rate

build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
bench = os.path.join(build, "bin", "host_draw_bench")
with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, "lines.txt")
    subprocess.run([bench, "--write-lines", path], check=True)
    pts = [tuple(int(v) for v in line.split()) for line in open(path)]
r = subprocess.run([bench, "--benchmark_format=json"], check=True, capture_output=True, text=True)
ours = {b["name"]: b for b in json.loads(r.stdout)["benchmarks"]}

def best_of(fn, n=5):
    best = None
    for _ in range(n):
        t = time.perf_counter()
        fn()
        dt = time.perf_counter() - t
        best = dt if best is None or dt < best else best
    return best

w, h = 1024, 768
rgb = Image.frombytes("RGB", (w, h), bytes((i * 7) & 255 for i in range(w * h * 3)))
canvas = Image.new("RGB", (1280, 1024))
pal = Image.frombytes("P", (w, h), bytes((i * 7) & 255 for i in range(w * h)))
pcanvas = Image.new("P", (1280, 1024))
for name, fn, key in (("RGB block", lambda: canvas.paste(rgb, (100, 100)), "BM_RgbBlock"),
                      ("byte block, indexed", lambda: pcanvas.paste(pal, (100, 100)), "BM_ByteBlockIndexed")):
    theirs = w * h / best_of(fn) / 1e6
    record_rate(f"window {name} 1024x768", ours[key]['Mpixel/s'], theirs, "Pillow paste", "Mpixel/s")
    print(f"{name} 1024x768: ours {ours[key]['Mpixel/s']:.0f} Mpixel/s, Pillow paste {theirs:.0f} Mpixel/s "
          f"(ratio {ours[key]['Mpixel/s'] / theirs:.2f})")
draw = ImageDraw.Draw(canvas)
def lines():
    for i in range(0, len(pts), 2):
        draw.line([pts[i], pts[i + 1]], fill=(0, 0, 153), width=1)
theirs = (len(pts) // 2) / best_of(lines)
o = ours["BM_Lines"]["segments/s"]
record_rate("2000 one-pixel segments", o / 1e3, theirs / 1e3, "Pillow ImageDraw.line", "k segments/s")
print(f"2000 one-pixel segments: ours {o / 1e3:.0f} k segments/s, Pillow ImageDraw.line {theirs / 1e3:.0f} k "
      f"segments/s (ratio {o / theirs:.2f})")
