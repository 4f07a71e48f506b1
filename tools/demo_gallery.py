"""Writes DEMO/index.html from the steps tools/demo.sh ran: one page with every
picture inside it (PNG as data, SVG inline), no network and no script library.
A small inline check puts the count of pictures that did not load, and of
steps that failed, into the page title, where the gallery test reads it.

argv: DEMO folder, version line."""
import base64
import html
import os
import re
import struct
import sys

demo = sys.argv[1]
version = sys.argv[2] if len(sys.argv) > 2 else "quillhost"
previews = os.path.join(demo, "previews")
TEXT_TYPES = (".txt", ".json", ".obj")
FOLD_LINES = 14


def esc(s):
    return html.escape(s, quote=True)


def key(name):
    return name.replace("/", "__")


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def identify_line(name):
    """quillhost identify's answer as one line, or '' for files it does not know."""
    path = os.path.join(previews, key(name) + ".identify")
    if not os.path.exists(path):
        return ""
    fields = {}
    for line in open(path, encoding="utf-8", errors="replace"):
        if line.startswith("  ") and ":" in line:
            k, v = line.strip().split(":", 1)
            fields.setdefault(k.strip(), v.strip())
    kind = fields.get("by content", "")
    if kind in ("", "not recognised"):
        kind = fields.get("by extension", "")
    if "size" not in fields:
        return ""
    parts = [kind, fields["size"], fields.get("colour mode", ""), "first pixel " + fields.get("first pixel", "?")]
    if fields.get("pixels", "read cleanly") != "read cleanly":
        parts.append("pixels: " + fields["pixels"])
    return "identify: " + ", ".join(p for p in parts if p)


def scalable(svg):
    """The drawing with a viewBox from its width and height when it has none,
    so that the page can scale it rather than cut it."""
    m = re.search(r"<svg\b[^>]*>", svg)
    if not m or "viewBox" in m.group(0):
        return svg
    w = re.search(r'\bwidth="([0-9.]+)', m.group(0))
    h = re.search(r'\bheight="([0-9.]+)', m.group(0))
    if not (w and h):
        return svg
    tag = m.group(0)[:-1] + ' viewBox="0 0 %s %s">' % (w.group(1), h.group(1))
    return svg[:m.start()] + tag + svg[m.end():]


def picture(png_path, alt):
    data = open(png_path, "rb").read()
    size = png_size(data)
    attrs = ""
    if size:
        w, h = size
        scale = 1
        while w * scale < 160 and scale < 4:
            scale += 1
        attrs = ' width="%d" height="%d"' % (w * scale, h * scale)
        if scale > 1:
            attrs += ' class="px"'
    return '<img alt="%s"%s src="data:image/png;base64,%s">' % (esc(alt), attrs, base64.b64encode(data).decode())


def figure(name):
    """One shown file: (html, pictures, missing)."""
    path = os.path.join(demo, name)
    role = "source" if name.startswith("samples/") else "output"
    if not os.path.exists(path):
        return '<figure class="missing"><figcaption><b>%s</b>: missing</figcaption></figure>' % esc(name), 0, 1
    body, pictures = [], 0
    k = key(name)
    how = ""
    if os.path.exists(os.path.join(previews, k + ".how")):
        how = open(os.path.join(previews, k + ".how")).read().strip()
    for suffix in (".png", ".strip.png"):
        p = os.path.join(previews, k + suffix)
        if os.path.exists(p) and os.path.getsize(p) > 0:
            body.append(picture(p, name + (" (strip)" if suffix != ".png" else "")))
            pictures += 1
    if name.endswith(".svg"):
        svg = open(path, encoding="utf-8", errors="replace").read()
        if svg.startswith("<?xml"):
            svg = svg[svg.index("?>") + 2:]
        svg = scalable(svg)
        body.append('<div class="svg">%s</div>' % svg.strip())
        how = "inline SVG"
    elif not pictures and name.endswith(TEXT_TYPES):
        lines = open(path, encoding="utf-8", errors="replace").read().splitlines()
        more = "\n… %d lines in all" % len(lines) if len(lines) > FOLD_LINES else ""
        body.append("<pre>%s%s</pre>" % (esc("\n".join(lines[:FOLD_LINES])), esc(more)))
    elif not pictures:
        body.append('<p class="none">no preview</p>')
    caption = ['<b>%s</b> <span class="role">%s, %d bytes</span>' % (esc(name), role, os.path.getsize(path))]
    ident = identify_line(name)
    if ident:
        caption.append('<span class="id">%s</span>' % esc(ident))
    if how:
        caption.append('<span class="how">preview: %s</span>' % esc(how))
    return '<figure>%s<figcaption>%s</figcaption></figure>' % ("".join(body), "<br>".join(caption)), pictures, 0


sections, current = [], None
for line in open(os.path.join(demo, ".steps", "list"), encoding="utf-8"):
    f = line.rstrip("\n").split("\t")
    if f[0] == "S":
        current = (f[1], [])
        sections.append(current)
    elif f[0] == "T":
        if current is None:
            current = ("Steps", [])
            sections.append(current)
        n, status, rc, caption, command = f[1:6]
        current[1].append((n, status, rc, caption, command, [s for s in f[6:] if s]))

failed = pictures = 0
out = []
for si, (title, steps) in enumerate(sections):
    out.append('<section id="s%d"><h2>%s</h2>' % (si, esc(title)))
    for n, status, rc, caption, command, shown in steps:
        figures, missing = [], 0
        for name in shown:
            h, p, m = figure(name)
            figures.append(h)
            pictures += p
            missing += m
        bad = status != "0" or missing > 0
        failed += bad
        text = open(os.path.join(demo, ".steps", n + ".out"), encoding="utf-8", errors="replace").read().rstrip()
        out.append('<div class="step%s" id="step%s"><h3>%s</h3><pre class="cmd">$ %s</pre>'
                   % (" failed" if bad else "", n, esc(caption), esc(command)))
        if bad:
            if status == "failed-to-refuse":
                why = "succeeded but should have refused"
            elif status != "0":
                why = "exit status " + rc
            else:
                why = "%d output%s missing" % (missing, "" if missing == 1 else "s")
            out.append('<p class="bad">step failed: %s</p>' % esc(why))
        if text:
            lines = text.splitlines()
            block = "<pre>%s</pre>" % esc(text)
            if len(lines) > FOLD_LINES:
                block = "<details><summary>%s … (%d lines)</summary>%s</details>" % (esc(lines[0]), len(lines), block)
            out.append(block)
        if figures:
            out.append('<div class="figs">%s</div>' % "".join(figures))
        out.append("</div>")
    out.append("</section>")

toc = " · ".join('<a href="#s%d">%s</a>' % (i, esc(t)) for i, (t, _) in enumerate(sections))
page = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<title>quillhost demo</title>
<style>
body {{ font: 15px/1.4 sans-serif; margin: 1.5em auto; max-width: 1200px; padding: 0 1em; color: #222; }}
h2 {{ border-bottom: 2px solid #468; color: #246; margin-top: 2em; }}
h3 {{ font-size: 1.05em; margin: 1.2em 0 .3em; }}
pre {{ background: #f4f4f4; padding: .4em .6em; overflow-x: auto; font-size: 13px; margin: .3em 0; }}
pre.cmd {{ background: #223; color: #dfe; }}
.figs {{ display: flex; flex-wrap: wrap; gap: 1em; align-items: flex-start; }}
figure {{ margin: .3em 0; max-width: 100%; }}
figure img {{ max-width: 100%; height: auto; border: 1px solid #ccc; background: #fff; }}
figure img.px {{ image-rendering: pixelated; }}
figure .svg svg {{ max-width: 420px; height: auto; border: 1px solid #ccc; }}
figcaption {{ font-size: 13px; color: #444; max-width: 460px; }}
.role, .how {{ color: #777; }}
.bad, .missing {{ color: #b00; font-weight: bold; }}
.step.failed {{ border-left: 4px solid #b00; padding-left: .6em; }}
</style></head>
<body data-failed="{failed}">
<h1>quillhost demo</h1>
<p>{version}. Every picture below was written by the command above it and read back by
another program (named under it); sources are shown beside what was made from them.
The same as text: <a href="report.txt">report.txt</a>.</p>
<p>{toc}</p>
{body}
<script>
window.addEventListener("load", function () {{
  var imgs = document.images, broken = 0;
  for (var i = 0; i < imgs.length; i++) if (!imgs[i].complete || imgs[i].naturalWidth === 0) broken++;
  document.title = "quillhost demo: " + imgs.length + " pictures, " + broken + " not loaded, " +
    document.body.dataset.failed + " steps failed";
}});
</script>
</body></html>
""".format(failed=failed, version=esc(version), toc=toc, body="\n".join(out))
tmp = os.path.join(demo, "index.html.tmp")
with open(tmp, "w", encoding="utf-8") as fh:
    fh.write(page)
os.replace(tmp, os.path.join(demo, "index.html"))
print("gallery: %d steps in %d sections, %d pictures, %d steps failed"
      % (sum(len(s) for _, s in sections), len(sections), pictures, failed))
