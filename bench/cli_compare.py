#!/usr/bin/python3
"""Whole conversions by the quillhost program beside other programs doing
the same job: libvips (`vips copy`, one thread), tiffcp, and tifftopnm | cjpeg,
on a 12-megapixel picture and a 14,400 x 19,200 colour scan. Each run goes
through /usr/bin/time -v: wall time, CPU time (user + system) and peak
memory (maximum resident set). Settings are matched so that both sides write
the same pixels (checked by decoding both outputs with djpeg or tifftopnm):
JPEG quality 90 with 4:2:0 chroma and no Huffman optimisation, LZW without
predictor, uncompressed TIFF. quillhost writes to a temporary file, puts it
on disk (fsync) and renames it; each peer's output is synced (`sync FILE`)
so that both sides end with the file on disk.

Usage: cli_compare.py BUILD_BENCH_DIR [--quick]   (--quick: the 12-megapixel jobs only)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from benchlib import record

try:
    import numpy as np
except ImportError:
    np = None


def timed(cmd, env=None):
    """(wall s, cpu s, peak MiB) of one run of a shell command."""
    r = subprocess.run(["/usr/bin/time", "-v", "sh", "-c", cmd], capture_output=True, text=True, env=env)
    if r.returncode != 0:
        raise RuntimeError(f"{cmd}: exit {r.returncode}\n{r.stderr[-2000:]}")
    def field(name):
        return re.search(re.escape(name) + r": (.*)", r.stderr).group(1).strip()
    wall = 0.0
    for part in field("Elapsed (wall clock) time (h:mm:ss or m:ss)").split(":"):
        wall = wall * 60 + float(part)
    cpu = float(field("User time (seconds)")) + float(field("System time (seconds)"))
    return wall, cpu, int(field("Maximum resident set size (kbytes)")) / 1024.0


def best(cmd, runs, env=None):
    results = [timed(cmd, env) for _ in range(runs)]
    return min(r[0] for r in results), min(r[1] for r in results), min(r[2] for r in results)


def same_pixels(a, b, decoder):
    da = subprocess.run(f"{decoder} '{a}'", shell=True, capture_output=True, check=True).stdout
    db = subprocess.run(f"{decoder} '{b}'", shell=True, capture_output=True, check=True).stdout
    return da == db


def make_picture(path, d):
    """A 4000 x 3000 photograph-like picture (ImageMagick's plasma), uncompressed TIFF."""
    ppm = os.path.join(d, "picture.ppm")
    subprocess.run(["convert", "-seed", "3", "-size", "4000x3000", "plasma:", "-blur", "0x1.5", "-depth", "8", ppm], check=True)
    subprocess.run(f"pnmtotiff -rowsperstrip 16 '{ppm}' > '{path}'", shell=True, check=True, stderr=subprocess.DEVNULL)
    os.remove(ppm)


def make_scan(path, d):
    """A 14,400 x 19,200 colour scan of a drawing: paper tone with noise, a
    grid of dark lines, coloured marks; written band by band, uncompressed TIFF."""
    w, h = 14400, 19200
    ppm = os.path.join(d, "scan.ppm")
    rng = np.random.default_rng(5)
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (w, h))
        xs = np.arange(w)
        for y0 in range(0, h, 600):
            ys = np.arange(y0, y0 + 600)[:, None]
            band = np.empty((600, w, 3), dtype=np.uint8)
            base = 236 + rng.integers(0, 12, size=(600, w), dtype=np.uint8)
            band[..., 0], band[..., 1], band[..., 2] = base, base - 4, base - 14
            lines = (xs[None, :] % 900 < 5) | (ys % 700 < 4)
            band[lines] = (40, 40, 50)
            marks = ((xs[None, :] // 300 + ys // 300) % 7 == 0) & ((xs[None, :] % 300) < 120) & ((ys % 300) < 40)
            band[marks] = (200, 40, 30)
            f.write(band.tobytes())
    subprocess.run(f"pnmtotiff -rowsperstrip 16 '{ppm}' > '{path}'", shell=True, check=True, stderr=subprocess.DEVNULL)
    os.remove(ppm)


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip())
        return 2
    host = os.path.join(sys.argv[1], "bin", "quillhost")
    quick = "--quick" in sys.argv[2:]
    if not shutil.which("vips"):
        print("cli_compare: vips is not installed (libvips-tools); skipped")
        return 0
    env = dict(os.environ, VIPS_CONCURRENCY="1")
    with tempfile.TemporaryDirectory(dir=os.environ.get("QH_BENCH_TMP")) as d:
        p = lambda name: os.path.join(d, name)
        make_picture(p("picture.tif"), d)
        subprocess.run(f"tifftopnm '{p('picture.tif')}' 2>/dev/null | cjpeg -quality 90 > '{p('picture.jpg')}'",
                       shell=True, check=True)
        sources = [("12 Mpx picture", p("picture.tif"), p("picture.jpg"), 3)]
        if not quick and np is not None:
            make_scan(p("scan.tif"), d)
            sources.append(("14400x19200 scan", p("scan.tif"), None, 1))

        vjpeg = "[Q=90,subsample-mode=on,strip]"
        print(f"{'job':44} {'side':26} {'wall s':>7} {'cpu s':>7} {'peak MiB':>9}")
        for label, tif, jpg, runs in sources:
            jobs = [("TIFF to JPEG q90", tif, "out.jpg", f"'{host}' convert '{tif}' {{out}} --quality 90",
                     [("vips copy", f"vips copy '{tif}' {{out}}'{vjpeg}'", 1.0, 1.2),
                      ("tifftopnm | cjpeg", f"tifftopnm '{tif}' 2>/dev/null | cjpeg -quality 90 > {{out}}", None, None)],
                     "djpeg"),
                    ("TIFF to TIFF LZW", tif, "out.tif", f"'{host}' convert '{tif}' {{out}} --type 3",
                     [("vips copy", f"vips copy '{tif}' {{out}}'[compression=lzw,predictor=none]'", 1.0, 1.2),
                      ("tiffcp -c lzw", f"tiffcp -c lzw '{tif}' {{out}}", None, None)],
                     "tifftopnm"),
                    ("uncompressed TIFF copy", tif, "out.tif", f"'{host}' convert '{tif}' {{out}} --type 0",
                     [("vips copy", f"vips copy '{tif}' {{out}}", 1.0, 1.2),
                      ("tiffcp -c none", f"tiffcp -c none '{tif}' {{out}}", None, None)],
                     "tifftopnm")]
            if jpg:
                jobs.insert(1, ("JPEG to TIFF", jpg, "out.tif", f"'{host}' convert '{jpg}' {{out}} --type 0",
                                [("vips copy", f"vips copy '{jpg}' {{out}}", 1.0, 1.2)], "tifftopnm"))
            for job, _src, out_name, ours_cmd, peers, decoder in jobs:
                ours_out = p("ours-" + out_name)
                mine = best(ours_cmd.format(out=f"'{ours_out}'"), runs)
                name = f"{job}, {label}"
                print(f"{name:44} {'quillhost convert':26} {mine[0]:7.2f} {mine[1]:7.2f} {mine[2]:9.0f}")
                for peer, cmd, time_goal, mem_goal in peers:
                    peer_out = p("peer-" + out_name)
                    # quillhost puts its output on disk (fsync) before it takes
                    # its name; the peer's output is synced too, the same work.
                    theirs = best(cmd.format(out=f"'{peer_out}'") + f" && sync '{peer_out}'", runs, env)
                    same = same_pixels(ours_out, peer_out, decoder + " 2>/dev/null")
                    note = "" if same else "outputs differ in pixels"
                    record(f"{name}: wall time", mine[0], theirs[0], peer, unit="s", goal=time_goal, note=note)
                    record(f"{name}: CPU time", mine[1], theirs[1], peer, unit="s", note=note)
                    record(f"{name}: peak memory", mine[2], theirs[2], peer, unit="MiB", goal=mem_goal, note=note)
                    print(f"{'':44} {peer:26} {theirs[0]:7.2f} {theirs[1]:7.2f} {theirs[2]:9.0f}"
                          f"  ratios {mine[0] / theirs[0]:.2f} {mine[1] / theirs[1]:.2f} {mine[2] / theirs[2]:.2f}"
                          f"{'' if same else '  (pixels differ)'}")
                    os.remove(peer_out)
                os.remove(ours_out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
