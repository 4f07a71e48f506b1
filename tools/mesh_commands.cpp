// Graph commands of the host program: triangulate loops read from a file,
// and combine the regions of two loop files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "commands.h"
#include "loop_mesh.h"
#include "output_file.h"

namespace {

// Tries each lookup even after one has failed, because &= on a bool does not short-circuit, and
// returns true only when all of them succeeded. The commands call it before they pass the Api to
// loopmesh and give up with status 1 on false, so a partly filled Api is not used.
bool moduleApi(loopmesh::Api &a) {
    bool ok = true;
    ok &= QH_BIND_EXPORT("depthmesh", a.newVuSet, vu_newVuSet);
    ok &= QH_BIND_EXPORT("depthmesh", a.freeVuSet, vu_freeVuSet);
    ok &= QH_BIND_EXPORT("depthmesh", a.makeLoopFromArray, vu_makeLoopFromArray);
    ok &= QH_BIND_EXPORT("depthmesh", a.regularize, vu_regularizeGraph);
    ok &= QH_BIND_EXPORT("depthmesh", a.triangulate, vu_triangulateMonotoneInteriorFaces);
    ok &= QH_BIND_EXPORT("depthmesh", a.flipQuadratic, vu_flipTrianglesToImproveQuadraticAspectRatio);
    ok &= QH_BIND_EXPORT("depthmesh", a.flipScaled, vu_flipTrianglesToImproveScaledQuadraticAspectRatio);
    ok &= QH_BIND_EXPORT("depthmesh", a.flipU, vu_flipTrianglesToImproveUAspectRatio);
    ok &= QH_BIND_EXPORT("depthmesh", a.arrayNew, vu_arrayNew);
    ok &= QH_BIND_EXPORT("depthmesh", a.arrayFree, vu_arrayFree);
    ok &= QH_BIND_EXPORT("depthmesh", a.arraySize, vu_arraySize);
    ok &= QH_BIND_EXPORT("depthmesh", a.arrayGet, vu_arrayGetVuP);
    ok &= QH_BIND_EXPORT("depthmesh", a.collectInterior, vu_collectInteriorFaceLoops);
    ok &= QH_BIND_EXPORT("depthmesh", a.fsucc, vu_fsucc);
    ok &= QH_BIND_EXPORT("depthmesh", a.edgeMate, vu_edgeMate);
    ok &= QH_BIND_EXPORT("depthmesh", a.getMask, vu_getMask);
    ok &= QH_BIND_EXPORT("depthmesh", a.setMaskAroundFace, vu_setMaskAroundFace);
    ok &= QH_BIND_EXPORT("depthmesh", a.area, vu_area);
    ok &= QH_BIND_EXPORT("depthmesh", a.getDPoint2d, vu_getDPoint2d);
    ok &= QH_BIND_EXPORT("depthmesh", a.setUserDataPAsInt, vu_setUserDataPAsInt);
    ok &= QH_BIND_EXPORT("depthmesh", a.getUserDataPAsInt, vu_getUserDataPAsInt);
    ok &= QH_BIND_EXPORT("depthmesh", a.mergeLoops, vu_mergeLoops);
    ok &= QH_BIND_EXPORT("depthmesh", a.orLoops, vu_orLoops);
    ok &= QH_BIND_EXPORT("depthmesh", a.andLoops, vu_andLoops);
    ok &= QH_BIND_EXPORT("depthmesh", a.xorLoops, vu_xorLoops);
    ok &= QH_BIND_EXPORT("depthmesh", a.andComplementLoops, vu_andComplementLoops);
    ok &= QH_BIND_EXPORT("depthmesh", a.emptyGraph, vu_emptyGraph);
    return ok;
}

// Paints the filled triangles first and the loop outlines over them. tris holds three consecutive
// points per triangle. The result is false when the file cannot be opened or when closing it
// reports an error.
bool writeSvg(const std::string &path, const std::vector<loopmesh::Loop> &loops,
              const std::vector<DPoint2d> &tris) {
    // The box starts inside out, so the first point sets all four limits. If x0 is still above x1
    // after the loops, there were no points.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (auto &l : loops)
        for (auto &p : l) {
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
    // Without any point the box becomes the unit square, which keeps the sizes below finite.
    if (x0 > x1) x0 = y0 = 0, x1 = y1 = 1;
    // The lower bound keeps the division below away from zero when the points share one x and one
    // y.
    double w = std::max(x1 - x0, 1e-12), h = std::max(y1 - y0, 1e-12);
    // The longer side becomes 800 units and the other keeps its proportion. A 4 by 2 box gives
    // scale 200 and, with 10 units of margin on each side, a picture of 820 by 420.
    double scale = 800.0 / std::max(w, h), pad = 10;
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    auto X = [&](double x) { return pad + (x - x0) * scale; };
    // SVG counts y downwards, so the largest y must land at the top margin. For y from 0 to 2 at
    // scale 200, y = 2 maps to 10 and y = 0 maps to 410.
    auto Y = [&](double y) { return pad + (y1 - y) * scale; };  // y up
    std::fprintf(f,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\">\n"
                 "<g fill=\"#cde\" stroke=\"#357\" stroke-width=\"0.5\">\n",
                 w * scale + 2 * pad, h * scale + 2 * pad);
    // Writing the bound as i + 2 < size() avoids the unsigned wrap that size() - 2 would give for
    // an empty list, and it also passes over an incomplete last triple.
    for (size_t i = 0; i + 2 < tris.size(); i += 3)
        std::fprintf(f, "<polygon points=\"%.3f,%.3f %.3f,%.3f %.3f,%.3f\"/>\n", X(tris[i].x),
                     Y(tris[i].y), X(tris[i + 1].x), Y(tris[i + 1].y), X(tris[i + 2].x),
                     Y(tris[i + 2].y));
    std::fprintf(f, "</g>\n<g fill=\"none\" stroke=\"#c22\" stroke-width=\"1.5\">\n");
    for (auto &l : loops) {
        std::fprintf(f, "<polygon points=\"");
        for (auto &p : l) std::fprintf(f, "%.3f,%.3f ", X(p.x), Y(p.y));
        std::fprintf(f, "\"/>\n");
    }
    std::fprintf(f, "</g>\n</svg>\n");
    // Buffered text may reach the disk only at this point, so a failure of the close counts as a
    // failed write.
    return std::fclose(f) == 0;
}

// Triangles go to standard output, while the summary and messages go to standard error, so the
// output can be piped on. Returns 2 for bad arguments and 1 when reading, loading the module,
// triangulating or writing the picture fails.
int cmdTriangulate(const std::vector<std::string> &args) {
    std::string file, svg, measure;
    for (size_t i = 0; i < args.size(); ++i) {
        // An option takes the following argument as its value, whatever that looks like. As the
        // last argument it has no value and falls through to the error branch, as does a second
        // file name. A repeated option keeps its last value.
        if (args[i] == "--flip" && i + 1 < args.size()) measure = args[++i];
        else if (args[i] == "--svg" && i + 1 < args.size()) svg = args[++i];
        else if (file.empty() && args[i].rfind("--", 0) != 0) file = args[i];
        else {
            std::fprintf(stderr, "quillhost triangulate: unexpected argument \"%s\"\n",
                         args[i].c_str());
            return 2;
        }
    }
    if (file.empty()) {
        std::fprintf(stderr, "quillhost triangulate: no input file\n");
        return 2;
    }
    // Without --flip, measure stays empty, none of the branches below applies, and the triangles
    // are requested with Flip::None and both scale factors at 1.
    loopmesh::Flip flip = loopmesh::Flip::None;
    double sa = 1, sb = 1;
    if (measure == "quadratic") flip = loopmesh::Flip::Quadratic;
    else if (measure == "u") flip = loopmesh::Flip::UAspect;
    else if (measure.rfind("scaled:", 0) == 0) {
        flip = loopmesh::Flip::Scaled;
        // The offset 7 skips the text "scaled:". For "scaled:2:3" the scan starts at "2:3" and
        // sets sa = 2 and sb = 3; a count other than 2 means that a number is absent.
        if (std::sscanf(measure.c_str() + 7, "%lf:%lf", &sa, &sb) != 2) {
            std::fprintf(stderr, "quillhost triangulate: --flip scaled:A:B needs two numbers\n");
            return 2;
        }
    } else if (!measure.empty()) {
        std::fprintf(stderr, "quillhost triangulate: unknown measure \"%s\"\n", measure.c_str());
        return 2;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quillhost triangulate: cannot read %s\n", file.c_str());
        return 1;
    }
    std::stringstream ss;
    // The file is taken whole and in binary mode, so parseLoops sees its bytes unchanged together
    // with their exact number.
    ss << in.rdbuf();
    std::string text = ss.str();
    std::vector<loopmesh::Loop> loops;
    std::string err;
    if (!loopmesh::parseLoops(text.data(), text.size(), loops, err)) {
        std::fprintf(stderr, "quillhost triangulate: %s: %s\n", file.c_str(), err.c_str());
        return 1;
    }
    // Degenerate loops are left out; the others are merged by the odd rule.
    loopmesh::PreparedLoops prepared = loopmesh::prepareLoops(loops);
    for (size_t n : prepared.dropped)
        std::fprintf(stderr,
                     "quillhost triangulate: %s: loop %zu has fewer than three distinct points; left out\n",
                     file.c_str(), n);
    // From here on loops holds only what prepareLoops kept, so the count in the summary and the
    // outlines in the picture leave out the dropped loops.
    loops = std::move(prepared.loops);
    loopmesh::Api api;
    if (!moduleApi(api)) return 1;
    auto r = loopmesh::triangulateLoops(api, loops, flip, sa, sb);
    // Seventeen significant digits are enough to read back exactly the same double.
    for (size_t i = 0; i + 2 < r.triangles.size(); i += 3)
        std::printf("%.17g %.17g  %.17g %.17g  %.17g %.17g\n", r.triangles[i].x, r.triangles[i].y,
                    r.triangles[i + 1].x, r.triangles[i + 1].y, r.triangles[i + 2].x,
                    r.triangles[i + 2].y);
    // Sums signed areas, half the cross product of two edges per triangle, so counter-clockwise
    // triangles add and clockwise ones subtract. The triangle (0,0), (1,0), (0,1) gives (1*1 -
    // 0*0) / 2 = 0.5.
    double area = 0;
    for (size_t i = 0; i + 2 < r.triangles.size(); i += 3) {
        const DPoint2d *t = &r.triangles[i];
        area += ((t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x)) / 2;
    }
    std::fprintf(stderr, "%zu loops, %zu triangles, area %.17g\n", loops.size(),
                 r.triangles.size() / 3, area);
    // The picture is made before the status is looked at, so an incomplete triangulation can still
    // be viewed.
    if (!svg.empty() && !writeSvg(svg, loops, r.triangles)) {
        std::fprintf(stderr, "quillhost triangulate: cannot write %s\n", svg.c_str());
        return 1;
    }
    // Faces left over make the command fail even though the triangles that were found have already
    // been printed. A caller must therefore check the exit status and not just the output.
    if (r.status != 0 || !r.others.empty()) {
        std::fprintf(stderr, "quillhost triangulate: status %d, %zu faces left untriangulated\n",
                     r.status, r.others.size());
        return 1;
    }
    return 0;
}

// Shared by the usage message in cmdBoolean and the registration below, so the two texts cannot
// drift apart.
const char kBooleanUsage[] = "A B --op union|intersection|difference|xor [--svg OUT]";

// Reads and parses a loop file; 0, or the exit status after a message.
int readLoopFile(const char *cmd, const std::string &file, std::vector<loopmesh::Loop> &loops) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quillhost %s: cannot read %s\n", cmd, file.c_str());
        return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        std::fprintf(stderr, "quillhost %s: cannot read %s\n", cmd, file.c_str());
        return 1;
    }
    // An empty file gives an empty string here, and parseLoops decides whether that is acceptable.
    std::string text = ss.str(), err;
    if (!loopmesh::parseLoops(text.data(), text.size(), loops, err)) {
        std::fprintf(stderr, "quillhost %s: %s: %s\n", cmd, file.c_str(), err.c_str());
        return 1;
    }
    return 0;
}

// A and B outlined, the result filled by the even-odd rule in one path.
bool writeBooleanSvg(const std::string &path, const std::vector<loopmesh::Loop> &a,
                     const std::vector<loopmesh::Loop> &b, const std::vector<loopmesh::Loop> &r,
                     std::string &err) {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    // Measuring A and B is enough: none of the four operations can produce a region that reaches
    // outside both of them.
    for (const auto *set : {&a, &b})
        for (auto &l : *set)
            for (auto &p : l) {
                x0 = std::min(x0, p.x);
                y0 = std::min(y0, p.y);
                x1 = std::max(x1, p.x);
                y1 = std::max(y1, p.y);
            }
    if (x0 > x1) x0 = y0 = 0, x1 = y1 = 1;
    double w = std::max(x1 - x0, 1e-12), h = std::max(y1 - y0, 1e-12);
    double scale = 800.0 / std::max(w, h), pad = 10;
    // The drawing is written to tempPath(), and commit() is reached only after writing and closing
    // have succeeded. Every earlier return leaves the commit undone.
    OutputFile out(path);
    if (!out.ok()) {
        err = out.error();
        return false;
    }
    FILE *f = std::fopen(out.tempPath(), "w");
    if (!f) {
        err = "cannot write " + path;
        return false;
    }
    auto X = [&](double x) { return pad + (x - x0) * scale; };
    auto Y = [&](double y) { return pad + (y1 - y) * scale; };  // y up
    // Writes each loop as a closed subpath: M before the first point, L before the others, Z at
    // the end. Putting all loops of a set into one d attribute is what lets the even-odd rule
    // treat them together.
    auto path_d = [&](const std::vector<loopmesh::Loop> &loops) {
        for (auto &l : loops) {
            for (size_t i = 0; i < l.size(); ++i)
                std::fprintf(f, "%s%.3f,%.3f ", i == 0 ? "M" : "L", X(l[i].x), Y(l[i].y));
            std::fprintf(f, "Z ");
        }
    };
    std::fprintf(f, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\">\n",
                 w * scale + 2 * pad, h * scale + 2 * pad);
    // A point in a hole lies inside two subpaths, the outer loop and the hole, so its count is
    // even and it stays unpainted.
    std::fprintf(f, "<path fill=\"#9c6\" fill-opacity=\"0.8\" fill-rule=\"evenodd\" stroke=\"none\" d=\"");
    path_d(r);
    std::fprintf(f, "\"/>\n<path fill=\"none\" stroke=\"#c22\" stroke-width=\"1.5\" d=\"");
    path_d(a);
    std::fprintf(f, "\"/>\n<path fill=\"none\" stroke=\"#25b\" stroke-width=\"1.5\" d=\"");
    path_d(b);
    std::fprintf(f, "\"/>\n</svg>\n");
    // The error flag has to be read before fclose, after which f may no longer be used. In the
    // next test fclose stands first so that it runs even if writing had already failed.
    bool written = !std::ferror(f);
    if (std::fclose(f) != 0 || !written) {
        err = "cannot write " + path;
        return false;
    }
    if (!out.commit()) {
        err = out.error();
        return false;
    }
    return true;
}

// Checks the arguments completely before it reads a file or loads the module, so a usage error
// costs nothing and prints no result. The loops are printed before the picture is written; a
// failing --svg gives status 1 with the result already on standard output.
int cmdBoolean(const std::vector<std::string> &args) {
    std::vector<std::string> files;
    std::string opName, svg;
    // Returns the exit status 2 so that a caller can report and leave in one statement.
    auto usageError = [](const std::string &why) {
        std::fprintf(stderr, "quillhost boolean: %s\nusage: quillhost boolean %s\n", why.c_str(),
                     kBooleanUsage);
        return 2;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        // An option without a value, an unknown option and a third file name all end in the last
        // branch.
        if (args[i] == "--op" && i + 1 < args.size()) opName = args[++i];
        else if (args[i] == "--svg" && i + 1 < args.size()) svg = args[++i];
        else if (args[i].rfind("--", 0) != 0 && files.size() < 2) files.push_back(args[i]);
        else return usageError("unexpected argument \"" + args[i] + "\"");
    }
    if (files.size() < 2) return usageError(files.empty() ? "no input files" : "a second input file is needed");
    if (opName.empty()) return usageError("no --op given");
    // Has no value until parseBoolOp returns true, so it must not be read before that check.
    loopmesh::BoolOp op;
    if (!loopmesh::parseBoolOp(opName, op)) return usageError("unknown operation \"" + opName + "\"");
    std::vector<loopmesh::Loop> a, b;
    if (int e = readLoopFile("boolean", files[0], a)) return e;
    if (int e = readLoopFile("boolean", files[1], b)) return e;
    loopmesh::Api api;
    if (!moduleApi(api)) return 1;
    // Stage messages are meant for someone watching; when standard error is redirected they are
    // left out, and the summary and errors still appear.
    const bool terminal = isatty(fileno(stderr)) != 0;
    auto r = loopmesh::booleanLoops(api, a, b, op, [&](const char *stage) {
        if (terminal) std::fprintf(stderr, "quillhost boolean: %s\n", stage);
    });
    if (r.status != 0) {
        std::fprintf(stderr, "quillhost boolean: %s failed (%s)\n", r.step,
                     r.status == VU_ERR_NOMEMORY ? "out of memory" : "the graph could not be processed");
        return 1;
    }
    // The blank line goes in front of every loop but the first, so it separates and never trails.
    // Two loops of three points give seven lines, and an empty result gives none.
    for (size_t i = 0; i < r.loops.size(); ++i) {
        if (i) std::printf("\n");
        for (const DPoint2d &p : r.loops[i]) std::printf("%.17g %.17g\n", p.x, p.y);
    }
    // Flushing here brings out errors such as a full disk before success is reported; ferror also
    // catches a failure from an earlier printf.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "quillhost boolean: cannot write the result\n");
        return 1;
    }
    std::fprintf(stderr, "%zu loops, %zu vertices, area %.17g\n", r.loops.size(), r.vertices, r.area);
    std::string err;
    if (!svg.empty() && !writeBooleanSvg(svg, a, b, r.loops, err)) {
        std::fprintf(stderr, "quillhost boolean: %s\n", err.c_str());
        return 1;
    }
    return 0;
}

// The constant exists for its initialiser: registration happens during static initialisation,
// before main runs.
const bool registeredBoolean = registerCommand(
    {"boolean", "union, intersection, difference or exclusive or of two loop files",
     kBooleanUsage,
     "Reads two loop files A and B in triangulate's format, each a region by\n"
     "the odd rule, and writes the loops of A op B to standard output in the\n"
     "same format: outer loops counter-clockwise, holes clockwise, so that the\n"
     "result feeds boolean and triangulate again. \"N loops, M vertices, area X\"\n"
     "goes to standard error. --svg draws A and B outlined and the result\n"
     "filled. Exit 2 for a usage error, 1 for an unreadable or malformed file\n"
     "or a failed step; an empty result is no error.",
     cmdBoolean});

// Registered after boolean, since objects in one source file are initialised in the order of their
// definition.
const bool registered = registerCommand(
    {"triangulate", "triangulate loops read from a text file",
     "FILE [--flip quadratic|u|scaled:A:B] [--svg OUT]",
     "Reads loops from FILE: one point \"x y\" per line, a blank line between\n"
     "loops, '#' starts a comment. The region is filled by the odd rule (holes\n"
     "are loops inside loops); loops may cross, overlap and touch one another\n"
     "or themselves: a point is inside when it lies inside an odd number of\n"
     "them. Loops of fewer than three distinct points are left out with a note.\n"
     "Writes one triangle per line (three points) to standard output; --flip\n"
     "improves the triangles by edge flips under the quadratic aspect ratio,\n"
     "the u extent, or the aspect ratio with x scaled by A/B; --svg writes a\n"
     "picture of the triangles and loops.",
     cmdTriangulate});

}  // namespace
