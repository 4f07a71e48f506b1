"""Gathers the comparisons the bench scripts recorded (QH_BENCH_RESULTS, one
.jsonl per script) into BUILD/report.md, one table of every ratio, and
BUILD/ratios.svg, a bar chart of the ratios against their goals drawn here
without a plotting library.   usage: report.py BUILD_BENCH_DIR [RESULTS_DIR]"""
import glob
import html
import json
import math
import os
import sys

build = sys.argv[1]
results = sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, "results")
rows = []
for path in sorted(glob.glob(os.path.join(results, "*.jsonl"))):
    for line in open(path):
        if line.strip():
            rows.append(json.loads(line))


def verdict(r):
    if r["goal"] is None:
        return "—"
    return "met" if r["ratio"] <= r["goal"] else "not met"


def num(v):
    if v == 0:
        return "0"
    return f"{v:.3g}" if abs(v) < 1000 else f"{v:,.0f}"


def table(selected):
    out = ["| comparison | ours | peer | peer's | unit | ratio | goal | |",
           "|---|---:|---|---:|---|---:|---:|---|"]
    cell = lambda t: t.replace("|", "\\|")
    for r in selected:
        goal = "—" if r["goal"] is None else f"≤ {r['goal']:g}"
        name = cell(r["name"] + (f" ({r['note']})" if r["note"] else ""))
        out.append(f"| {name} | {num(r['ours'])} | {cell(r['peer'])} | {num(r['theirs'])} | {r['unit']} | "
                   f"{r['ratio']:.2f} | {goal} | {verdict(r)} |")
    return out


goals = [r for r in rows if r["goal"] is not None]
met = sum(1 for r in goals if r["ratio"] <= r["goal"])
md = ["# Benchmarks: ours beside the peers", "",
      "Every row is the same work on both sides (same input, same output); the ratio is",
      "ours / peer for a cost (time, memory, error), so below 1 means ours costs less.",
      "A goal is the ratio the project aims for; rows without one are shown for reference.", "",
      f"## Goals: {met} of {len(goals)} met", ""] + table(goals) + [
      "", "## Every comparison", ""] + table(rows) + [
      "", "Chart: ratios.svg. Scripts: " + ", ".join(sorted({r['script'] for r in rows})) + "."]
with open(os.path.join(build, "report.md"), "w") as f:
    f.write("\n".join(md) + "\n")

# The chart: one bar per ratio on a log scale, 1 (parity) marked, each goal a
# tick on its bar; green when the goal is met, red when not, grey without one.
LO, HI = 0.05, 20.0
label_w, plot_w, bar_h, gap, top = 430, 520, 14, 6, 46
height = top + len(rows) * (bar_h + gap) + 40
width = label_w + plot_w + 70


def x_of(v):
    v = min(max(v, LO), HI)
    return label_w + plot_w * (math.log10(v) - math.log10(LO)) / (math.log10(HI) - math.log10(LO))


svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
       f'font-family="sans-serif" font-size="11">',
       f'<rect width="{width}" height="{height}" fill="#fff"/>',
       f'<text x="10" y="20" font-size="14" font-weight="bold">ours / peer (log scale; below 1 is better)</text>',
       '<text x="10" y="36" fill="#555">bar: ratio; black tick: goal; green met, red not met, grey no goal</text>']
for t in (0.1, 0.2, 0.5, 1, 2, 5, 10):
    x = x_of(t)
    svg.append(f'<line x1="{x:.1f}" y1="{top - 4}" x2="{x:.1f}" y2="{height - 30}" '
               f'stroke="{"#333" if t == 1 else "#ddd"}" stroke-width="{1.5 if t == 1 else 1}"/>')
    svg.append(f'<text x="{x:.1f}" y="{height - 16}" text-anchor="middle">{t:g}</text>')
for i, r in enumerate(rows):
    y = top + i * (bar_h + gap)
    colour = "#999" if r["goal"] is None else ("#3a3" if r["ratio"] <= r["goal"] else "#c33")
    label = html.escape(f"{r['name']} vs {r['peer']}")
    if len(label) > 70:
        label = label[:68] + "…"
    x0, x1 = x_of(LO), x_of(r["ratio"])
    svg.append(f'<text x="{label_w - 6}" y="{y + bar_h - 3}" text-anchor="end">{label}</text>')
    svg.append(f'<rect x="{x0:.1f}" y="{y}" width="{max(x1 - x0, 1):.1f}" height="{bar_h}" fill="{colour}"/>')
    svg.append(f'<text x="{x1 + 4:.1f}" y="{y + bar_h - 3}">{r["ratio"]:.2f}</text>')
    if r["goal"] is not None:
        gx = x_of(r["goal"])
        svg.append(f'<line x1="{gx:.1f}" y1="{y - 2}" x2="{gx:.1f}" y2="{y + bar_h + 2}" stroke="#000" stroke-width="2"/>')
svg.append("</svg>")
with open(os.path.join(build, "ratios.svg"), "w") as f:
    f.write("\n".join(svg) + "\n")
print(f"report: {os.path.join(build, 'report.md')} ({len(rows)} ratios, goals met {met} of {len(goals)}); "
      f"chart: {os.path.join(build, 'ratios.svg')}")
