#!/usr/bin/python3
"""OBJ import against assimp: the faces quillhost reads from each OBJ file
must be the faces `assimp export IN OUT -fply` writes (as a multiset, each
face in its vertex order), and files assimp refuses (`assimp info`, exit 3)
must be refused by quillhost too."""
import os
import subprocess
import sys
import tempfile

QH = sys.argv[1]
FILES = sys.argv[2:]


def ours(path):
    r = subprocess.run([QH, "design", "faces", path], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    faces, cur = [], []
    for line in r.stdout.splitlines():
        if not line.strip():
            faces.append(cur)
            cur = []
            continue
        cur.append([float(x) for x in line.split()])
    return faces


def theirs(path, tmp):
    out = os.path.join(tmp, "out.ply")
    r = subprocess.run(["assimp", "export", path, out, "-fply"], capture_output=True, text=True)
    if r.returncode != 0 or not os.path.exists(out):
        return None
    with open(out) as f:
        lines = f.read().splitlines()
    props, nv, nf, i = [], 0, 0, 0
    while lines[i] != "end_header":
        w = lines[i].split()
        if w[:2] == ["element", "vertex"]:
            nv = int(w[2])
        elif w[:2] == ["element", "face"]:
            nf = int(w[2])
        elif w[0] == "property" and w[1] != "list":
            props.append(w[2])
        i += 1
    i += 1
    verts = []
    for k in range(nv):
        v = dict(zip(props, map(float, lines[i + k].split())))
        verts.append([v.get("x", 0), v.get("y", 0), v.get("z", 0), v.get("nx", 0), v.get("ny", 0),
                      v.get("nz", 0), v.get("s", 0), v.get("t", 0)])
    i += nv
    faces = []
    for k in range(nf):
        w = list(map(int, lines[i + k].split()))
        faces.append([verts[j] for j in w[1:1 + w[0]]])
    return faces


def key(face):
    return tuple(tuple(round(x, 4) + 0.0 for x in v) for v in face)


def refused_by_assimp(path):
    r = subprocess.run(["assimp", "info", path, "-r", "-s"], capture_output=True, text=True)
    return r.returncode == 3


failures = 0
with tempfile.TemporaryDirectory() as tmp:
    for path in FILES:
        a = ours(path)
        if refused_by_assimp(path):
            if a is not None:
                print(f"{path}: assimp refuses it, quillhost read {len(a)} faces")
                failures += 1
            continue
        b = theirs(path, tmp)
        if a is None or b is None:
            print(f"{path}: quillhost {'failed' if a is None else 'ok'}, assimp {'failed' if b is None else 'ok'}")
            failures += 1
            continue
        ka, kb = sorted(map(key, a)), sorted(map(key, b))
        if ka != kb:
            print(f"{path}: {len(a)} faces against assimp's {len(b)}; first differences:")
            for x, y in zip(ka, kb):
                if x != y:
                    print("  ours  ", x)
                    print("  assimp", y)
                    break
            failures += 1
print("obj faces:", "ok" if not failures else f"{failures} files differ")
sys.exit(1 if failures else 0)
