// quillhost pentable check: what is wrong with a pen table, line by line, and
// what it does; quillhost plot: a design plotted under a pen table as SVG.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "output_file.h"
#include "pentable/pentable.h"
#include "quillhost/design.h"
#include "quillhost/screens.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"

namespace {

// ---- pentable check ----------------------------------------------------------

// The table's messages: "TABLE:LINE: error: text" / "...: warning: text".
void printMessages(const QhPenTable *t, const std::string &name, std::FILE *to) {
    for (int32_t i = 0; i < qhPenTable_messageCount(t); ++i) {
        int32_t line = 0, isError = 0;
        std::string m = qhPenTable_message(t, i, &line, &isError);
        // A message may already begin with this prefix, so it is cut off before the severity is
        // put in: "a.pen:12: bad colour" from table a.pen comes out as "a.pen:12: error: bad
        // colour".
        std::string prefix = name + ":" + std::to_string(line) + ": ";
        std::string text = m.compare(0, prefix.size(), prefix) == 0 ? m.substr(prefix.size()) : m;
        std::fprintf(to, "%s%s: %s\n", prefix.c_str(), isError ? "error" : "warning", text.c_str());
    }
}

int checkUsage(const char *why) {
    std::fprintf(stderr, "quillhost pentable: %s\n", why);
    return 2;
}

int cmdPentable(const std::vector<std::string> &args) {
    if (args.empty() || args[0] != "check") return checkUsage("expected: check TABLE");
    // A second argument that starts with "--" is taken for an unknown option, not for a file name.
    if (args.size() != 2 || args[1].rfind("--", 0) == 0) return checkUsage("check takes one pen-table file");
    const std::string &name = args[1];
    QhPenTable *t = qhPenTable_load(name.c_str());
    if (!t) {
        std::fprintf(stderr, "quillhost pentable check: out of memory\n");
        return 1;
    }
    // Printed before the error count is looked at, so that the warnings of a valid table show too.
    printMessages(t, name, stdout);
    int32_t errors = qhPenTable_errorCount(t);
    if (errors == 0) {
        for (int32_t i = 0; i < qhPenTable_summaryCount(t); ++i) std::printf("%s\n", qhPenTable_summary(t, i));
        std::printf("%s: valid pen table\n", name.c_str());
    } else {
        std::printf("%s: %d error%s\n", name.c_str(), errors, errors == 1 ? "" : "s");
    }
    qhPenTable_free(t);
    return errors ? 1 : 0;
}

// ---- plot ------------------------------------------------------------------------

using FilterFn = decltype(&vsdlm_viewFilter);

// Dash patterns of the standard styles 1-6, in stroke widths.
const std::vector<double> &standardDashes(int32_t style) {
    // The numbers alternate dash and gap: style 2 at weight 1 has width 2, so stroke turns {6, 3}
    // into 12 on and 6 off. An empty list means a solid line, which a style outside 0 to 7 also
    // gets through index 0.
    static const std::vector<double> kStyles[8] = {
        {}, {1, 2}, {6, 3}, {12, 3}, {8, 2, 1, 2}, {3, 2}, {8, 2, 1, 2, 1, 2}, {}};
    return kStyles[style >= 0 && style < 8 ? style : 0];
}

// XML text: the five special characters escaped, characters XML 1.0
// forbids dropped, invalid UTF-8 replaced by U+FFFD.
void appendXml(std::string &out, const char *s, size_t n) {
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += static_cast<char>(c);
            }
            continue;
        }
        size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool ok = len != 0 && i + len <= n;
        // Each continuation byte must look like 10xxxxxx and adds its low six bits: C3 A9 starts
        // as 3 and becomes 3 << 6 | 0x29 = 0xE9.
        for (size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            else cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // A value that would fit a shorter form is refused, and so are surrogates: E0 80 AF
        // decodes to 0x2F, which is below 0x800.
        if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                   (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            // Only the one bad byte is consumed, so the byte after it is looked at afresh and a
            // valid character starting there survives.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // These two are well-formed UTF-8 but not XML characters, so they are skipped without a
        // replacement.
        if (cp != 0xFFFE && cp != 0xFFFF) out.append(s + i, len);
        i += len;
    }
}

// An element put off until deferredPass. The list owns d and frees it after drawing; order is a
// running number that keeps elements of equal priority in the sequence they were met.
struct Deferred {
    ElementDescr *d;
    int32_t file;
    int32_t priority;
    int64_t order;
};

// Turns filtered elements into SVG text. setView comes first, since begin writes the canvas size
// into the header; then top for each element, deferredPass once all are read, and end to close the
// document. For each element, element calls runFilter and then drops it, keeps it in
// deferredList_, opens a group and walks its components, or passes it to draw. Output collects in
// buf_; a failed write is remembered in failed_ and reported by end.
class Plotter {
public:
    Plotter(FilterFn filter, DlmGlobals *globals, const QhPenTable *table)
        : filter_(filter), globals_(globals), table_(table) {}
    // The view box (origin, extent, rotation) onto a canvas of w x h.
    void setView(const DPoint3d &origin, const DPoint3d &extent, const RotMatrix &r, int32_t w, int32_t h);
    bool begin(std::FILE *f);
    // Filters and draws the element tree at *d (top level); takes *d over.
    void top(ElementDescr *d, int32_t file);
    void deferredPass();
    bool end();
    // Groups themselves are not counted in drawn, only the graphics inside them. A deferred
    // element counts in deferred and, once the second pass draws it, in drawn as well. notDrawn
    // takes mesh cells, types that draw has no case for and elements whose geometry cannot be
    // extracted.
    int64_t drawn = 0, dropped = 0, deferred = 0, substituted = 0, notDrawn = 0, other = 0;

private:
    int32_t runFilter(ElementDescr **d, int32_t file, int32_t deferAllowed, int32_t *priority);
    void element(ElementDescr **slot, int32_t file, bool allowDefer, bool isTop);
    void components(ElementDescr *header, int32_t file, bool allowDefer);
    void draw(const ElementDescr *d, int32_t file);
    void point(const DPoint3d &p, double &x, double &y) const;
    void vec(const DPoint3d &v, double &x, double &y) const;
    std::string id(const ElementDescr *d, int32_t file) const;
    std::string stroke(const ElementDescr *d, int32_t file) const;
    void flush(bool force = false);

    FilterFn filter_;
    DlmGlobals *globals_;
    const QhPenTable *table_;
    DPoint3d origin_{};
    RotMatrix r_{};
    double scale_ = 1, ox_ = 0, oy_ = 0;
    int32_t w_ = 0, h_ = 0;
    std::FILE *f_ = nullptr;
    bool failed_ = false;
    std::string buf_;
    std::vector<Deferred> deferredList_;
    int64_t order_ = 0;
};

void Plotter::setView(const DPoint3d &origin, const DPoint3d &extent, const RotMatrix &r, int32_t w, int32_t h) {
    origin_ = origin;
    r_ = r;
    w_ = w;
    h_ = h;
    // A flat or empty extent counts as 1, which keeps the divisions below from dividing by zero.
    double dx = extent.x > 0 ? extent.x : 1, dy = extent.y > 0 ? extent.y : 1;
    // The smaller ratio fits the whole box without distortion and the rest becomes an even border:
    // 200 x 100 on a 1000 x 1000 canvas gives scale 5, ox_ 0 and oy_ (1000 - 500) / 2 = 250.
    scale_ = std::min(w / dx, h / dy);
    ox_ = (w - dx * scale_) / 2;
    oy_ = (h - dy * scale_) / 2;
}

void Plotter::point(const DPoint3d &p, double &x, double &y) const {
    double d[3] = {p.x - origin_.x, p.y - origin_.y, p.z - origin_.z};
    double vx = r_.form3d[0][0] * d[0] + r_.form3d[0][1] * d[1] + r_.form3d[0][2] * d[2];
    double vy = r_.form3d[1][0] * d[0] + r_.form3d[1][1] * d[1] + r_.form3d[1][2] * d[2];
    x = ox_ + vx * scale_;
    // SVG's y axis points down, so the height is taken from the bottom edge: in a 200 x 100 view
    // on a 1000 x 1000 canvas the top right corner lands at 1000, 1000 - (250 + 500) = 250.
    y = h_ - (oy_ + vy * scale_);
}

// Maps a direction rather than a position: origin and border offsets are left out, and y is
// negated to match the flip in point.
void Plotter::vec(const DPoint3d &v, double &x, double &y) const {
    x = (r_.form3d[0][0] * v.x + r_.form3d[0][1] * v.y + r_.form3d[0][2] * v.z) * scale_;
    y = -(r_.form3d[1][0] * v.x + r_.form3d[1][1] * v.y + r_.form3d[1][2] * v.z) * scale_;
}

std::string num(double v) {
    char b[32];
    // printf would write "nan" or "inf", which SVG does not accept as a coordinate.
    if (!std::isfinite(v)) v = 0;
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

// Positions repeat from file to file, so the file number goes in front for all but file 0:
// position 120 is "e120" in file 0 and "e3-120" in file 3.
std::string Plotter::id(const ElementDescr *d, int32_t file) const {
    return file == 0 ? "e" + std::to_string(d->filePosition)
                     : "e" + std::to_string(file) + "-" + std::to_string(d->filePosition);
}

std::string rgb(int32_t colour) {
    KelColorDescr c{};
    // A colour that cannot be looked up is cleared to zero again and so comes out as black.
    if (kelColorPal_getColorDescr(nullptr, colour, &c) != 0) c = {};
    char b[16];
    std::snprintf(b, sizeof b, "#%02x%02x%02x", c.red, c.green, c.blue);
    return b;
}

// Stroke colour, width (weight + 1 pixels) and dashes of an element.
std::string Plotter::stroke(const ElementDescr *d, int32_t file) const {
    int32_t colour = 0, weight = 0, style = 0;
    kelElement_getSymbology(&colour, &weight, &style, d);
    double width = weight + 1;
    std::string s = " stroke=\"" + rgb(colour) + "\" stroke-width=\"" + num(width) + "\"";
    std::vector<double> dashes;
    char name[KEL_LINESTYLE_NAME_MAX];
    KelLineStyleParams params{};
    if (kelElement_getLineStyle(name, &params, d, file, nullptr) == 0) {
        // The element's own scale counts only when bit 0 of the modifiers is set and the value is
        // positive; otherwise the pattern keeps its length. Unlike the standard styles, these
        // lengths are not multiplied by the stroke width.
        double scale = (params.modifiers & 1) && params.scale > 0 ? params.scale : 1;
        double lengths[64];
        int32_t n = qhPenTable_dashPattern(table_, name, lengths, 64);
        // The count is capped at the size of the buffer; a zero or negative count leaves the list
        // empty and the line solid.
        for (int32_t i = 0; i < std::min(n, 64); ++i) dashes.push_back(lengths[i] * scale);
    } else {
        for (double v : standardDashes(style)) dashes.push_back(v * width);
    }
    // With no positive length there is nothing to dash, so the attribute is left out altogether.
    bool any = false;
    for (double v : dashes) any = any || v > 0;
    if (any) {
        s += " stroke-dasharray=\"";
        for (size_t i = 0; i < dashes.size(); ++i) s += (i ? " " : "") + num(dashes[i]);
        s += "\"";
    }
    return s;
}

bool Plotter::begin(std::FILE *f) {
    f_ = f;
    buf_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           std::to_string(w_) + "\" height=\"" + std::to_string(h_) + "\" viewBox=\"0 0 " + std::to_string(w_) +
           " " + std::to_string(h_) + "\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    flush();
    return !failed_;
}

void Plotter::flush(bool force) {
    // Text gathers until 64 KiB are waiting, to spare a write per element; only end forces out a
    // smaller rest.
    if (buf_.size() < (1u << 16) && !force) return;
    // The failure is kept, not returned, so drawing carries on and end gives the verdict for the
    // whole document.
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) failed_ = true;
    buf_.clear();
}

bool Plotter::end() {
    buf_ += "</svg>\n";
    flush(true);
    return !failed_ && std::fflush(f_) == 0;
}

int32_t Plotter::runFilter(ElementDescr **d, int32_t file, int32_t deferAllowed, int32_t *priority) {
    KelFileInfo info{};
    info.fileNumber = file;
    *priority = 0;
    char before[KEL_TEXT_MAX + 1] = {};
    // The text is read before the call because the filter may change the element or put another in
    // its place; comparing it with the string afterwards is how substitutions are counted.
    bool isText = kelElement_getType(*d) == KEL_TYPE_TEXT && kelText_extractString(before, *d) == 0;
    int32_t r = filter_(0, 0, 0, &info, 0, priority, d, deferAllowed);
    if (isText && *d) {
        char after[KEL_TEXT_MAX + 1] = {};
        if (kelText_extractString(after, *d) == 0 && std::strcmp(before, after) != 0) ++substituted;
    }
    return r;
}

bool isMesh(const ElementDescr *d) {
    return kelElement_findLinkage(nullptr, nullptr, d, KEL_LINKAGE_MESHDATA) == 0;
}

// These types are drawn through their components, so element wraps them in an SVG group instead of
// calling draw.
bool isGroup(int32_t type) {
    return type == KEL_TYPE_CELL || type == KEL_TYPE_COMPLEX_CHAIN || type == KEL_TYPE_COMPLEX_SHAPE ||
           type == KEL_TYPE_TEXT_NODE;
}

// Filters one element (a top-level one or a component, *slot may be
// replaced) and draws what the result says.
void Plotter::element(ElementDescr **slot, int32_t file, bool allowDefer, bool isTop) {
    int32_t priority = 0;
    int32_t r = runFilter(slot, file, allowDefer ? 1 : 0, &priority);
    // Read again from *slot, since the filter may have replaced the descriptor.
    ElementDescr *d = *slot;
    if (r == PEN_RESULT_SKIP) {
        ++dropped;
        return;
    }
    // In the main pass the element is only stored here; deferredPass later sends it through the
    // filter a second time with deferral switched off.
    if (r == PEN_RESULT_DEFERRED && allowDefer) {
        ++deferred;
        ElementDescr *keep = nullptr;
        // A top-level descriptor is handed over whole by clearing *slot, which leaves top without
        // it. A component is still linked into its header, whose list is being walked, so a copy
        // is kept instead.
        if (isTop) {
            keep = d;
            *slot = nullptr;
        } else if (kelElmdscr_duplicate(&keep, d) != 0) {
            keep = nullptr;
        }
        if (keep) deferredList_.push_back({keep, file, priority, order_++});
        return;
    }
    // Results other than draw are still drawn and counted apart. A deferred result that arrives
    // when deferral is not allowed is drawn too, as there is no later pass for it.
    if (r != PEN_RESULT_DRAW && r != PEN_RESULT_DEFERRED) ++other;
    int32_t type = kelElement_getType(d);
    if (isGroup(type)) {
        // A cell that carries mesh data is counted and left out whole; its components are not
        // visited.
        if (type == KEL_TYPE_CELL && isMesh(d)) {
            ++notDrawn;
            return;
        }
        buf_ += "<g id=\"" + id(d, file) + "\">\n";
        // allowDefer is passed down, so a component can be deferred on its own in the main pass,
        // but nothing inside a deferred group can be deferred again.
        components(d, file, allowDefer);
        buf_ += "</g>\n";
    } else {
        draw(d, file);
    }
    flush();
}

void Plotter::components(ElementDescr *header, int32_t file, bool allowDefer) {
    // slot points at the link that holds the component, not at the component, so a replacement
    // made by the filter is stored in the list itself. The next link is then read from the
    // replacement.
    for (ElementDescr **slot = &header->components; *slot;) {
        element(slot, file, allowDefer, false);
        if (!*slot) break;
        slot = &(*slot)->next;
    }
}

void Plotter::top(ElementDescr *d, int32_t file) {
    // The local slot follows replacements, so the descriptor freed below is the current one; it is
    // null there when the deferred list has taken the element over.
    ElementDescr *slot = d;
    element(&slot, file, true, true);
    kelElmdscr_freeAll(&slot);
}

void Plotter::deferredPass() {
    // Priorities 5, 1, 5 come out as 1, 5, 5, with the two fives in the order they were met. In
    // SVG later elements cover earlier ones, so this order decides what lies on top.
    std::stable_sort(deferredList_.begin(), deferredList_.end(), [](const Deferred &a, const Deferred &b) {
        return a.priority != b.priority ? a.priority < b.priority : a.order < b.order;
    });
    // The second pass starts from the same state as the main pass, not from what the last element
    // left behind.
    globals_->cellState = 0;
    // Nothing is added to the list during this loop, because element gets allowDefer false; a
    // push_back here could move the entries that e refers to.
    for (Deferred &e : deferredList_) {
        element(&e.d, e.file, false, true);
        kelElmdscr_freeAll(&e.d);
    }
    deferredList_.clear();
}

void Plotter::draw(const ElementDescr *d, int32_t file) {
    const int32_t type = kelElement_getType(d);
    const std::string ident = " id=\"" + id(d, file) + "\"";
    switch (type) {
    case KEL_TYPE_LINE: case KEL_TYPE_LINE_STRING: case KEL_TYPE_SHAPE: case KEL_TYPE_CURVE:
    case KEL_TYPE_CONIC: case KEL_TYPE_POINT_STRING: {
        DPoint3d p[KEL_MAX_VERTICES];
        int32_t n = 0;
        if (kelLinear_extract(p, &n, d, file) != 0 || n < 1) {
            ++notDrawn;
            return;
        }
        std::string path;
        for (int32_t i = 0; i < n; ++i) {
            double x, y;
            point(p[i], x, y);
            path += (i ? " L" : "M") + num(x) + " " + num(y);
        }
        if (type == KEL_TYPE_SHAPE) path += " Z";
        // Only closed shapes can be filled; -1 stands for no fill, both for the open types and for
        // a shape without a fill colour.
        int32_t fill = type == KEL_TYPE_SHAPE ? kelElement_getFillColor(d) : -1;
        buf_ += "<path" + ident + " d=\"" + path + "\" fill=\"" + (fill >= 0 ? rgb(fill) : "none") + "\"" +
                stroke(d, file) + "/>\n";
        ++drawn;
        return;
    }
    case KEL_TYPE_ARC: case KEL_TYPE_ELLIPSE: {
        KelArc a{};
        if (kelArc_extract(&a, d) != 0) {
            ++notDrawn;
            return;
        }
        double cx, cy, ux, uy, vx, vy;
        point(a.centre, cx, cy);
        // The semi-axes are columns 0 and 1 of the arc's rotation, scaled by the radii and
        // projected onto the canvas. In a tilted view the two projections need not be at right
        // angles any more.
        vec({a.rotation.form3d[0][0] * a.primary, a.rotation.form3d[1][0] * a.primary,
             a.rotation.form3d[2][0] * a.primary}, ux, uy);
        vec({a.rotation.form3d[0][1] * a.secondary, a.rotation.form3d[1][1] * a.secondary,
             a.rotation.form3d[2][1] * a.secondary}, vx, vy);
        double sweep = type == KEL_TYPE_ELLIPSE ? 2 * M_PI : a.sweep;
        // Axes of the projected ellipse from its conjugate semi-diameters.
        double t0 = 0.5 * std::atan2(2 * (ux * vx + uy * vy), (ux * ux + uy * uy) - (vx * vx + vy * vy));
        // At angle t0 the projected ellipse is at one of its true axes, and a quarter turn on it
        // is at the other. For u = (1, 0) and v = (1, 1) t0 is about 1.017, which gives radii of
        // about 1.618 and 0.618.
        double ax = ux * std::cos(t0) + vx * std::sin(t0), ay = uy * std::cos(t0) + vy * std::sin(t0);
        double bx = -ux * std::sin(t0) + vx * std::cos(t0), by = -uy * std::sin(t0) + vy * std::cos(t0);
        double rx = std::hypot(ax, ay), ry = std::hypot(bx, by);
        // Measured on the canvas with y pointing down, which is how the SVG arc command takes its
        // rotation.
        double angle = std::atan2(ay, ax) * 180 / M_PI;
        double cross = ux * vy - uy * vx;
        // Uses the unrotated u and v, so t is still the arc's own parameter and a.start and sweep
        // apply unchanged.
        auto at = [&](double t, double &x, double &y) {
            x = cx + ux * std::cos(t) + vx * std::sin(t);
            y = cy + uy * std::cos(t) + vy * std::sin(t);
        };
        std::string path;
        double x0, y0;
        at(a.start, x0, y0);
        path = "M" + num(x0) + " " + num(y0);
        // An ellipse without width has no usable radii for an arc command, so the curve is
        // approximated by 64 straight segments along the same parameter range.
        if (rx < 1e-6 || ry < 1e-6 || std::fabs(cross) < 1e-9) {
            for (int k = 1; k <= 64; ++k) {  // seen edge-on: its outline
                double x, y;
                at(a.start + sweep * k / 64, x, y);
                path += " L" + num(x) + " " + num(y);
            }
        } else {
            // An SVG arc cannot end where it starts, and above half a turn it would need the
            // large-arc flag. Halving keeps each piece at half a turn or less, so that flag stays
            // 0: a full ellipse becomes two arcs of 180 degrees.
            int pieces = std::fabs(sweep) > M_PI ? 2 : 1;
            // The cross product tells which way u turns to v on the canvas. If its sign agrees
            // with that of the sweep, the curve runs in SVG's positive direction; a mirrored view
            // flips one sign and so the flag.
            int flag = (cross > 0) == (sweep > 0) ? 1 : 0;
            for (int k = 1; k <= pieces; ++k) {
                double x, y;
                at(a.start + sweep * k / pieces, x, y);
                path += " A" + num(rx) + " " + num(ry) + " " + num(angle) + " 0 " + std::to_string(flag) + " " +
                        num(x) + " " + num(y);
            }
        }
        int32_t fill = type == KEL_TYPE_ELLIPSE ? kelElement_getFillColor(d) : -1;
        buf_ += "<path" + ident + " d=\"" + path + "\" fill=\"" + (fill >= 0 ? rgb(fill) : "none") + "\"" +
                stroke(d, file) + "/>\n";
        ++drawn;
        return;
    }
    case KEL_TYPE_TEXT: {
        KelText t{};
        char s[KEL_TEXT_MAX + 1] = {};
        if (kelText_extract(&t, d) != 0 || kelText_extractString(s, d) != 0) {
            ++notDrawn;
            return;
        }
        double x, y, dx, dy;
        point(t.origin, x, y);
        // The text's own x axis gives its direction. As vec has already flipped y, text turned 90
        // degrees to the left yields -90, which SVG's rotate also turns to the left.
        vec({t.rotation.form3d[0][0], t.rotation.form3d[1][0], t.rotation.form3d[2][0]}, dx, dy);
        double angle = std::atan2(dy, dx) * 180 / M_PI;
        int32_t colour = 0;
        kelElement_getSymbology(&colour, nullptr, nullptr, d);
        std::string body;
        // The string comes from the design, so it is escaped before it goes between the tags.
        appendXml(body, s, std::strlen(s));
        buf_ += "<text" + ident + " x=\"" + num(x) + "\" y=\"" + num(y) + "\" font-size=\"" +
                num(t.height * scale_) + "\" font-family=\"sans-serif\" fill=\"" + rgb(colour) + "\"";
        if (std::fabs(angle) > 1e-6) buf_ += " transform=\"rotate(" + num(angle) + " " + num(x) + " " + num(y) + ")\"";
        buf_ += ">" + body + "</text>\n";
        ++drawn;
        return;
    }
    default:
        ++notDrawn;
    }
}

int plotUsage(const char *why) {
    std::fprintf(stderr, "quillhost plot: %s\n", why);
    return 2;
}

// Only s is lowered before comparing, so tail must be given in lower case: "PLAN.SVG" ends with
// ".svg".
bool endsWith(const std::string &s, const char *tail) {
    size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

int cmdPlot(const std::vector<std::string> &args) {
    std::string design, tablePath, out;
    int32_t view = -1, w = 0, h = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Moves i past the option's value, so the loop does not take it for an argument of its
        // own; false means that the option came last.
        auto value = [&](std::string &v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--pen-table") {
            if (!value(tablePath)) return plotUsage("--pen-table needs a file");
        } else if (a == "--out") {
            if (!value(out)) return plotUsage("--out needs a file");
        } else if (a == "--view") {
            char *end = nullptr;
            if (!value(v)) return plotUsage("--view needs a number");
            long n = std::strtol(v.c_str(), &end, 10);
            // An empty value parses as 0 without leaving a rest behind, so it needs its own test;
            // *end catches "3x".
            if (*end || v.empty() || n < 0 || n > 7) return plotUsage("views are 0 to 7");
            view = static_cast<int32_t>(n);
        } else if (a == "--size") {
            char tail = 0;
            // The extra %c is there to fail: "800x600" fills two fields, but "800x600p" fills
            // three and is refused.
            if (!value(v) || std::sscanf(v.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 ||
                w > 100000 || h > 100000)
                return plotUsage("--size takes WxH, 1 to 100000 a side");
        } else if (a.rfind("--", 0) != 0 && design.empty()) {
            // Only the first plain argument becomes the design; a second one falls through to the
            // error below.
            design = a;
        } else {
            return plotUsage(("unexpected argument \"" + a + "\"").c_str());
        }
    }
    if (design.empty()) return plotUsage("no design file");
    if (tablePath.empty()) return plotUsage("no --pen-table");
    if (out.empty()) return plotUsage("no --out");
    if (!endsWith(out, ".svg")) {
        std::fprintf(stderr, "quillhost plot: %s: a plot is written as SVG; name the output .svg\n", out.c_str());
        return 1;
    }
    installStopSignals();
    auto started = std::chrono::steady_clock::now();

    char err[1024];
    if (qhDesign_load(design.c_str(), err, sizeof err, nullptr) != 0) {
        std::fprintf(stderr, "quillhost plot: %s\n", err);
        return 1;
    }
    QhPenTable *table = qhPenTable_load(tablePath.c_str());
    if (!table) {
        std::fprintf(stderr, "quillhost plot: out of memory\n");
        return 1;
    }
    // The messages go to stderr here, as the table's faults are what stopped the command, not its
    // result.
    if (qhPenTable_errorCount(table)) {
        printMessages(table, tablePath, stderr);
        std::fprintf(stderr, "quillhost plot: %s: not a valid pen table\n", tablePath.c_str());
        qhPenTable_free(table);
        return 1;
    }
    const QhModule *m = requireModule("pentable");
    if (!m || m->initResult != 0) {
        if (m) std::fprintf(stderr, "quillhost plot: pentable refused to start (%d)\n", m->initResult);
        qhPenTable_free(table);
        return 1;
    }
    // The symbol is looked up at run time, and the cast gives it the signature declared for
    // vsdlm_viewFilter; the two must agree, since the compiler cannot check it.
    auto filter = reinterpret_cast<FilterFn>(requireSymbol("pentable", "vsdlm_viewFilter"));
    QhPenTableTargets targets{
        static_cast<DlmGlobals *>(requireSymbol("pentable", "dlmGlobals")),
        static_cast<KelFunction *>(requireSymbol("pentable", "gReplaceTextElementOffset")),
        static_cast<KelFunction *>(requireSymbol("pentable", "gAddLineStyleLinkageOffset")),
        static_cast<KelDesc **>(requireSymbol("pentable", "gPenTableKelDesc"))};
    if (!filter || !targets.globals || !targets.replaceText || !targets.addLineStyle || !targets.ownerDesc) {
        qhPenTable_free(table);
        return 1;
    }
    // Once this succeeds, each way out uninstalls the table before freeing it.
    if (int32_t st = qhPenTable_install(table, &targets); st != 0) {
        std::fprintf(stderr, "quillhost plot: %s: cannot install the pen table (%d)\n", tablePath.c_str(), st);
        qhPenTable_free(table);
        return 1;
    }

    DPoint3d origin{}, extent{};
    RotMatrix rot{};
    if (view >= 0) {
        if (kelView_getParameters(&origin, &extent, &rot, nullptr, nullptr, view) != 0) {
            std::fprintf(stderr, "quillhost plot: %s: view %d is not defined\n", design.c_str(), view);
            qhPenTable_uninstall(&targets);
            qhPenTable_free(table);
            return 1;
        }
    } else {
        DPoint3d lo{}, hi{};
        kelSystem_computeDesignRange(&lo, &hi, 0, -1, 0, 0);
        // The border is 2% of the longer side, and at least 0.02: a design of 400 x 100 gets 8 on
        // each side and an extent of 416 x 116.
        double margin = std::max({hi.x - lo.x, hi.y - lo.y, 1.0}) * 0.02;
        origin = {lo.x - margin, lo.y - margin, lo.z};
        extent = {hi.x - lo.x + 2 * margin, hi.y - lo.y + 2 * margin, std::max(hi.z - lo.z, 1.0)};
        rot.form3d[0][0] = rot.form3d[1][1] = rot.form3d[2][2] = 1;
    }
    // w is still 0 only when --size was not given. The longer side gets 1000 and the other follows
    // the proportions: 416 x 116 becomes 1000 x 279. The lower limit of 1 keeps a very thin view
    // from getting a canvas without height or width.
    if (w == 0) {
        double dx = std::max(extent.x, 1e-9), dy = std::max(extent.y, 1e-9);
        w = dx >= dy ? 1000 : std::max(1, static_cast<int32_t>(std::lround(1000 * dx / dy)));
        h = dx >= dy ? std::max(1, static_cast<int32_t>(std::lround(1000 * dy / dx))) : 1000;
    }

    // Made only after design, table and view have passed their checks, so those failures create no
    // temporary. From here on a nonzero status must keep commit from running; the destructor then
    // removes the file.
    OutputFile file(out);
    int status = 0;
    Plotter plot(filter, targets.globals, table);
    int64_t total = 0;
    if (!file.ok()) {
        std::fprintf(stderr, "quillhost plot: %s\n", file.error().c_str());
        status = 1;
    } else if (std::FILE *f = std::fopen(file.tempPath(), "wb"); !f) {
        std::fprintf(stderr, "quillhost plot: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
        status = 1;
    } else {
        plot.setView(origin, extent, rot, w, h);
        plot.begin(f);
        targets.globals->cellState = 0;
        int64_t elements = 0;
        // This first round only adds up a total for the progress line. File 0 is always counted,
        // higher numbers only while they are within the reference count and in use.
        for (int32_t fn = 0; fn < KEL_MAX_FILES && status == 0; ++fn) {
            if (fn > 0 && (fn > tcbP->refFileCount || !kelSystem_fileInUse(fn))) continue;
            int32_t count = kelDesign_elementCount(fn);
            if (count > 0) elements += count;
        }
        const bool progress = isatty(2) && elements >= 100000;
        for (int32_t fn = 0; fn < KEL_MAX_FILES && status == 0; ++fn) {
            if (fn > 0 && (fn > tcbP->refFileCount || !kelSystem_fileInUse(fn))) continue;
            for (int32_t pos = 0; status == 0;) {
                ElementDescr *d = nullptr;
                int32_t next = pos;
                int32_t st = kelElmdscr_read(&d, pos, fn, 0, &next);
                // Status 0x8000, or success without an element, ends this file quietly; any other
                // nonzero status fails the plot.
                if (st == 0x8000 || (st == 0 && !d)) break;
                if (st != 0) {
                    std::fprintf(stderr, "quillhost plot: %s: element %d of file %d cannot be read (%d)\n",
                                 design.c_str(), pos, fn, st);
                    kelElmdscr_freeAll(&d);
                    status = 1;
                    break;
                }
                // top takes d over, so it must not be used or freed after this call.
                plot.top(d, fn);
                total += next - pos;
                // True when total has just reached or passed a multiple of 65536: a step of 5 that
                // brings it to 65538 leaves 2 in the low bits, which is less than 5.
                if (progress && (total & 0xFFFF) < next - pos)
                    std::fprintf(stderr, "\rplotting: %lld of %lld elements", static_cast<long long>(total),
                                 static_cast<long long>(elements));
                // Checked after each element; the nonzero status ends both loops, and the
                // temporary is dropped.
                if (stopSignal()) status = stopExitStatus();
                // A position that does not advance would read the same element for ever.
                if (next <= pos) break;
                pos = next;
            }
        }
        if (progress) std::fprintf(stderr, "\n");
        // After a read error or a stop the result is not kept, so the second pass is skipped.
        if (status == 0) plot.deferredPass();
        bool written = plot.end();
        // fclose stands on the left of && so that the stream is closed even after a failed write.
        // It must come before commit, since closing can still report an error.
        written = std::fclose(f) == 0 && written;
        // An earlier status wins, so a stop or read error is not reported again as a write
        // failure.
        if (status == 0 && !written) {
            std::fprintf(stderr, "quillhost plot: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
            status = 1;
        }
        // Catches a stop that came after the loop's last check, for instance during the deferred
        // pass, which does not look for one itself.
        if (status == 0 && stopSignal()) status = stopExitStatus();
        if (status == 0 && !file.commit()) {
            std::fprintf(stderr, "quillhost plot: %s\n", file.error().c_str());
            status = 1;
        }
    }
    qhPenTable_uninstall(&targets);
    qhPenTable_free(table);
    if (status != 0) return status;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("plotted %lld elements: %lld dropped, %lld deferred, %lld texts substituted, %lld not drawn\n",
                static_cast<long long>(plot.drawn), static_cast<long long>(plot.dropped),
                static_cast<long long>(plot.deferred), static_cast<long long>(plot.substituted),
                static_cast<long long>(plot.notDrawn));
    if (plot.other) std::printf("%lld elements drawn with other filter results\n", static_cast<long long>(plot.other));
    std::printf("%s: %dx%d, %lld elements read in %.3f s (%.0f elements/s)\n", out.c_str(), w, h,
                static_cast<long long>(total), seconds, seconds > 0 ? static_cast<double>(total) / seconds : 0.0);
    return 0;
}

// The constant exists so that registerCommand runs while the globals are initialised; nothing here
// calls cmdPentable directly.
const bool registeredCheck = registerCommand(
    {"pentable", "check a pen table: its errors and warnings by line, and what it does",
     "check TABLE",
     "Reads TABLE (docs/pen-tables.md) and prints every error and warning as\n"
     "TABLE:LINE: error|warning: message, then, for a valid table, one line per\n"
     "section (criteria and outputs), the substitutions, the named line styles\n"
     "and cell inheritance. Exit status: 0 valid, 1 errors, 2 usage.",
     cmdPentable});

const bool registeredPlot = registerCommand(
    {"plot", "plot a design under a pen table into an SVG sheet",
     "DESIGN --pen-table TABLE --out FILE.svg [--view N] [--size WxH]",
     "Passes every element of DESIGN through the pen-table filter and draws what\n"
     "it gives as SVG: view N's area and rotation, or the whole design from the\n"
     "top, on a WxH canvas (default 1000 on the longer side). Dropped elements\n"
     "are left out; deferred ones are drawn after the main pass by ascending\n"
     "priority. The design itself is not changed. Exit status: 0, 1 on errors\n"
     "(a partly written FILE is removed), 2 usage, 128+N when stopped.",
     cmdPlot});

}  // namespace
