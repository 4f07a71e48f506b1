#!/usr/bin/python3
"""Writes a 2-D design of N elements (default 100000) for timing quillhost
plot: lines, shapes (some filled), arcs, texts matching the sample pen
table's substitutions, and cells of three lines, on levels 1-64."""
import json
import random
import sys

out = sys.argv[1]
n = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
rng = random.Random(27)
elements = []
count = 0
while count < n:
    x, y = rng.uniform(0, 1000), rng.uniform(0, 700)
    common = {"level": rng.randint(1, 64), "colour": rng.randint(0, 7), "weight": rng.randint(0, 3)}
    k = rng.randrange(100)
    if k < 40:
        e = {"kind": "line", "points": [[x, y], [x + rng.uniform(-20, 20), y + rng.uniform(-20, 20)]]}
    elif k < 60:
        e = {"kind": "shape", "points": [[x, y], [x + 10, y], [x + 10, y + 6], [x, y + 6]]}
        if rng.randrange(3) == 0:
            e["fill"] = rng.randint(0, 7)
    elif k < 75:
        e = {"kind": "arc", "centre": [x, y], "primary": 5, "secondary": 3, "start": 0, "sweep": 200}
    elif k < 80:
        e = {"kind": "text", "origin": [x, y], "height": 2, "text": rng.choice(["TITLE", "FILE NAME HERE", "note"])}
    else:
        e = {"kind": "cell", "name": "C", "origin": [x, y],
             "elements": [{"kind": "line", "colour": 5, "points": [[0, 0], [4, i]]} for i in range(3)]}
        count += 3
    e.update(common)
    elements.append(e)
    count += 1
json.dump({"format": "quillhost-design", "version": 1, "dimension": 2, "units": 100,
           "elements": elements}, open(out, "w"))
