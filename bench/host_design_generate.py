#!/usr/bin/python3
"""Writes a design file of N elements (default 10^6): lines, shapes, arcs,
texts and cells of two components, about 160 bytes each.

Usage: host_design_generate.py OUT [N]
"""
import random
import sys


def main():
    out = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    rnd = random.Random(12)
    head = ('{"format": "quillhost-design", "version": 1, "dimension": 3, "units": 1000,\n'
            ' "views": [{"number": 0, "origin": [0, 0, 0], "extent": [1000, 1000, 100]}],\n'
            ' "elements": [\n')
    with open(out, "w") as f:
        f.write(head)
        parts = []
        for i in range(n):
            x, y, z = rnd.uniform(0, 1000), rnd.uniform(0, 1000), rnd.uniform(0, 100)
            k = i % 20
            lv, co = 1 + i % 63, i % 256
            if k < 6:
                e = ('{"kind": "line", "level": %d, "colour": %d, "weight": 1, "points": [[%.3f, %.3f, %.3f], [%.3f, %.3f, %.3f]]}'
                     % (lv, co, x, y, z, x + 1.5, y + 2.25, z))
            elif k < 11:
                e = ('{"kind": "shape", "level": %d, "colour": %d, "points": [[%.3f, %.3f, %.3f], [%.3f, %.3f, %.3f], [%.3f, %.3f, %.3f], [%.3f, %.3f, %.3f]]}'
                     % (lv, co, x, y, z, x + 2, y, z, x + 2, y + 1, z, x, y + 1, z))
            elif k < 15:
                e = ('{"kind": "arc", "level": %d, "colour": %d, "centre": [%.3f, %.3f, %.3f], "primary": %.3f, "start": 30, "sweep": 120}'
                     % (lv, co, x, y, z, rnd.uniform(0.5, 3)))
            elif k < 18:
                e = ('{"kind": "text", "level": %d, "colour": %d, "origin": [%.3f, %.3f, %.3f], "text": "label %d", "height": 0.5}'
                     % (lv, co, x, y, z, i))
            else:
                e = ('{"kind": "cell", "name": "C%d", "origin": [%.3f, %.3f, %.3f], "elements": ['
                     '{"kind": "line", "points": [[0, 0, 0], [1, 0, 0]]}, {"kind": "line", "points": [[0, 0, 0], [0, 1, 0]]}]}'
                     % (i % 1000, x, y, z))
            parts.append(e)
            if len(parts) == 10000:
                f.write(",\n".join(parts))
                parts = []
                if i + 1 < n:
                    f.write(",\n")
        if parts:
            f.write(",\n".join(parts))
        f.write("\n]}\n")


if __name__ == "__main__":
    main()
