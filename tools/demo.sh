#!/usr/bin/env bash
# The demo: runs the host program on sample files it makes and writes, into
# BUILD/demo, a gallery page (index.html: self-contained, every picture inside
# it) and the same as text (report.txt).
#
#   tools/demo.sh BUILD        (./build.sh demo runs it on build/)
#
# The page is made from the list of steps at the bottom of this file; adding
# a step adds its section. A step is one line:
#
#   step 'CAPTION' 'COMMAND' [SHOW...]
#
#   CAPTION  what the step shows, one sentence.
#   COMMAND  a shell command line, run in BUILD/demo, where `quillhost` is
#            the program of BUILD: sample images are in samples/, sample
#            designs in samples/designs/. Quoting, globs, `&&` and `>` work
#            as on a command line.
#   SHOW     files to picture, sources first, then what the command wrote
#            (globs allowed: 'plan2d-view*.ppm'). Each gets a PNG preview made
#            by an independent reader (netpbm, libjpeg's djpeg, Ghostscript,
#            ImageMagick, ffmpeg: see preview() for the types; a new type is
#            one line there), its `quillhost identify` line, SVG inline, text
#            files as text. A listed file that is missing fails the step.
#
#   refusal 'CAPTION' 'COMMAND' [SHOW...]
#            the same for a command that is meant to exit non-zero (showing
#            how damaged or unsupported input is refused); it fails if it
#            succeeds.
#   section 'TITLE'   starts a new heading; steps after it go under it.
#
# What the command prints appears under it. A step whose command fails is
# marked on the page and in its title, which the gallery test reads.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
TOOLS=$(cd "$(dirname "$0")" && pwd)
OUT="$BUILD/demo"
HOST="$BUILD/bin/quillhost"
rm -rf "$OUT"
mkdir -p "$OUT/samples" "$OUT/previews" "$OUT/.steps"
S="$OUT/samples"
PV="$OUT/previews"
STEPS="$OUT/.steps"
REPORT="$OUT/report.txt"
: > "$REPORT"
cp -r "$TOOLS/../samples/designs" "$S/designs"
cp -r "$TOOLS/../samples/scripts" "$S/scripts"
cp -r "$TOOLS/../samples/pentables" "$S/pentables"

# Sample files: made by netpbm where it can, by hand where no tool knows the format.
# A colour picture: a gradient with a disc, 96 x 64.
/usr/bin/python3 - "$S/orange.ppm" <<'PY'
import sys
w, h = 96, 64
px = bytearray()
for y in range(h):
    for x in range(w):
        inside = (x - 60) ** 2 + (y - 30) ** 2 < 18 ** 2
        r, g, b = (240, 200, 40) if inside else (40 + 2 * x, 60 + y, 160 - x)
        px += bytes((r, g, b))
open(sys.argv[1], 'wb').write(b'P6 %d %d 255\n' % (w, h) + bytes(px))
PY
pnmtotiff "$S/orange.ppm" > "$S/orange.tif" 2>/dev/null
pnmtojpeg "$S/orange.ppm" > "$S/orange.jpg" 2>/dev/null
pbmmake -gray 64 16 | pnmtotiff -g4 > "$S/drawing.tif" 2>/dev/null
pnmtorast -standard "$S/orange.ppm" > "$S/orange.rs" 2>/dev/null
printf '  32  24\0\0\0\0' > "$S/planes.a"
tarn() {  # FILE DATATYPE [TILETYPE]: a Tarn header with no pixel data
  /usr/bin/python3 - "$@" <<'PY'
import struct, sys
path, dt = sys.argv[1], int(sys.argv[2])
tile = int(sys.argv[3]) if len(sys.argv) > 3 else 0
h = bytearray(1024)
struct.pack_into('<HHH', h, 0, 0x0908, 510, dt)
struct.pack_into('<II', h, 184, 32, 24)
h[194] = 4
if dt == 65:
    d = bytearray(128)
    struct.pack_into('<I', d, 4, 60)
    struct.pack_into('<H', d, 18, tile)
    struct.pack_into('<I', d, 120, 256)
    h += d
open(path, 'wb').write(h)
PY
}
tarn "$S/scan.cit" 24
tarn "$S/shade.cot" 2
tarn "$S/render.rgb" 28
tarn "$S/tiles.int" 65 24
cp "$S/orange.tif" "$S/renamed.jpg"
# A scanned page as ImageMagick writes CALS, and a Targa of the picture from netpbm.
convert -size 1728x400 xc:white -fill black -draw "rectangle 100,40 1600,60" \
  -draw "circle 860,220 860,330" -draw "rectangle 300,300 700,360" "$S/page.pbm" 2>/dev/null &&
  convert "$S/page.pbm" "cals:$S/page.cal" 2>/dev/null || true
pamtotga -rgb "$S/orange.ppm" > "$S/orange.tga" 2>/dev/null || true
# A short movie: the orange picture's disc moving right, 8 numbered frames.
/usr/bin/python3 - "$S" <<'PY'
import sys
w, h = 96, 64
for k in range(8):
    px = bytearray()
    for y in range(h):
        for x in range(w):
            inside = (x - 16 - 9 * k) ** 2 + (y - 30) ** 2 < 14 ** 2
            px += bytes((240, 200, 40) if inside else (40 + 2 * x, 60 + y, 160 - x))
    open('%s/move%03d.ppm' % (sys.argv[1], k), 'wb').write(b'P6 %d %d 255\n' % (w, h) + bytes(px))
PY
for k in 0 1 2 3 4 5 6 7; do pnmtotiff "$S/move00$k.ppm" > "$S/move00$k.tif" 2>/dev/null; rm "$S/move00$k.ppm"; done
# A picture frame: an outer square, a square hole, and an island in the hole.
cat > "$S/frame.txt" <<'LOOPS'
# outer boundary
0 0
100 0
100 100
0 100

# hole
20 20
80 20
80 80
20 80

# island in the hole
40 40
60 40
50 60
LOOPS
# Two regions for the loop booleans: a twelve-pointed star, and a square
# with a square hole that the star's points cross.
/usr/bin/python3 - "$S/star.txt" "$S/window.txt" <<'PY'
import math, sys
with open(sys.argv[1], "w") as f:
    for i in range(24):
        r = 50 if i % 2 == 0 else 28
        t = 2 * math.pi * i / 24
        f.write("%.6f %.6f\n" % (50 + r * math.cos(t), 50 + r * math.sin(t)))
with open(sys.argv[2], "w") as f:
    f.write("20 20\n95 20\n95 95\n20 95\n\n# hole\n40 40\n75 40\n75 75\n40 75\n")
PY


# preview FILE: PNG(s) of FILE in previews/, through a reader that is not ours;
# "how" says which. Types no other program reads are shown through quillhost,
# and say so.
preview() {
  local f=$1 key=${1//\//__} how=""
  local png="$PV/$key.png"
  case "${f##*.}" in
    jpg|jpeg) djpeg "$f" | pnmtopng > "$png" && how="djpeg | pnmtopng" ;;
    tif|tiff) tifftopnm "$f" | pnmtopng > "$png" && how="tifftopnm | pnmtopng" ;;
    gif)      giftopnm "$f" | pnmtopng > "$png" && how="giftopnm | pnmtopng" ;;
    bmp)      bmptopnm "$f" | pnmtopng > "$png" && how="bmptopnm | pnmtopng" ;;
    pcx)      pcxtoppm "$f" | pnmtopng > "$png" && how="pcxtoppm | pnmtopng" ;;
    rs)       rasttopnm "$f" | pnmtopng > "$png" && how="rasttopnm | pnmtopng" ;;
    tga)      tgatoppm "$f" | pnmtopng > "$png" && how="tgatoppm | pnmtopng" ;;
    img)      # the renderer's PPM image file (3 bytes a pixel): width and height are header fields 6 and 7
              rawtoppm -headerskip 72 "$(head -c 48 "$f" | tail -c 8 | tr -d ' ')" \
                "$(head -c 56 "$f" | tail -c 8 | tr -d ' ')" "$f" | pnmtopng > "$png" && how="rawtoppm -headerskip 72 | pnmtopng" ;;
    ppm|pgm|pbm|pnm) pnmtopng "$f" > "$png" && how="pnmtopng" ;;
    png)      cp "$f" "$png" && how="as written" ;;
    eps)      gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r72 -dEPSCrop -sOutputFile="$png" "$f" \
                && how="Ghostscript" ;;
    pct|wpg)  convert "$f" "png:$png" && how="ImageMagick" ;;
    cal)      convert "cals:$f" "png:$png" && how="ImageMagick" ;;
    flc|fli|avi)
      local n k
      n=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$f")
      k=$(( (n + 7) / 8 ))
      ffmpeg -v error -y -i "$f" -frames:v 1 "$png" &&
        ffmpeg -v error -y -i "$f" -vf "select='not(mod(n\,$k))',tile=$(( (n + k - 1) / k ))x1" -frames:v 1 \
          "$PV/$key.strip.png" && how="ffmpeg: first frame, and a strip of frames ($n in all)" ;;
    svg|txt|json|obj) ;;
    *)
      "$HOST" convert "$f" "$PV/$key.tif" --mode rgb >/dev/null && tifftopnm "$PV/$key.tif" | pnmtopng > "$png" &&
        how="read by quillhost (no other reader knows this type)"
      rm -f "$PV/$key.tif" ;;
  esac
  echo "$how" > "$PV/$key.how"
}

section() { printf 'S\t%s\n' "$1" >> "$STEPS/list"; printf '== %s\n\n' "$1" | tee -a "$REPORT"; }

NSTEP=0
run_step() {  # EXPECT(ok|fails) CAPTION COMMAND SHOW...
  local expect=$1 caption=$2 command=$3 rc=0 status f
  shift 3
  NSTEP=$((NSTEP + 1))
  (cd "$OUT" && quillhost() { "$HOST" "$@"; } && eval "$command") > "$STEPS/$NSTEP.out" 2>&1 || rc=$?
  status=$rc
  [ "$expect" = fails ] && { [ $rc -ne 0 ] && status=0 || status=failed-to-refuse; }
  { echo "\$ $command"; cat "$STEPS/$NSTEP.out"; [ $rc -eq 0 ] || echo "(exit status $rc)"; echo; } \
    | tee -a "$REPORT"
  local shown=()
  for f in "$@"; do
    mapfile -t -O ${#shown[@]} shown < <(cd "$OUT" && compgen -G "$f" || echo "$f")
  done
  for f in "${shown[@]}"; do
    [ -e "$OUT/$f" ] || continue
    (cd "$OUT" && preview "$f") > /dev/null 2>&1 || true
    (cd "$OUT" && "$HOST" identify "$f") > "$PV/${f//\//__}.identify" 2>&1 || true
  done
  printf 'T\t%s\t%s\t%s\t%s\t%s' "$NSTEP" "$status" "$rc" "$caption" "$command" >> "$STEPS/list"
  printf '\t%s' "${shown[@]}" >> "$STEPS/list"
  printf '\n' >> "$STEPS/list"
}
step() { run_step ok "$@"; }
refusal() { run_step fails "$@"; }

# ---- The steps ----------------------------------------------------------

section 'Modules and formats'
step 'Every module, where it was loaded from and what its initialize answered' 'quillhost modules'
step 'The import and export format lists, with the colour modes each export takes' 'quillhost formats'
refusal 'What identify finds in each sample file, by extension and by content (the Tarn samples are headers without pixels; the text files are no images)' \
  'quillhost identify samples/*.*'

section 'Converting images'
step 'A TIFF at half size into a JPEG of quality 60' \
  'quillhost convert samples/orange.tif half.jpg --size 48x32 --quality 60' samples/orange.tif half.jpg
step 'A Group 4 TIFF drawing into a Tarn CCITT file' 'quillhost convert samples/drawing.tif drawing.cit' samples/drawing.tif drawing.cit
step 'Colour into a 256-colour Tarn continuous-tone file' 'quillhost convert samples/orange.tif orange.cot --mode 256' orange.cot
step 'and back into an RGB TIFF' 'quillhost convert orange.cot orange-from-cot.tif --mode rgb' orange-from-cot.tif
step 'A GIF in 256 colours' 'quillhost convert samples/orange.tif orange.gif' orange.gif
step 'The GIF back into TIFF' 'quillhost convert orange.gif orange-from-gif.tif' orange-from-gif.tif
step 'Encapsulated PostScript' 'quillhost convert samples/orange.tif orange.eps' orange.eps
step 'A direct-colour PICT' 'quillhost convert samples/orange.tif orange.pct' orange.pct
step 'WordPerfect Graphics in 16 colours' 'quillhost convert orange.gif orange.wpg --mode 16' orange.wpg
step 'Windows BMP, in RGB and in 16 colours' \
  'quillhost convert samples/orange.tif orange.bmp && quillhost convert samples/orange.tif orange-16.bmp --mode 16' orange.bmp orange-16.bmp
step 'PCX, in 256 and in 16 colours' \
  'quillhost convert samples/orange.tif orange.pcx && quillhost convert samples/orange.tif orange-16.pcx --mode 16' orange.pcx orange-16.pcx
step 'The 16-colour PCX back into TIFF' 'quillhost convert orange-16.pcx orange-from-pcx.tif' orange-from-pcx.tif
step 'Sun raster, and back into BMP' \
  'quillhost convert samples/orange.tif orange.rs && quillhost convert orange.rs orange-from-rs.bmp' orange.rs orange-from-rs.bmp
step 'A Targa streamed row by row into a TIFF of twice the size' \
  'quillhost stream samples/orange.tga orange-big.tif --size 192x128' samples/orange.tga orange-big.tif
step 'A TIFF streamed into a Targa' 'quillhost stream samples/orange.tif orange.tga' orange.tga
step 'A CALS page as ImageMagick writes it, into TIFF' 'quillhost convert samples/page.cal page.tif' samples/page.cal page.tif

section 'Movies'
step 'An FLC movie from a numbered sequence of TIFFs' 'quillhost movie make samples/move000.tif --out move.flc --rate 10' move.flc
step 'What the movie holds' 'quillhost movie show move.flc'
step 'Its fifth frame as a TIFF' 'quillhost movie show move.flc --frame 4 --out move4.tif' move4.tif
step 'An AVI from the same frames, and what it holds' \
  'quillhost movie make samples/move00*.tif --out move.avi && quillhost movie show move.avi' move.avi

section 'Triangulation'
step 'A picture frame (outer square, hole, island in the hole) triangulated with quadratic flips' \
  'quillhost triangulate samples/frame.txt --flip quadratic --svg frame.svg > frame-triangles.txt' frame.svg frame-triangles.txt

section 'Loop booleans'
step 'A star and a square with a hole: their exclusive or, as loops and a picture' \
  'quillhost boolean samples/star.txt samples/window.txt --op xor --svg star-xor-window.svg > star-xor-window.txt' \
  star-xor-window.svg star-xor-window.txt
step 'The star minus the square with the hole, then triangulated' \
  'quillhost boolean samples/star.txt samples/window.txt --op difference > star-minus-window.txt && quillhost triangulate star-minus-window.txt --svg star-minus-window.svg > star-minus-window-triangles.txt' \
  star-minus-window.svg star-minus-window.txt

section 'Meshing'
step 'The twelve-pointed star as a region, meshed into a Wavefront OBJ file (v, vt, vn) on a 16 x 16 plane patch' \
  'quillhost mesh samples/star.txt --obj star-mesh.obj --svg star-mesh.svg' star-mesh.obj star-mesh.svg

section 'Designs'
for d in plan2d.json scene3d.json house_with_site.json box.obj; do
  step "What ${d} holds, each open view drawn as a wireframe" \
    "quillhost design show samples/designs/$d --draw ${d%.*}" "${d%.*}-view*.ppm"
done
step 'An image placed into a design as a raster element' \
  'quillhost raster place samples/designs/plan2d.json samples/orange.tif --out placed.json --origin 1,7 --pixel-size 0.05' placed.json
step 'The view with the raster element drawn, five times over' \
  'quillhost raster draw placed.json --view 0 --out placed-view0.tif --size 400x326 --repeat 5' placed-view0.tif

section 'Rendering'
step 'A rendered view of a 3D design' 'quillhost render samples/designs/scene3d.json --view 2 --out scene.tif' scene.tif
step 'The top view, flat shaded, as JPEG' \
  'quillhost render samples/designs/scene3d.json --view 0 --shading flat --out scene-top.jpg' scene-top.jpg
step 'The camera view antialiased: 4 x 4 passes with sub-pixel jitter, accumulated in the pixel node' \
  'quillhost render samples/designs/scene3d.json --view 2 --antialias 4 --out scene-aa.tif' scene-aa.tif
step 'Per-pixel shading: a textured (JPEG, TIFF) and bump-mapped (GIF) design over a TIFF background, with fog' \
  'quillhost render samples/designs/textured.json --view 0 --shading phong --fog 10,30 --out textured.tif' \
  samples/designs/tiles.jpg samples/designs/tiles_bump.gif samples/designs/crate.tif samples/designs/sky.tif textured.tif
step 'The same view written by the renderer itself, as its own image file' \
  'quillhost render samples/designs/textured.json --view 0 --shading phong --size 512x384 --out textured.img' textured.img
refusal 'A material whose texture file is missing: the render names the file and the material and writes nothing' \
  'sed s/tiles.jpg/missing-tiles.jpg/ samples/designs/textured.json > samples/designs/missing-texture.json && quillhost render samples/designs/missing-texture.json --shading phong --out missing.tif'
step 'The camera view through the OpenGL accelerator on Mesa (smooth, lit, depth-buffered, a pattern map on the cones), updated three times: the pattern loads, the update is recorded, then replayed' \
  'quillhost convert samples/orange.tif brick.jpg --size 64x64 && QL_PATTERN=. quillhost render samples/designs/scene3d.json --gl --view 3 --repeat 3 --out scene-gl.tif' scene-gl.tif
step 'The top view through the accelerator, flat and unlit (render mode 4)' \
  'quillhost render samples/designs/scene3d.json --gl --view 0 --render-mode 4 --out scene-gl-top.bmp' scene-gl-top.bmp

section 'Plotting under a pen table'
step 'A pen table checked: each section with its criteria and outputs, the substitutions, cell inheritance' \
  'quillhost pentable check samples/pentables/sheet.pen'
step 'A sheet plotted under that table as SVG (construction levels dropped, a named border style, the title date filled in, a stroke deferred over the fills), previewed by rsvg-convert' \
  'quillhost plot samples/designs/plot_sheet.json --pen-table samples/pentables/sheet.pen --view 0 --out sheet.svg && rsvg-convert -b white -w 800 sheet.svg > sheet.png' sheet.svg sheet.png
refusal 'A pen table with mistakes is refused, each with its line' \
  'printf "section A\\n  colour 300\\n  drop\\n  set-colour 3\\nfrobnicate\\n" > bad.pen && quillhost pentable check bad.pen'

section 'Animation'
step 'An animation script played into an FLC: an actor following a path, a spinning actor driven by formulas, a line string eased between key frames' \
  'quillhost animate samples/designs/walk.json --out walk.flc' walk.flc
step 'Frames 10 to 30 of the same script as an AVI at 7 frames per second' \
  'quillhost animate samples/designs/walk.json --out walk.avi --frames 10-30 --fps 7' walk.avi
refusal 'A script that reaches no frame is refused' \
  'printf "{\"design\": \"samples/designs/walk.json\", \"script\": {\"entries\": []}}" > empty-script.json && quillhost animate empty-script.json --out empty.avi'

section 'Automation'
step 'An automation script: one call per line against the host'"'"'s Application object' 'cat samples/scripts/tour.qas'
step 'The script run: a client thread makes each call, the host'"'"'s main thread serves it' \
  'quillhost automation run samples/scripts/tour.qas'
refusal 'A call that does not fit its description, reported with its line, member and status' \
  'quillhost automation run samples/scripts/failure.qas'

# ---- End of the steps ---------------------------------------------------

/usr/bin/python3 "$TOOLS/demo_gallery.py" "$OUT" "$("$HOST" --version 2>/dev/null || echo quillhost)"
echo "Demo gallery: $OUT/index.html (text: $REPORT; previews in $PV, sample files in $S)"
