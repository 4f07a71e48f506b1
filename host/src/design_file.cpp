// Design files (docs/design-file.md): JSON read as a stream of SAX events.
// Each top-level value and each element is collected into a small reusable
// node arena and converted as soon as it is complete, so a design of a
// million elements never exists as a whole document.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "design_build.h"
#include "display_support.h"
#include "obj_import.h"
#include "quillhost/numeric.h"
#include "quillhost/screens.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"

using qhb::BuildError;
using qhb::Built;

namespace {

// Marks "no node". get() returns it for an absent key, and the root of the arena has it as its
// parent, so both lookups and the climb in path() can test for it.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// The main file loads at depth 0 and its reference files at depth 1. reference() returns early
// once the depth has reached this limit, so a reference file named inside a reference file is not
// opened.
constexpr int kMaxRefDepth = 1;

// Integers and floating-point numbers share kNum, because both are kept as a double. What a number
// may be is decided where it is read, by num() or integer().
enum Kind : uint8_t { kNull, kBool, kNum, kStr, kArr, kObj };

// One JSON value. Nodes lie in reading order, a container directly before its contents, so no
// child lists are needed. For [[1,2],3] the nodes are 0 outer (end 5), 1 inner (end 4), 2 and 3
// its numbers, and 4 the last number. Walking the outer array goes from 1 to its end 4, then to 5,
// which is the outer end.
struct Node {
    uint8_t kind;
    bool isInt;
    // `end` is the index just past the last descendant, and so also the index of the next sibling
    // if there is one. The parent link serves path(), which climbs it to describe where an error
    // happened.
    uint32_t parent, end;
    // Offset and length into Arena::text rather than a pointer, since the text may move in memory
    // while it still grows. Items of an array have no key and keep length 0.
    uint32_t key, keyLen;
    uint32_t str, strLen;
    // Holds the number itself, or 1 and 0 for true and false. Integers beyond 2^53 may lose their
    // last digits here, which is outside the ranges integer() is asked for.
    double num;
};

// Storage for one captured value, reused for the next one. The string views it hands out point
// into `text`, so they hold until text is added or the arena is cleared. Conversion starts when
// the whole value has been captured, so views taken during a conversion stay valid throughout it.
struct Arena {
    std::vector<Node> nodes;
    std::string text;
    void clear() {
        nodes.clear();
        text.clear();
    }
    std::string_view key(uint32_t i) const { return {text.data() + nodes[i].key, nodes[i].keyLen}; }
    std::string_view str(uint32_t i) const { return {text.data() + nodes[i].str, nodes[i].strLen}; }
};

// ---- the conversion context ---------------------------------------------------

struct Loader {
    // For the main file this is a new store that load() puts in place after success. A reference
    // file's loader shares the store of the file that names it and adds its elements under its own
    // file number.
    qhd::Store &store;
    // A working copy, not the live settings: load() and reference() each make one. Changes made
    // here by header() therefore vanish if the load fails.
    Tcb &tcb;
    std::string name;      // shown in messages
    std::string baseDir;   // named files are relative to it
    bool allowFiles;
    int refDepth;
    int32_t file = 0;      // the file elements go to
    // Set when the "elements" array opens and not reset when it closes. header() uses it to refuse
    // a late "dimension" or "units", because elements already converted were scaled and laid out
    // with the earlier values.
    bool elementsStarted = false;
    uint64_t elementCount = 0;
    // Empty means that no table has been read. load() attaches it after the design has been
    // replaced, but rasterImage() passes it on as it stands at that moment, so a table meant for
    // image rasters has to come before the elements in the file.
    std::vector<uint8_t> colourTable;  // staged
    // 0 means the file did not describe its screens, and load() then leaves the screen setup
    // alone.
    int32_t screens = 0;
    std::vector<KelDisplayDescr> screenDescr;
    struct WindowSpec { int32_t view, screen, x, y, w, h; };
    // Windows asked for by the views. They are collected here and opened by load() at the end,
    // because opening them needs the new design and screens in place.
    std::vector<WindowSpec> windows;

    Arena a;
    std::string rootPath;  // path of the arena's root ("elements[12]", "views")
    // header() passes a new "dimension" to this scope, so that it stays in step with tcb.ndices
    // while the file is being read.
    qhel::DimensionScope *dimScope = nullptr;
    int64_t rootElement = -1;  // the element the arena holds, or -1
    std::string root() const {
        return rootElement >= 0 ? "elements[" + std::to_string(rootElement) + "]" : rootPath;
    }

    Loader(qhd::Store &s, Tcb &t) : store(s), tcb(t) {}

    // -- node access
    const Node &n(uint32_t i) const { return a.nodes[i]; }
    // Throws with the index of the offending node and not with finished text. parseInto() later
    // turns the index into a path, which works because the arena is left as it was when the
    // conversion failed.
    [[noreturn]] void fail(uint32_t node, const std::string &m) const { throw BuildError(m, node); }
    // A linear search over the direct members, in which the first of two equal keys wins. A
    // missing or non-object `obj` also gives kNone, so lookups can be nested, as in get(get(i,
    // "window"), "width").
    uint32_t get(uint32_t obj, std::string_view k) const {
        if (obj == kNone || n(obj).kind != kObj) return kNone;
        // Stepping by `end` jumps over whole nested values. Going up by one instead would also
        // find keys of inner objects, such as the "name" of a cell's component.
        for (uint32_t i = obj + 1; i < n(obj).end; i = n(i).end)
            if (a.key(i) == k) return i;
        return kNone;
    }
    // Rejects misspelt or misplaced keys, which would otherwise be ignored without notice. The two
    // lists let element() join the keys shared by all kinds with those of one kind. A number or
    // string in place of the object passes here, as it has no members, and is caught by the need()
    // calls that follow.
    void allowKeys(uint32_t obj, std::initializer_list<std::string_view> keys,
                   std::initializer_list<std::string_view> more = {}) const {
        for (uint32_t i = obj + 1; i < n(obj).end; i = n(i).end) {
            std::string_view k = a.key(i);
            if (std::find(keys.begin(), keys.end(), k) == keys.end() &&
                std::find(more.begin(), more.end(), k) == more.end())
                fail(i, "unknown key \"" + std::string(k) + "\"");
        }
    }
    uint32_t items(uint32_t arr) const {
        uint32_t c = 0;
        for (uint32_t i = arr + 1; i < n(arr).end; i = n(i).end) ++c;
        return c;
    }
    // Returns the indexes of the direct items, not their values, so the caller can still report an
    // error at the exact item. An empty array gives an empty vector; whether that is acceptable is
    // up to the caller.
    std::vector<uint32_t> list(uint32_t arr, const char *what) const {
        if (n(arr).kind != kArr) fail(arr, std::string("expected an array of ") + what);
        std::vector<uint32_t> v;
        for (uint32_t i = arr + 1; i < n(arr).end; i = n(i).end) v.push_back(i);
        return v;
    }
    double num(uint32_t i) const {
        if (n(i).kind != kNum) fail(i, "expected a number");
        if (!std::isfinite(n(i).num)) fail(i, "number not finite");
        return n(i).num;
    }
    // The default stands in for an absent key only. A key that is present with another type, null
    // included, is an error and does not fall back to the default.
    double numOr(uint32_t obj, std::string_view k, double d) const {
        uint32_t i = get(obj, k);
        return i == kNone ? d : num(i);
    }
    // Tests the value and not how it was written, so 5.0 and 5 are both accepted while 5.5 is not.
    // The range is checked before the cast, so the cast cannot overflow, and callers may narrow
    // the result to whatever type their own limits fit.
    int64_t integer(uint32_t i, int64_t lo, int64_t hi) const {
        double v = num(i);
        if (v != std::floor(v) || v < double(lo) || v > double(hi))
            fail(i, "expected an integer in " + std::to_string(lo) + ".." + std::to_string(hi));
        return static_cast<int64_t>(v);
    }
    int64_t intOr(uint32_t obj, std::string_view k, int64_t lo, int64_t hi, int64_t d) const {
        uint32_t i = get(obj, k);
        return i == kNone ? d : integer(i, lo, hi);
    }
    bool boolOr(uint32_t obj, std::string_view k, bool d) const {
        uint32_t i = get(obj, k);
        if (i == kNone) return d;
        if (n(i).kind != kBool) fail(i, "expected true or false");
        return n(i).num != 0;
    }
    std::string string(uint32_t i) const {
        if (n(i).kind != kStr) fail(i, "expected a string");
        return std::string(a.str(i));
    }
    // The error is placed at the enclosing object, since a key that is not there has no node to
    // point to.
    uint32_t need(uint32_t obj, std::string_view k) const {
        uint32_t i = get(obj, k);
        if (i == kNone) fail(obj, "missing \"" + std::string(k) + "\"");
        return i;
    }
    bool d3() const { return tcb.ndices == 3; }
    double uor() const { return tcb.uorPerMaster; }

    // A point in master units: [x, y] or [x, y, z].
    DPoint3d rawPoint(uint32_t i) const {
        if (n(i).kind != kArr) fail(i, "expected a point [x, y] or [x, y, z]");
        // Starts at zero so that a point given as [x, y] gets z = 0.
        double c[3] = {0, 0, 0};
        uint32_t k = 0;
        for (uint32_t j = i + 1; j < n(i).end; j = n(j).end) {
            if (k == 3) fail(i, "expected a point [x, y] or [x, y, z]");
            c[k++] = num(j);
        }
        if (k < 2) fail(i, "expected a point [x, y] or [x, y, z]");
        return {c[0], c[1], c[2]};
    }
    // In design units (doubles), checked to fit int32 design coordinates.
    DPoint3d point(uint32_t i) const {
        DPoint3d p = rawPoint(i);
        // A z given in a 2-D design is dropped and not reported. The result keeps its fractions:
        // the integer formats round it later in putIntPoint(), while arcs, cones and B-spline
        // poles store the doubles.
        p = {p.x * uor(), p.y * uor(), d3() ? p.z * uor() : 0.0};
        // The converted integer is thrown away; only the answer whether it fits matters here.
        // putIntPoint() relies on this check having been made.
        int32_t t;
        if (!qhel::toDesign(p.x, t) || !qhel::toDesign(p.y, t) || !qhel::toDesign(p.z, t))
            fail(i, "coordinate does not fit in design units");
        return p;
    }
    // Scales like point(), so 2.5 master units at 1000 design units each give 2500. Negative
    // lengths pass, and callers that cannot use them test the sign themselves.
    double length(uint32_t i) const {
        double v = num(i) * uor();
        if (!std::isfinite(v) || std::fabs(v) > 2147483647.0) fail(i, "length does not fit in design units");
        return v;
    }
    // Checks the shape and the numbers only. Whether the rows are perpendicular and of unit length
    // is not tested, so the matrix is taken as the file gives it.
    RotMatrix matrix3(uint32_t i) const {
        auto rows = list(i, "rows");
        RotMatrix m{};
        if (rows.size() != 3) fail(i, "expected a 3 x 3 matrix (three rows)");
        for (int r = 0; r < 3; ++r) {
            auto c = list(rows[r], "numbers");
            if (c.size() != 3) fail(rows[r], "expected a row of three numbers");
            for (int k = 0; k < 3; ++k) m.form3d[r][k] = num(c[k]);
        }
        return m;
    }
    // "rotation" (3 x 3), or "angle" (degrees about z), or identity.
    RotMatrix rotation(uint32_t obj) const {
        RotMatrix m{};
        m.form3d[0][0] = m.form3d[1][1] = m.form3d[2][2] = 1;
        uint32_t r = get(obj, "rotation"), an = get(obj, "angle");
        if (r != kNone && an != kNone) fail(an, "give \"rotation\" or \"angle\", not both");
        if (r != kNone) return matrix3(r);
        if (an != kNone) {
            // The columns are the images of the axes. An angle of 90 makes the first column (0,
            // 1), so x turns towards y, which is counter-clockwise seen from above.
            double t = num(an) * M_PI / 180;
            m.form3d[0][0] = std::cos(t);
            m.form3d[0][1] = -std::sin(t);
            m.form3d[1][0] = std::sin(t);
            m.form3d[1][1] = std::cos(t);
        }
        return m;
    }
    // Climbs from the node to the root, collecting the steps from the inside out, then appends
    // them in reverse to root(). The fourth point of element 12 becomes "elements[12].points[3]".
    std::string path(uint32_t node) const {
        std::vector<std::string> parts;
        // Stops at node 0, whose name comes from root() and not from a key. The other two tests
        // keep an error without a usable node from indexing outside the arena.
        for (uint32_t i = node; i != 0 && i != kNone && i < a.nodes.size(); i = n(i).parent) {
            uint32_t p = n(i).parent;
            if (n(p).kind == kObj) {
                parts.push_back("." + std::string(a.key(i)));
            } else {
                // Positions in an array are not stored in the nodes, so they are counted by
                // walking over the earlier siblings. That cost arises only when an error is
                // reported.
                uint32_t idx = 0;
                for (uint32_t j = p + 1; j < i; j = n(j).end) ++idx;
                parts.push_back("[" + std::to_string(idx) + "]");
            }
        }
        std::string s = root();
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) s += *it;
        return s;
    }
    // Joins a relative name to the directory of the file that mentions it: "parts/a.obj" named in
    // "lib/x.json" becomes "lib/parts/a.obj". The error thrown here carries no node, so mesh() and
    // reference() catch it and throw it again at the node that holds the name.
    std::string resolve(const std::string &f) const {
        if (!allowFiles) throw BuildError("named files are not allowed here: \"" + f + "\"");
        if (!f.empty() && f[0] == '/') return f;
        return baseDir.empty() ? f : baseDir + "/" + f;
    }

    // ---- elements ---------------------------------------------------------

    qhb::Common common(uint32_t e) const {
        // one pass over the element's keys
        qhb::Common c;
        // Keys that do not belong to the common set are skipped, since allowKeys() judges them.
        // Attributes that are absent keep the defaults of qhb::Common. If a key is repeated, its
        // last value counts here, unlike in get().
        for (uint32_t i = e + 1; i < n(e).end; i = n(i).end) {
            std::string_view k = a.key(i);
            if (k == "level") c.level = static_cast<int32_t>(integer(i, 1, 64));
            else if (k == "colour") c.colour = static_cast<int32_t>(integer(i, 0, 255));
            else if (k == "weight") c.weight = static_cast<int32_t>(integer(i, 0, 31));
            else if (k == "style") c.style = static_cast<int32_t>(integer(i, 0, 7));
            else if (k == "class") c.cls = static_cast<int32_t>(integer(i, 0, 15));
            else if (k == "fill") c.fill = static_cast<int32_t>(integer(i, -1, 255));
            else if (k == "tag") c.tag = static_cast<int32_t>(integer(i, INT32_MIN, INT32_MAX));
            else if (k == "hole") {
                if (n(i).kind != kBool) fail(i, "expected true or false");
                c.hole = n(i).num != 0;
            }
        }
        return c;
    }

    // Puts the line style first and then the listed linkages in file order. Kinds with components
    // call this themselves before reading those and set linkDone, so that element() does not add
    // the linkages twice.
    void linkages(uint32_t e, Built &b) const {
        lineStyle(e, b);
        uint32_t l = get(e, "linkages");
        if (l == kNone) return;
        for (uint32_t k : list(l, "linkages")) {
            allowKeys(k, {"number", "data"});
            int32_t number = static_cast<int32_t>(integer(need(k, "number"), 1, 65535));
            // The data starts with two zero bytes, and the bytes from the file follow them. This
            // is why the limit below is 508 for a buffer that holds at most 506 bytes from the
            // user.
            std::vector<uint8_t> data(2, 0);
            uint32_t d = get(k, "data");
            if (d != kNone)
                for (uint32_t x : list(d, "bytes")) data.push_back(static_cast<uint8_t>(integer(x, 0, 255)));
            if (data.size() > 508) fail(k, "linkage data longer than 506 bytes");
            qhb::addLinkage(b, number, data.data(), static_cast<uint32_t>(data.size()));
        }
    }

    // A named line style: "NAME" or {"name": "NAME", "scale": s}, stored as
    // kelElement_setLineStyle stores it (linkage 32002).
    void lineStyle(uint32_t e, Built &b) const {
        uint32_t l = get(e, "lineStyle");
        if (l == kNone) return;
        std::string name;
        // 0 stands for "no scale given", so an explicit scale of 0 has the same effect as leaving
        // it out: the marker and the scale field both stay zero.
        double scale = 0;
        if (n(l).kind == kStr) {
            name = string(l);
        } else if (n(l).kind == kObj) {
            allowKeys(l, {"name", "scale"});
            name = string(need(l, "name"));
            if (get(l, "scale") != kNone) scale = num(get(l, "scale"));
            if (!std::isfinite(scale) || scale < 0) fail(l, "a line-style scale is a number of 0 or more");
        } else {
            fail(l, "expected a style name or {\"name\", \"scale\"}");
        }
        // The name must be shorter than the field, so that at least one zero byte of the cleared
        // buffer remains behind it as its terminator.
        if (name.empty() || name.size() >= KEL_LINESTYLE_NAME_MAX)
            fail(l, "a line-style name has 1 to 63 characters");
        // The layout is a 16-byte head followed by the name field. Within the head, offset 4 marks
        // that a scale is present and offset 8 holds the scale as a double.
        std::vector<uint8_t> data(16 + KEL_LINESTYLE_NAME_MAX, 0);
        if (scale != 0) {
            qhel::put32(data.data() + 4, 1);
            qhel::putF64(data.data() + 8, scale);
        }
        std::memcpy(data.data() + 16, name.data(), name.size());
        qhb::addLinkage(b, KEL_LINKAGE_LINESTYLE, data.data(), static_cast<uint32_t>(data.size()));
    }

    // Rounds a point to integers and writes it at byte `off`. The results of toDesign() are not
    // looked at because callers pass points whose range has been checked. `threeD` is separate
    // from d3() because shared cells and rasters store three coordinates in 2-D designs as well.
    void putIntPoint(Built &b, uint32_t off, const DPoint3d &p, bool threeD) const {
        int32_t x = 0, y = 0, z = 0;
        qhel::toDesign(p.x, x);
        qhel::toDesign(p.y, y);
        if (threeD) qhel::toDesign(p.z, z);
        qhel::putI32(b.b.data() + off, x);
        qhel::putI32(b.b.data() + off + 4, y);
        if (threeD) qhel::putI32(b.b.data() + off + 8, z);
    }

    // Builds the kinds that are a plain run of integer vertices. `minimum` counts the vertices
    // after a shape has been closed, which is why element() asks for 4 where a triangle is enough.
    Built vertices(uint32_t e, int32_t type, const qhb::Common &c, size_t minimum) const {
        uint32_t pn = need(e, "points");
        if (n(pn).kind != kArr) fail(pn, "expected an array of points");
        // A fixed array on the stack, so reading points needs no heap memory of its own for these
        // very common elements. It has one place more than the limit, for the closing vertex a
        // shape may get below.
        struct Points {
            DPoint3d v[KEL_MAX_VERTICES + 1];
            size_t count = 0;
            size_t size() const { return count; }
            DPoint3d &operator[](size_t i) { return v[i]; }
        } p;
        for (uint32_t i = pn + 1; i < n(pn).end; i = n(i).end) {
            if (p.count == KEL_MAX_VERTICES)
                fail(pn, "more than 101 vertices (use a complex chain or shape of several elements)");
            p.v[p.count++] = point(i);
        }
        // Closes an open shape by repeating its first vertex. A triangle of three points becomes
        // four and meets the minimum. Three points of which the last equals the first are left at
        // three and fail it. An open shape that already has the full number of vertices goes one
        // over and is refused by the second limit check.
        if (type == KEL_TYPE_SHAPE && p.count >= 3 &&
            (p.v[0].x != p.v[p.count - 1].x || p.v[0].y != p.v[p.count - 1].y || p.v[0].z != p.v[p.count - 1].z))
            p.v[p.count++] = p.v[0];
        if (p.size() < minimum) fail(pn, "needs at least " + std::to_string(minimum) + " points");
        if (p.size() > KEL_MAX_VERTICES)
            fail(pn, "more than 101 vertices (use a complex chain or shape of several elements)");
        // Bytes per vertex: three or two 32-bit integers.
        uint32_t step = d3() ? 12 : 8;
        Built b;
        // A line has its own fixed layout without a vertex count, so exactly two points must be
        // given. The other kinds store the count and then the vertices, so four 2-D vertices take
        // 32 bytes from kVertStart on.
        if (type == KEL_TYPE_LINE) {
            if (p.size() != 2) fail(pn, "a line has two points");
            b = qhb::start(type, d3() ? qhel::kLine3dEnd : qhel::kLine2dEnd, c);
            putIntPoint(b, 40, p[0], d3());
            putIntPoint(b, 40 + step, p[1], d3());
        } else {
            b = qhb::start(type, static_cast<uint32_t>(qhel::kVertStart + step * p.size()), c);
            qhel::put16(b.b.data() + qhel::kVertCount, static_cast<uint16_t>(p.size()));
            for (size_t i = 0; i < p.size(); ++i) putIntPoint(b, static_cast<uint32_t>(qhel::kVertStart + step * i), p[i], d3());
            if (type == KEL_TYPE_POINT_STRING && boolOr(e, "continuous", false)) b.b[KEL_POINT_STRING_FLAGS] |= 1;
        }
        return b;
    }

    // Reads the components by calling element() again one level deeper. The two functions recurse
    // through each other, and the depth test at the top of element() ends a chain that is too
    // long.
    void kids(uint32_t e, Built &b, int depth) {
        uint32_t k = get(e, "elements");
        if (k == kNone) return;
        for (uint32_t i : list(k, "elements")) b.kids.push_back(element(i, depth + 1));
    }

    // Collects in the cell header which of the 64 levels its contents use, as four words of 16
    // bits. Level 20 sets bit 3 of word 1, from 19 / 16 = 1 and 19 % 16 = 3. It has to run after
    // the components have been read.
    static void levelUsage(Built &cell) {
        uint16_t w[4] = {0, 0, 0, 0};
        for (const Built &k : cell.kids) {
            int lv = k.b[0] & KEL_EL_LEVEL_MASK;
            // The level field has no room for 64, so that level is stored as 0 and is turned back
            // here.
            int level = lv == 0 ? 64 : lv;
            w[(level - 1) / 16] |= static_cast<uint16_t>(1u << ((level - 1) % 16));
            // A nested cell passes on the levels of its own contents as well. Its words are
            // already filled in, because inner cells are completed before the outer one gets here.
            // The words are read byte by byte, low byte first.
            if ((k.b[1] & 0x7F) == KEL_TYPE_CELL)
                for (int i = 0; i < 4; ++i) w[i] |= static_cast<uint16_t>(k.b[qhel::kCellLevels + 2 * i] | k.b[qhel::kCellLevels + 2 * i + 1] << 8);
        }
        for (int i = 0; i < 4; ++i) qhel::put16(cell.b.data() + qhel::kCellLevels + 2 * i, w[i]);
    }

    // Multiplies the columns, so scaling happens along the element's own axes before the rotation.
    // With a turn of 90 degrees and a scale of [2, 1, 1], the point (1, 0) becomes (2, 0) and then
    // (0, 2).
    RotMatrix scaled(uint32_t e, RotMatrix m) const {
        uint32_t s = get(e, "scale");
        if (s == kNone) return m;
        double k[3];
        if (n(s).kind == kNum) {
            k[0] = k[1] = k[2] = num(s);
        } else {
            auto v = list(s, "numbers");
            if (v.size() != 3) fail(s, "expected a scale or [sx, sy, sz]");
            for (int i = 0; i < 3; ++i) k[i] = num(v[i]);
        }
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m.form3d[r][c] *= k[c];
        return m;
    }

    // Copies the characters without a terminator. Callers pass one less than the size of the field
    // as the limit, so the last byte of the field is not written.
    void nameInto(Built &b, uint32_t off, uint32_t e, size_t maxLen) const {
        uint32_t nn = need(e, "name");
        std::string s = string(nn);
        if (s.empty() || s.size() > maxLen) fail(nn, "name of 1.." + std::to_string(maxLen) + " characters");
        std::memcpy(b.b.data() + off, s.data(), s.size());
    }

    static bool r50Name(const std::string &s) {
        // The cast matters: isalnum() is undefined for negative values, and bytes of non-ASCII
        // text are negative where char is signed. An empty name passes, which cell() depends on
        // for unnamed cells.
        for (char ch : s)
            if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '$' || ch == '.' || ch == ' ')) return false;
        return true;
    }

    // Builds cells, cameras and actors, which share one header and differ in their linkages. The
    // steps are header, linkages, components, placement of the components and last the level
    // summary, which needs the finished components.
    Built cell(uint32_t e, const qhb::Common &c, int depth, const char *kind) {
        uint32_t nn = get(e, "name");
        std::string name = nn == kNone ? "" : string(nn);
        // An absent name becomes the empty string, which passes this test, so `nn` is a real node
        // whenever the error is thrown.
        if (name.size() > 6 || !r50Name(name)) fail(nn, "cell names are up to 6 of A-Z 0-9 $ . and space");
        DPoint3d o = get(e, "origin") == kNone ? DPoint3d{0, 0, 0} : point(get(e, "origin"));
        // Rotation and scale are joined into one matrix. The same matrix goes into the header and
        // moves the components below, which keeps the two in agreement.
        RotMatrix m = scaled(e, rotation(e));
        Built b = qhb::cellHeader(c, name.c_str(), o, m, d3());
        std::string k = kind;
        if (boolOr(e, "actor", false) || k == "actor") qhb::addLinkage(b, KEL_LINKAGE_ACTOR, nullptr, 0);
        if (boolOr(e, "drawWhole", false)) qhb::addLinkage(b, KEL_LINKAGE_DRAW_WHOLE, nullptr, 0);
        if (k == "camera") {
            uint8_t data[112] = {};
            // A missing lens is stored as 0, so 0 is allowed here. The cameras of views and saved
            // views, read by camera(), need an angle greater than 0.
            double lens = numOr(e, "lens", 0) * M_PI / 180;
            if (!(lens >= 0 && lens < M_PI)) fail(get(e, "lens"), "lens angle in [0, 180) degrees");
            qhel::putF64(data + 64, lens);
            qhel::putF64(data + 72, get(e, "distance") == kNone ? 0 : length(get(e, "distance")));
            qhel::putF64(data + 80, get(e, "front") == kNone ? 0 : length(get(e, "front")));
            qhel::putF64(data + 96, get(e, "size") == kNone ? 0 : length(get(e, "size")));
            // Bit 0 says that "front" was given and bit 1 that "distance" was. Without these bits
            // a stored 0 could not be told from a missing value.
            uint32_t flags = (get(e, "front") != kNone ? 1u : 0u) | (get(e, "distance") != kNone ? 2u : 0u);
            qhel::put32(data + 104, flags);
            qhb::addLinkage(b, KEL_LINKAGE_CAMERA, data, sizeof data);
        }
        linkages(e, b);
        kids(e, b, depth);
        // components are written in the cell's own axes and placed by it
        Transform t{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) t.form3d[i][j] = m.form3d[i][j];
        t.form3d[0][3] = o.x;
        t.form3d[1][3] = o.y;
        t.form3d[2][3] = o.z;
        try {
            // Components have kept the cell's own coordinates up to here. With an origin of (10,
            // 0) and no rotation, a component's point (1, 2) ends up at (11, 2). A nested cell has
            // already placed its own contents, so the transforms build up from the inside
            // outwards.
            for (Built &k : b.kids) qhb::transformTree(k, t);
        } catch (const BuildError &x) {
            // Thrown again at this cell, because an error raised while moving finished bytes has
            // no position in the JSON.
            fail(e, x.what());
        }
        levelUsage(b);
        return b;
    }

    // Converts the object at node `e`, with its components, into element bytes. Depth 0 is an item
    // of "elements". Each branch first checks the allowed keys, then builds its bytes; linkages,
    // patterns and the size limit are handled together at the end. The result is not yet finished:
    // complete() runs qhb::finish() on the whole tree.
    Built element(uint32_t e, int depth) {
        if (depth > KEL_MAX_NESTING) fail(e, "complex elements nested deeper than 16");
        if (n(e).kind != kObj) fail(e, "an element is an object");
        uint32_t kn = need(e, "kind");
        if (n(kn).kind != kStr) fail(kn, "expected a string");
        std::string_view kind = a.str(kn);
        qhb::Common c = common(e);
        // Static, so the list and the array behind it exist once and are not rebuilt for each of
        // what may be millions of elements.
        static const std::initializer_list<std::string_view> kCommon = {
            "kind", "level", "colour", "weight", "style", "class", "tag", "linkages", "lineStyle", "fill", "hole",
            "pattern"};
        Built b;
        // Becomes true in the branches that have already called linkages(), since calling it again
        // would store the linkages twice.
        bool linkDone = false;
        if (kind == "line" || kind == "lineString" || kind == "shape" || kind == "curve" || kind == "pointString") {
            allowKeys(e, kCommon, {"points", "continuous"});
            int32_t t = kind == "line" ? KEL_TYPE_LINE : kind == "lineString" ? KEL_TYPE_LINE_STRING
                        : kind == "shape" ? KEL_TYPE_SHAPE : kind == "curve" ? KEL_TYPE_CURVE : KEL_TYPE_POINT_STRING;
            b = vertices(e, t, c, t == KEL_TYPE_SHAPE ? 4 : t == KEL_TYPE_POINT_STRING ? 1 : 2);
        } else if (kind == "complexChain" || kind == "complexShape") {
            allowKeys(e, kCommon, {"elements"});
            b = qhb::start(kind == "complexChain" ? KEL_TYPE_COMPLEX_CHAIN : KEL_TYPE_COMPLEX_SHAPE, qhel::kComplexEnd, c);
            linkages(e, b);
            linkDone = true;
            kids(e, b, depth);
        } else if (kind == "arc" || kind == "ellipse") {
            allowKeys(e, kCommon, {"centre", "primary", "secondary", "start", "sweep", "rotation", "angle"});
            b = qhb::start(kind == "arc" ? KEL_TYPE_ARC : KEL_TYPE_ELLIPSE, qhel::kArcEnd, c);
            double pr = length(need(e, "primary"));
            // With "secondary" left out, both axes are equal and the curve is a circle or part of
            // one.
            double se = get(e, "secondary") == kNone ? pr : length(get(e, "secondary"));
            if (!(pr >= 0 && se >= 0)) fail(e, "axes must not be negative");
            // An ellipse is always the full turn from 0. The keys "start" and "sweep" are accepted
            // for it but have no effect.
            double st = kind == "arc" ? numOr(e, "start", 0) * M_PI / 180 : 0;
            double sw = kind == "arc" ? numOr(e, "sweep", 360) * M_PI / 180 : 2 * M_PI;
            qhel::putF64(b.b.data() + qhel::kArcStart, st);
            qhel::putF64(b.b.data() + qhel::kArcSweep, sw);
            qhel::putF64(b.b.data() + qhel::kArcPrimary, pr);
            qhel::putF64(b.b.data() + qhel::kArcSecondary, se);
            RotMatrix r = rotation(e);
            for (int i = 0; i < 9; ++i) qhel::putF64(b.b.data() + qhel::kArcRot + 8 * i, r.form3d[i / 3][i % 3]);
            DPoint3d ce = point(need(e, "centre"));
            qhel::putF64(b.b.data() + qhel::kArcCentre, ce.x);
            qhel::putF64(b.b.data() + qhel::kArcCentre + 8, ce.y);
            qhel::putF64(b.b.data() + qhel::kArcCentre + 16, ce.z);
        } else if (kind == "text") {
            allowKeys(e, kCommon, {"origin", "text", "height", "width", "font", "justification", "angle", "rotation"});
            std::string s = string(need(e, "text"));
            if (s.size() > KEL_TEXT_MAX) fail(get(e, "text"), "text longer than 255 characters");
            uint32_t at = d3() ? qhel::kText3dCount : qhel::kText2dCount;
            // The length is rounded up to an even number of bytes because elements are measured in
            // 16-bit words. Five characters thus take up six bytes after the two bytes at the
            // count.
            b = qhb::start(KEL_TYPE_TEXT, static_cast<uint32_t>((at + 2 + s.size() + 1) & ~1u), c);
            b.b[40] = static_cast<uint8_t>(intOr(e, "font", 0, 255, 0));
            b.b[41] = static_cast<uint8_t>(intOr(e, "justification", 0, 255, 0));
            double h = length(need(e, "height"));
            double w = get(e, "width") == kNone ? h : length(get(e, "width"));
            int32_t hi, wi;
            if (!qhel::toDesign(h, hi) || !qhel::toDesign(w, wi)) fail(e, "text size does not fit");
            qhel::putI32(b.b.data() + 44, wi);
            qhel::putI32(b.b.data() + 48, hi);
            DPoint3d o = point(need(e, "origin"));
            if (d3()) {
                // store through a transform of an identity text: one quaternion code path
                putIntPoint(b, 68, {0, 0, 0}, true);
                qhel::putI32(b.b.data() + 52, 2147483647);
            } else {
                putIntPoint(b, 56, {0, 0, 0}, false);
            }
            b.b[at] = static_cast<uint8_t>(s.size());
            std::memcpy(b.b.data() + at + 2, s.data(), s.size());
            // rotation and origin: a transform of the unrotated text at 0
            RotMatrix r = rotation(e);
            Transform t{};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) t.form3d[i][j] = r.form3d[i][j];
            t.form3d[0][3] = o.x;
            t.form3d[1][3] = o.y;
            t.form3d[2][3] = o.z;
            // Wraps the buffer without copying it, so kelElmdscr_transformOne() changes b.b
            // itself. The buffer must not be resized while `tmp` is in use.
            ElementDescr tmp{};
            tmp.el = b.b.data();
            tmp.capacity = static_cast<uint32_t>(b.b.size());
            // Elements normally get their final form later, but the transform below already needs
            // a valid length here. It is counted in 16-bit words without the first four bytes, so
            // 100 bytes give 48.
            qhel::put16(b.b.data() + 2, static_cast<uint16_t>((b.b.size() - 4) / 2));
            if (kelElmdscr_transformOne(&tmp, &t) != 0) fail(e, "text placement does not fit in design units");
        } else if (kind == "cone") {
            allowKeys(e, kCommon, {"centres", "radii", "open", "rotation"});
            auto cs = list(need(e, "centres"), "points");
            auto rs = list(need(e, "radii"), "numbers");
            if (cs.size() != 2 || rs.size() != 2) fail(e, "a cone has two centres and two radii");
            DPoint3d c0 = point(cs[0]), c1 = point(cs[1]);
            double r0 = length(rs[0]), r1 = length(rs[1]);
            if (r0 < 0 || r1 < 0) fail(e, "radii must not be negative");
            RotMatrix R;
            // With an explicit rotation the centres may coincide. Without one, the axis is taken
            // from the two centres, and they must differ.
            if (get(e, "rotation") != kNone) {
                R = matrix3(get(e, "rotation"));
            } else {
                DPoint3d z{c1.x - c0.x, c1.y - c0.y, c1.z - c0.z};
                double l = std::sqrt(z.x * z.x + z.y * z.y + z.z * z.z);
                if (!(l > 0)) fail(e, "cone centres coincide");
                z = {z.x / l, z.y / l, z.z / l};
                // The helper direction must not be nearly parallel to the axis, or the cross
                // product below would be close to zero. Within about 26 degrees of z, where the z
                // part exceeds 0.9, x is used in its place.
                DPoint3d up = std::fabs(z.z) > 0.9 ? DPoint3d{1, 0, 0} : DPoint3d{0, 0, 1};
                // Builds a right-handed frame, x = up × z and then y = z × x, and stores the three
                // as columns. For an axis straight up, the helper is (1, 0, 0), which gives x =
                // (0, -1, 0) and y = (1, 0, 0).
                DPoint3d x{up.y * z.z - up.z * z.y, up.z * z.x - up.x * z.z, up.x * z.y - up.y * z.x};
                double lx = std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z);
                x = {x.x / lx, x.y / lx, x.z / lx};
                DPoint3d y{z.y * x.z - z.z * x.y, z.z * x.x - z.x * x.z, z.x * x.y - z.y * x.x};
                DPoint3d cols[3] = {x, y, z};
                for (int k = 0; k < 3; ++k) {
                    R.form3d[0][k] = cols[k].x;
                    R.form3d[1][k] = cols[k].y;
                    R.form3d[2][k] = cols[k].z;
                }
            }
            b = qhb::start(KEL_TYPE_CONE, qhel::kConeEnd, c);
            for (int i = 0; i < 9; ++i) qhel::putF64(b.b.data() + qhel::kConeRot + 8 * i, R.form3d[i / 3][i % 3]);
            const DPoint3d *cc[2] = {&c0, &c1};
            uint32_t co[2] = {qhel::kConeC0, qhel::kConeC1};
            for (int k = 0; k < 2; ++k) {
                qhel::putF64(b.b.data() + co[k], cc[k]->x);
                qhel::putF64(b.b.data() + co[k] + 8, cc[k]->y);
                qhel::putF64(b.b.data() + co[k] + 16, cc[k]->z);
            }
            qhel::putF64(b.b.data() + qhel::kConeR0, r0);
            qhel::putF64(b.b.data() + qhel::kConeR1, r1);
            if (boolOr(e, "open", false)) b.b[KEL_CONE_FLAGS] |= 0x80;
        } else if (kind == "surface" || kind == "solid") {
            allowKeys(e, kCommon, {"revolution", "projection", "elements"});
            b = qhb::start(kind == "surface" ? KEL_TYPE_SURFACE : KEL_TYPE_SOLID, qhel::kSurfEnd, c);
            uint32_t rv = get(e, "revolution"), pj = get(e, "projection");
            // The two tests are equal when both keys are missing and also when both are present,
            // so exactly one of them must be given.
            if ((rv == kNone) == (pj == kNone)) fail(e, "give \"revolution\" or \"projection\"");
            if (rv != kNone) {
                allowKeys(rv, {"origin", "axis", "sweep"});
                b.b[qhel::kSurfKind] = 1;
                DPoint3d o = point(need(rv, "origin")), ax = rawPoint(need(rv, "axis"));
                double l = std::sqrt(ax.x * ax.x + ax.y * ax.y + ax.z * ax.z);
                if (!(l > 0)) fail(get(rv, "axis"), "zero axis");
                // Only the direction of the axis counts, so it is reduced to unit length and not
                // scaled to design units.
                ax = {ax.x / l, ax.y / l, ax.z / l};
                double sw = numOr(rv, "sweep", 360) * M_PI / 180;
                for (int k = 0; k < 3; ++k) {
                    // Treats x, y and z of a DPoint3d as an array of three. This depends on the
                    // struct holding them as adjacent doubles in that order.
                    qhel::putF64(b.b.data() + qhel::kSurfAxis + 8 * k, (&o.x)[k]);
                    qhel::putF64(b.b.data() + qhel::kSurfDir + 8 * k, (&ax.x)[k]);
                }
                qhel::putF64(b.b.data() + qhel::kSurfSweep, sw);
            } else {
                allowKeys(pj, {"direction"});
                DPoint3d d = rawPoint(need(pj, "direction"));
                // Here the length has a meaning, so the vector is scaled to design units and not
                // normalised as the axis of a revolution is.
                d = {d.x * uor(), d.y * uor(), d.z * uor()};
                for (int k = 0; k < 3; ++k) qhel::putF64(b.b.data() + qhel::kSurfDir + 8 * k, (&d.x)[k]);
            }
            linkages(e, b);
            linkDone = true;
            kids(e, b, depth);
            if (b.kids.empty()) fail(e, "a surface needs its boundary elements");
        } else if (kind == "bsplineCurve" || kind == "bsplineSurface") {
            bool surf = kind == "bsplineSurface";
            allowKeys(e, kCommon, {"order", "poles", "weights", "knots", "knotsU", "knotsV", "polesU", "polesV", "closed",
                                   "closedU", "closedV", "region"});
            // The starting values for V let the formulas below serve curves too: with pv = 1, the
            // pole count is simply pu.
            int32_t ou, ov = 0, pu, pv = 1;
            auto poles = list(need(e, "poles"), "points");
            if (surf) {
                auto o = list(need(e, "order"), "orders");
                if (o.size() != 2) fail(get(e, "order"), "expected [orderU, orderV]");
                ou = static_cast<int32_t>(integer(o[0], 2, 26));
                ov = static_cast<int32_t>(integer(o[1], 2, 26));
                pu = static_cast<int32_t>(integer(need(e, "polesU"), ou, 65535));
                pv = static_cast<int32_t>(integer(need(e, "polesV"), ov, 65535));
            } else {
                ou = static_cast<int32_t>(integer(need(e, "order"), 2, 26));
                pu = static_cast<int32_t>(poles.size());
                if (pu < ou) fail(get(e, "poles"), "fewer poles than the order");
            }
            // Computed in 64 bits, because 65535 × 65535 does not fit in a signed 32-bit integer.
            uint64_t np = uint64_t(pu) * pv;
            if (poles.size() != np) fail(get(e, "poles"), "expected " + std::to_string(np) + " poles");
            uint32_t wn = get(e, "weights");
            bool rational = wn != kNone;
            // Each pole takes 24 bytes, each weight 8 and each knot 8, with order + poles knots
            // per direction. A curve of order 4 with 7 poles and no weights needs 168 + 88 = 256
            // bytes after its head. The writes through `at` below must add up to exactly this sum.
            uint64_t bytes = (surf ? qhel::kBssData : qhel::kBsData) + 24 * np + (rational ? 8 * np : 0) +
                             8ull * (pu + ou) + (surf ? 8ull * (pv + ov) : 0);
            // Tested before the buffer is made. It also keeps the pole count of a curve small
            // enough for its 16-bit field, since that count comes from the list and has no limit
            // of its own.
            if (bytes > KEL_ELEMENT_MAX_BYTES) fail(get(e, "poles"), "too many poles for one element");
            b = qhb::start(surf ? KEL_TYPE_BSPLINE_SURFACE : KEL_TYPE_BSPLINE_CURVE, static_cast<uint32_t>(bytes), c);
            uint8_t *p = b.b.data();
            p[qhel::kBsOrder] = static_cast<uint8_t>(ou);
            // Bit 0 is closed (in U for a surface), bit 1 rational, bit 2 closed in V, and 0x80
            // region.
            uint8_t flags = (rational ? 2 : 0) | (boolOr(e, surf ? "closedU" : "closed", false) ? 1 : 0) |
                            (surf && boolOr(e, "closedV", false) ? 4 : 0) | (boolOr(e, "region", false) ? 0x80 : 0);
            p[KEL_BSPLINE_FLAGS] = flags;
            uint32_t at;
            if (surf) {
                p[qhel::kBssOrderV] = static_cast<uint8_t>(ov);
                qhel::put16(p + qhel::kBssPolesU, static_cast<uint16_t>(pu));
                qhel::put16(p + qhel::kBssPolesV, static_cast<uint16_t>(pv));
                at = qhel::kBssData;
            } else {
                qhel::put16(p + qhel::kBsPoles, static_cast<uint16_t>(pu));
                at = qhel::kBsData;
            }
            // Starts as all ones, so the loop over the poles can multiply by a weight whether or
            // not the curve is rational.
            std::vector<double> w(np, 1.0);
            if (rational) {
                auto ws = list(wn, "weights");
                if (ws.size() != np) fail(wn, "expected one weight per pole");
                for (size_t i = 0; i < np; ++i) {
                    w[i] = num(ws[i]);
                    if (!(w[i] > 0)) fail(ws[i], "weights must be positive");
                }
            }
            for (size_t i = 0; i < np; ++i) {
                DPoint3d q = point(poles[i]);
                // rational poles are stored weighted
                qhel::putF64(p + at, q.x * w[i]);
                qhel::putF64(p + at + 8, q.y * w[i]);
                qhel::putF64(p + at + 16, q.z * w[i]);
                at += 24;
            }
            // The weights follow as a block after the last pole. A reader needs them to divide the
            // weighted poles again, which is also why zero and negative weights are refused above.
            if (rational)
                for (size_t i = 0; i < np; ++i, at += 8) qhel::putF64(p + at, w[i]);
            // Writes one knot vector at the running position `at`, so the order of the calls, U
            // before V, decides the layout.
            auto knots = [&](const char *key, int32_t order, int32_t count) {
                uint32_t kn = get(e, key);
                std::vector<double> k(static_cast<size_t>(count + order));
                if (kn == kNone) {
                    // clamped and uniform over [0, 1]
                    int32_t inner = count - order;
                    // An example with order 4 and 7 poles: 0 0 0 0, then 0.25 0.5 0.75, then 1 1 1
                    // 1. The earlier checks ensure at least as many poles as the order, so `inner`
                    // is not negative and the division is by at least 1.
                    for (int32_t i = 0; i < count + order; ++i)
                        k[static_cast<size_t>(i)] = i < order ? 0.0 : i >= count ? 1.0 : double(i - order + 1) / (inner + 1);
                } else {
                    auto ks = list(kn, "knots");
                    if (ks.size() != k.size()) fail(kn, "expected poles + order knots");
                    for (size_t i = 0; i < k.size(); ++i) {
                        k[i] = num(ks[i]);
                        // Equal neighbours are allowed, as repeated knots are normal in a
                        // B-spline.
                        if (i && k[i] < k[i - 1]) fail(ks[i], "knots must not decrease");
                    }
                }
                for (double v : k) {
                    qhel::putF64(p + at, v);
                    at += 8;
                }
            };
            knots(surf ? "knotsU" : "knots", ou, pu);
            if (surf) knots("knotsV", ov, pv);
        } else if (kind == "cell" || kind == "camera" || kind == "actor") {
            allowKeys(e, kCommon, {"name", "origin", "rotation", "angle", "scale", "elements", "actor", "drawWhole", "lens",
                                   "distance", "front", "size"});
            b = cell(e, c, depth, std::string(kind).c_str());
            linkDone = true;
        } else if (kind == "sharedCellDefinition") {
            allowKeys(e, kCommon, {"name", "elements"});
            b = qhb::start(KEL_TYPE_SHARED_CELL_DEF, qhel::kSharedDefEnd, c);
            nameInto(b, qhel::kSharedName, e, KEL_SHAREDNAME_MAX - 1);
            linkages(e, b);
            linkDone = true;
            // In contrast to cell(), the components stay in their own coordinates. The matrix and
            // origin that place them are stored in the "sharedCell" elements that use the
            // definition.
            kids(e, b, depth);
        } else if (kind == "sharedCell") {
            allowKeys(e, kCommon, {"name", "origin", "rotation", "angle", "scale", "actor", "compression"});
            b = qhb::start(KEL_TYPE_SHARED_CELL, qhel::kSharedEnd, c);
            nameInto(b, qhel::kSharedName, e, KEL_SHAREDNAME_MAX - 1);
            RotMatrix m = scaled(e, rotation(e));
            for (int i = 0; i < 9; ++i) qhel::putF64(b.b.data() + qhel::kSharedMatrix + 8 * i, m.form3d[i / 3][i % 3]);
            DPoint3d o = get(e, "origin") == kNone ? DPoint3d{0, 0, 0} : point(get(e, "origin"));
            // The origin takes three integers in 2-D designs too, with a z of 0, since point()
            // clears it there.
            putIntPoint(b, qhel::kSharedOrigin, o, true);
            if (boolOr(e, "actor", false)) qhb::addLinkage(b, KEL_LINKAGE_ACTOR, nullptr, 0);
            if (boolOr(e, "compression", false)) qhb::addLinkage(b, KEL_LINKAGE_COMPRESSION, nullptr, 0);
        } else if (kind == "mesh") {
            allowKeys(e, kCommon, {"name", "obj", "vertices", "faces", "normals", "uv"});
            b = mesh(e, c);
        } else if (kind == "raster" && get(e, "image") != kNone) {
            allowKeys(e, kCommon, {"image", "origin", "pixelSize", "designColours", "transparent"});
            b = rasterImage(e, c);
        } else if (kind == "raster") {
            allowKeys(e, kCommon, {"header", "components"});
            b = raster(e, c);
        } else if (kind == "savedView") {
            allowKeys(e, kCommon, {"name", "origin", "extent", "rotation", "flags", "camera"});
            b = savedView(e, c);
        } else {
            fail(get(e, "kind"), "unknown element kind \"" + std::string(kind) + "\"");
        }
        if (!linkDone) linkages(e, b);
        uint32_t pat = get(e, "pattern");
        if (pat != kNone)
            for (uint32_t i : list(pat, "elements")) {
                Built pe = element(i, depth + 1);
                if (!pe.kids.empty()) fail(i, "pattern elements are simple elements");
                // Finished here, one by one, because only the bytes are kept in b.pattern. The
                // structure around them is gone by the time the outer element is finished.
                qhb::finish(pe, depth + 1);
                b.pattern.push_back(pe.b);
            }
        // Checked last so that the linkages count too. Components are separate elements and were
        // tested in their own call.
        if (b.b.size() > KEL_ELEMENT_MAX_BYTES) fail(e, "element longer than 131074 bytes");
        return b;
    }

    // Serves both the "savedView" element and the "savedViews" header key. The class is fixed to
    // that of saved views, whatever the object says under "class".
    Built savedView(uint32_t e, const qhb::Common &c0) const {
        qhb::Common c = c0;
        c.cls = KEL_CLASS_SAVED_VIEW;
        Built b = qhb::start(KEL_TYPE_SAVED_VIEW, qhel::kSvEnd, c);
        uint8_t *p = b.b.data();
        qhel::put16(p + KEL_EL_ATTRINDEX, (qhel::kSvFixedEnd - 36) / 2);
        std::string name = string(need(e, "name"));
        if (name.empty() || name.size() > 31) fail(get(e, "name"), "saved view names are 1..31 characters");
        uint16_t r50[2];
        std::string up = name;
        // Radix-50 has no lower-case letters, so the short name is made from an upper-case copy.
        // It covers six characters in two words, while the full name is stored as written further
        // on.
        for (char &ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        kelCnv_fromAsciiToR50(6, up.c_str(), r50);
        qhel::put16(p + qhel::kSvR50, r50[0]);
        qhel::put16(p + qhel::kSvR50 + 2, r50[1]);
        std::memcpy(p + qhel::kSvName, name.data(), name.size());
        DPoint3d o = point(need(e, "origin"));
        DPoint3d ex = rawPoint(need(e, "extent"));
        ex = {ex.x * uor(), ex.y * uor(), ex.z * uor()};
        // A depth of zero is allowed, which suits 2-D views given as [width, height], because
        // rawPoint() fills in 0 for z.
        if (!(ex.x > 0 && ex.y > 0 && ex.z >= 0)) fail(get(e, "extent"), "extent must be positive");
        RotMatrix r = viewRotation(e);
        for (int k = 0; k < 3; ++k) {
            qhel::putF64(p + qhel::kSvOrigin + 8 * k, (&o.x)[k]);
            qhel::putF64(p + qhel::kSvExtent + 8 * k, (&ex.x)[k]);
        }
        for (int i = 0; i < 9; ++i) qhel::putF64(p + qhel::kSvRot + 8 * i, r.form3d[i / 3][i % 3]);
        // Records which optional parts were given, bit 0 for flags and bit 1 for the camera, so
        // zeros in these fields can be told from missing values.
        uint16_t has = 0;
        if (get(e, "flags") != kNone) {
            qhel::put32(p + qhel::kSvFlags, static_cast<uint32_t>(integer(get(e, "flags"), 0, 0xFFFFFFFFll)));
            has |= 1;
        }
        uint32_t cam = get(e, "camera");
        if (cam != kNone) {
            CameraInfo ci = camera(cam, o, ex, r);
            qhel::putF64(p + qhel::kSvCamera, ci.lensAngle);
            qhel::putF64(p + qhel::kSvCamera + 8, ci.focalLength);
            qhel::putF64(p + qhel::kSvCamera + 16, ci.eye.x);
            qhel::putF64(p + qhel::kSvCamera + 24, ci.eye.y);
            qhel::putF64(p + qhel::kSvCamera + 32, ci.eye.z);
            has |= 2;
        }
        qhel::put16(p + qhel::kSvHas, has);
        return b;
    }

    // {"lens": degrees, "focal": master units}: the eye at o + R^T (dx/2, dy/2, dz + f).
    CameraInfo camera(uint32_t cam, const DPoint3d &o, const DPoint3d &ex, const RotMatrix &r) const {
        allowKeys(cam, {"lens", "focal"});
        CameraInfo ci{};
        ci.lensAngle = num(need(cam, "lens")) * M_PI / 180;
        if (!(ci.lensAngle > 0 && ci.lensAngle < M_PI)) fail(get(cam, "lens"), "lens angle in (0, 180) degrees");
        if (get(cam, "focal") != kNone) {
            ci.focalLength = length(get(cam, "focal"));
            if (!(ci.focalLength > 0)) fail(get(cam, "focal"), "focal length must be positive");
        } else {
            // Picks the distance at which the larger side of the view just fills the lens angle. A
            // side of 1000 with a lens of 90 degrees gives 1000 / (2 × tan 45°) = 500.
            ci.focalLength = std::max(ex.x, ex.y) / (2 * std::tan(ci.lensAngle / 2));
        }
        // The eye in view axes: above the middle of the view and the focal length in front of its
        // near face. The next statement turns it into design axes with the transposed matrix,
        // because the rows of `r` are the view axes.
        DPoint3d v{ex.x / 2, ex.y / 2, ex.z + ci.focalLength};
        ci.eye = {o.x + r.form3d[0][0] * v.x + r.form3d[1][0] * v.y + r.form3d[2][0] * v.z,
                  o.y + r.form3d[0][1] * v.x + r.form3d[1][1] * v.y + r.form3d[2][1] * v.z,
                  o.z + r.form3d[0][2] * v.x + r.form3d[1][2] * v.y + r.form3d[2][2] * v.z};
        return ci;
    }

    // Returns a matrix whose rows are the view's right, up and towards-the-viewer directions in
    // design coordinates. "front" has (0, -1, 0) as its last row, so it looks along positive y.
    RotMatrix viewRotation(uint32_t e) const {
        uint32_t r = get(e, "rotation");
        RotMatrix m{};
        m.form3d[0][0] = m.form3d[1][1] = m.form3d[2][2] = 1;
        if (r == kNone) return m;
        if (n(r).kind == kStr) {
            std::string s = string(r);
            auto set = [&](DPoint3d x, DPoint3d y, DPoint3d z) {
                DPoint3d rows[3] = {x, y, z};
                for (int i = 0; i < 3; ++i) {
                    m.form3d[i][0] = rows[i].x;
                    m.form3d[i][1] = rows[i].y;
                    m.form3d[i][2] = rows[i].z;
                }
            };
            // Factors that bring the iso rows to unit length: (1, 1, 0), (-1, 1, 2) and (1, -1, 1)
            // have lengths √2, √6 and √3.
            double s2 = std::sqrt(0.5), s3 = std::sqrt(1.0 / 3), s6 = std::sqrt(1.0 / 6);
            // Nothing to do, as the identity set above is already the top view.
            if (s == "top") {
            } else if (s == "front") {
                set({1, 0, 0}, {0, 0, 1}, {0, -1, 0});
            } else if (s == "right") {
                set({0, 1, 0}, {0, 0, 1}, {1, 0, 0});
            } else if (s == "iso") {
                set({s2, s2, 0}, {-s6, s6, 2 * s6}, {s3, -s3, s3});
            } else {
                fail(r, "rotation is a 3 x 3 matrix or top, front, right, iso");
            }
            return m;
        }
        return matrix3(r);
    }

    // Gathers a mesh from an OBJ file or from inline lists and leaves it to qhb::meshCell() to
    // make the cell. The corner arrays cv, ct and cn run in parallel: vertex, texture and normal
    // index of the same corner, with -1 for none.
    Built mesh(uint32_t e, const qhb::Common &c) {
        qhb::Mesh m;
        uint32_t objN = get(e, "obj");
        std::string nm = get(e, "name") == kNone ? "MESH" : string(get(e, "name"));
        if (nm.size() > 6 || !r50Name(nm)) fail(get(e, "name"), "cell names are up to 6 of A-Z 0-9 $ . and space");
        if (objN != kNone) {
            if (get(e, "vertices") != kNone || get(e, "faces") != kNone) fail(e, "give \"obj\" or inline vertices, not both");
            std::string f;
            try {
                f = resolve(string(objN));
            } catch (const BuildError &x) {
                fail(objN, x.what());
            }
            std::string text;
            if (!qhobj::readFile(f.c_str(), text)) fail(objN, "cannot read " + f + ": " + std::strerror(errno));
            // Gives the colour of the first assignment of the material with this name, or -1. It
            // sees only the materials read so far, so "materials" must come before "elements" for
            // the names in an OBJ file to find their colours.
            auto lookup = [this](const std::string &name) -> int32_t {
                for (const auto &me : store.materials)
                    if (name == me.info.name && !me.assign.empty()) return me.assign[0].second;
                return -1;
            };
            qhobj::parse(text.data(), text.size(), f.c_str(), uor(), m, c.colour, lookup, nullptr);
        } else {
            for (uint32_t i : list(need(e, "vertices"), "points")) {
                if (m.v.size() >= qhb::kMaxMeshItems) fail(i, "too many vertices");
                m.v.push_back(point(i));
            }
            if (get(e, "normals") != kNone)
                for (uint32_t i : list(get(e, "normals"), "vectors")) m.vn.push_back(rawPoint(i));
            if (get(e, "uv") != kNone)
                for (uint32_t i : list(get(e, "uv"), "pairs")) {
                    auto v = list(i, "numbers");
                    if (v.size() != 2) fail(i, "expected [u, v]");
                    m.vt.push_back({num(v[0]), num(v[1])});
                }
            for (uint32_t f : list(need(e, "faces"), "faces")) {
                // Appends one list of zero-based indexes, checked against the items that exist.
                // With none at all, the upper limit is -1 and so every index is refused. `want` of
                // 0 accepts any number, otherwise the list must match the number of corners of the
                // face.
                auto idx = [&](uint32_t arr, size_t count, std::vector<int32_t> &out, size_t want) {
                    auto v = list(arr, "indices");
                    if (want && v.size() != want) fail(arr, "one index per face vertex");
                    for (uint32_t k : v) out.push_back(static_cast<int32_t>(integer(k, 0, int64_t(count) - 1)));
                    return v.size();
                };
                size_t before = m.cv.size();
                if (n(f).kind == kArr) {
                    size_t k = idx(f, m.v.size(), m.cv, 0);
                    // A plain array of vertex indexes has no texture or normal data. Filling with
                    // -1 keeps the three arrays the same length.
                    m.ct.insert(m.ct.end(), k, -1);
                    m.cn.insert(m.cn.end(), k, -1);
                } else {
                    allowKeys(f, {"v", "n", "t"});
                    size_t k = idx(need(f, "v"), m.v.size(), m.cv, 0);
                    if (get(f, "t") != kNone) idx(get(f, "t"), m.vt.size(), m.ct, k);
                    else m.ct.insert(m.ct.end(), k, -1);
                    if (get(f, "n") != kNone) idx(get(f, "n"), m.vn.size(), m.cn, k);
                    else m.cn.insert(m.cn.end(), k, -1);
                }
                // Measured as growth since `before`, because cv holds the corners of the earlier
                // faces as well.
                if (m.cv.size() - before < 3) fail(f, "a face needs at least three vertices");
                if (m.cv.size() > qhb::kMaxMeshItems) fail(f, "too many face corners");
                m.addFace(-1, false);
            }
        }
        return qhb::meshCell(m, c, nm.c_str());
    }

    // The image form: the raster library builds the element from the file.
    Built rasterImage(uint32_t e, const qhb::Common &c) {
        const std::string f = resolve(string(need(e, "image")));
        const DPoint3d o = point(need(e, "origin"));
        const double ps = length(need(e, "pixelSize"));
        if (!(ps > 0)) fail(get(e, "pixelSize"), "pixel size must be positive");
        Built b;
        std::string err;
        // Uses the colour table as staged in this load and not the one on display, so the result
        // does not depend on the design that was open before.
        if (!qhdisp::rasterFromImage(f, o, ps, c.level, boolOr(e, "designColours", false),
                                     boolOr(e, "transparent", false), colourTable, b, err))
            fail(get(e, "image"), err);
        return b;
    }

    Built raster(uint32_t e, const qhb::Common &c) const {
        uint32_t h = need(e, "header");
        allowKeys(h, {"format", "orientation", "transparent", "swap", "firstColour", "secondColour", "width", "height",
                      "origin", "extent", "pixelSize", "mirror"});
        Built b = qhb::start(KEL_TYPE_RASTER_HEADER, qhel::kRasEnd, c);
        uint8_t *p = b.b.data();
        int32_t fmt = static_cast<int32_t>(integer(need(h, "format"), 0, 31));
        if (fmt != 1 && fmt != 2 && fmt != 9 && fmt != 24) fail(get(h, "format"), "raster formats are 1, 2, 9 and 24");
        // The orientation takes bits 0 to 2 and the format the bits from 3 on, with the two
        // options above them. Format 2 with the default orientation 4 gives 4 + 2 × 8 = 20.
        uint16_t fw = static_cast<uint16_t>(intOr(h, "orientation", 0, 7, 4) | fmt << 3 |
                                            (boolOr(h, "transparent", false) ? 0x200 : 0) |
                                            (boolOr(h, "swap", false) ? 0x400 : 0));
        qhel::put16(p + qhel::kRasFormat, fw);
        p[qhel::kRasFirst] = static_cast<uint8_t>(intOr(h, "firstColour", 0, 255, 0));
        p[qhel::kRasSecond] = static_cast<uint8_t>(intOr(h, "secondColour", 0, 255, 0));
        int32_t w = static_cast<int32_t>(integer(need(h, "width"), 1, 65535));
        int32_t hh = static_cast<int32_t>(integer(need(h, "height"), 1, 65535));
        qhel::putI32(p + qhel::kRasWidth, w);
        qhel::putI32(p + qhel::kRasHeight, hh);
        qhel::put16(p + qhel::kRasFlags, boolOr(h, "mirror", false) ? 1 : 0);
        DPoint3d o = point(need(h, "origin"));
        double ps = length(need(h, "pixelSize"));
        if (!(ps > 0)) fail(get(h, "pixelSize"), "pixel size must be positive");
        double ex = w * ps, ey = hh * ps;
        int32_t exi, eyi;
        // Tests both the size and the far corner, since each may fit while the other does not. The
        // later calls overwrite exi and eyi with corner coordinates, so the size has to be
        // converted again below.
        if (!qhel::toDesign(ex, exi) || !qhel::toDesign(ey, eyi) || !qhel::toDesign(o.x + ex, exi) ||
            !qhel::toDesign(o.y - ey, eyi))
            fail(h, "raster extent does not fit in design units");
        putIntPoint(b, qhel::kRasOrigin, o, true);
        qhel::toDesign(ex, exi);
        qhel::toDesign(ey, eyi);
        qhel::putI32(p + qhel::kRasExtent, exi);
        qhel::putI32(p + qhel::kRasExtent + 4, eyi);
        qhel::putF64(p + qhel::kRasPixel, ps);
        // Goes round from the origin, the upper left corner: right, then down, then back to the
        // left. Rows run towards smaller y.
        DPoint3d corners[4] = {o, {o.x + ex, o.y, o.z}, {o.x + ex, o.y - ey, o.z}, {o.x, o.y - ey, o.z}};
        for (int k = 0; k < 4; ++k) putIntPoint(b, qhel::kRasOutline + 12 * k, corners[k], true);
        uint32_t cs = get(e, "components");
        if (cs != kNone)
            for (uint32_t ci : list(cs, "components")) {
                allowKeys(ci, {"column", "row", "pixels", "data"});
                auto data = list(need(ci, "data"), "bytes");
                // Keeps the byte count within its 16-bit field, with room to spare for the
                // component's own head.
                if (data.size() > 65535 - 64) fail(ci, "component data too long");
                qhb::Common cc = c;
                // Components take over the header's attributes except for the tag, which stays
                // with the header alone.
                cc.tag = 0;
                Built k = qhb::start(KEL_TYPE_RASTER_COMPONENT, static_cast<uint32_t>((qhel::kRcData + data.size() + 1) & ~size_t(1)), cc);
                qhel::put16(k.b.data() + qhel::kRcColumn, static_cast<uint16_t>(integer(need(ci, "column"), 0, w - 1)));
                qhel::put16(k.b.data() + qhel::kRcRow, static_cast<uint16_t>(integer(need(ci, "row"), 0, hh - 1)));
                int64_t px = integer(need(ci, "pixels"), 0, w);
                if ((fmt == 2 || fmt == 24) && px > KEL_RASTER_MAX_BYTE_PIXELS) fail(ci, "at most 1400 pixels of byte data");
                qhel::put16(k.b.data() + qhel::kRcPixels, static_cast<uint16_t>(px));
                qhel::put16(k.b.data() + qhel::kRcBytes, static_cast<uint16_t>(data.size()));
                for (size_t i = 0; i < data.size(); ++i) k.b[qhel::kRcData + i] = static_cast<uint8_t>(integer(data[i], 0, 255));
                b.kids.push_back(std::move(k));
            }
        return b;
    }

    // ---- header values ----------------------------------------------------------

    void header(std::string_view key, uint32_t v) {
        if (key == "format") {
            if (string(v) != "quillhost-design") fail(v, "not a quillhost design (format \"quillhost-design\")");
        } else if (key == "version") {
            // The value is not kept. The call is made for its check, which accepts only 1.
            integer(v, 1, 1);
        } else if (key == "dimension") {
            if (elementsStarted) fail(v, "\"dimension\" must come before the elements");
            tcb.ndices = static_cast<int32_t>(integer(v, 2, 3));
            if (dimScope) dimScope->set(tcb.ndices);
        } else if (key == "units") {
            if (elementsStarted) fail(v, "\"units\" must come before the elements");
            // A plain number means that many design units per master unit with no sub-units
            // between. The object form multiplies its two factors, so 10 and 1000 give 10000.
            uint32_t sub = 1, des;
            if (n(v).kind == kNum) {
                des = static_cast<uint32_t>(integer(v, 1, 2147483647));
            } else {
                allowKeys(v, {"subPerMaster", "designPerSub"});
                sub = static_cast<uint32_t>(integer(need(v, "subPerMaster"), 1, 2147483647));
                des = static_cast<uint32_t>(integer(need(v, "designPerSub"), 1, 2147483647));
            }
            tcb.unitFactor1 = sub;
            tcb.unitFactor2 = des;
            // The product is formed in double, as two factors of up to 2^31 - 1 overflow 32 bits.
            tcb.uorPerMaster = double(sub) * des;
        } else if (key == "colourTable") {
            auto rows = list(v, "colours");
            if (rows.size() > 256) fail(v, "at most 256 colours");
            colourTable.assign(256 * 3, 0);
            // Fills the table with a grey ramp first. If the file lists 16 colours, entries 16 to
            // 255 keep their grey values.
            for (int i = 0; i < 256; ++i) colourTable[3 * i] = colourTable[3 * i + 1] = colourTable[3 * i + 2] = uint8_t(i);
            for (size_t i = 0; i < rows.size(); ++i) {
                auto c = list(rows[i], "numbers");
                if (c.size() != 3) fail(rows[i], "expected [red, green, blue]");
                for (int k = 0; k < 3; ++k) colourTable[3 * i + k] = static_cast<uint8_t>(integer(c[k], 0, 255));
            }
        } else if (key == "screens") {
            auto s = list(v, "screens");
            if (s.empty() || s.size() > KEL_MAX_SCREENS) fail(v, "1.." + std::to_string(KEL_MAX_SCREENS) + " screens");
            screens = static_cast<int32_t>(s.size());
            for (uint32_t i : s) {
                allowKeys(i, {"depth", "gamma"});
                KelDisplayDescr d{};
                d.colorDepth = static_cast<int32_t>(integer(need(i, "depth"), 1, 32));
                if (d.colorDepth != 8 && d.colorDepth != 24) fail(get(i, "depth"), "screen depth 8 or 24");
                d.gamma = numOr(i, "gamma", 1.0);
                screenDescr.push_back(d);
            }
        } else if (key == "views") {
            for (uint32_t i : list(v, "views")) view(i);
        } else if (key == "savedViews") {
            for (uint32_t i : list(v, "saved views")) {
                allowKeys(i, {"name", "origin", "extent", "rotation", "flags", "camera", "level"});
                // Saved views are finished and stored at once like elements, but always in file 0.
                // complete() does not do it for them, since it treats them as a header value.
                Built b = savedView(i, common(i));
                qhb::finish(b);
                qhb::append(store, 0, b);
            }
        } else if (key == "fence") {
            allowKeys(v, {"view", "points", "inside"});
            KelFence &f = tcb.fence;
            // Clears an earlier fence first, so that no points of it remain behind the new ones.
            f = KelFence{};
            f.view = static_cast<int32_t>(integer(need(v, "view"), 0, 7));
            auto pts = list(need(v, "points"), "points");
            if (pts.size() < 3 || pts.size() > KEL_FENCE_MAX) fail(get(v, "points"), "a fence has 3..101 points");
            for (size_t i = 0; i < pts.size(); ++i) {
                DPoint3d p = rawPoint(pts[i]);
                f.points[i] = {p.x * uor(), p.y * uor()};
            }
            f.count = static_cast<int32_t>(pts.size());
            f.mode = boolOr(v, "inside", true) ? 1 : 0;
        } else if (key == "active") {
            allowKeys(v, {"level", "colour", "weight", "style"});
            tcb.activeLevel = static_cast<int32_t>(intOr(v, "level", 1, 64, 1));
            tcb.activeColour = static_cast<int32_t>(intOr(v, "colour", 0, 255, 0));
            tcb.activeWeight = static_cast<int32_t>(intOr(v, "weight", 0, 31, 0));
            tcb.activeStyle = static_cast<int32_t>(intOr(v, "style", 0, 7, 0));
        } else if (key == "scaleFactor") {
            tcb.scaleFactor = num(v);
            if (!(tcb.scaleFactor > 0)) fail(v, "the scale factor must be positive");
        } else if (key == "detail") {
            auto d = list(v, "numbers");
            if (d.size() != 2) fail(v, "expected [detailA, detailB]");
            tcb.detailA = num(d[0]);
            tcb.detailB = num(d[1]);
        } else if (key == "background") {
            std::string b = string(v);
            // The name must leave room for its terminator, otherwise snprintf() would cut it short
            // without an error.
            if (b.size() >= sizeof tcb.backgroundImage) fail(v, "background image name too long");
            std::snprintf(tcb.backgroundImage, sizeof tcb.backgroundImage, "%s", b.c_str());
        } else if (key == "references") {
            for (uint32_t i : list(v, "reference files")) reference(i);
        } else if (key == "lights") {
            for (uint32_t i : list(v, "lights")) light(i);
        } else if (key == "materials") {
            for (uint32_t i : list(v, "materials")) material(i);
        } else {
            fail(v, "unknown key \"" + std::string(key) + "\"");
        }
    }

    // Fills one of the eight view records in the working settings. Level and class masks that the
    // file does not mention keep their present values. The window is only noted here and is opened
    // by load().
    void view(uint32_t i) {
        allowKeys(i, {"number", "open", "origin", "extent", "rotation", "camera", "flags", "patterns", "levels", "classes",
                      "window"});
        int32_t nmb = static_cast<int32_t>(integer(need(i, "number"), 0, 7));
        KelViewRecord &r = tcb.views[nmb];
        DPoint3d o = get(i, "origin") == kNone ? DPoint3d{0, 0, 0} : point(get(i, "origin"));
        // This default is already in design units, whereas an extent from the file is in master
        // units and gets scaled.
        DPoint3d ex{1000, 1000, 1000};
        if (get(i, "extent") != kNone) {
            ex = rawPoint(get(i, "extent"));
            ex = {ex.x * uor(), ex.y * uor(), ex.z * uor()};
        }
        // The extents are stored as unsigned 32-bit integers, so they are checked before the
        // rounding below. Width and height need at least one unit, while the depth may be 0.
        if (!(ex.x >= 1 && ex.y >= 1 && ex.z >= 0) || ex.x > 4294967295.0 || ex.y > 4294967295.0 || ex.z > 4294967295.0)
            fail(get(i, "extent"), "view extents are 1..4294967295 design units");
        for (int k = 0; k < 3; ++k) {
            qhel::toDesign((&o.x)[k], r.origin[k]);
            r.extent[k] = static_cast<uint32_t>(std::llround((&ex.x)[k]));
        }
        r.rotation = viewRotation(i);
        uint32_t flags = static_cast<uint32_t>(intOr(i, "flags", 0, 0xFFFFFFFFll, 0));
        // The options can only add bits. A bit set through "flags" stays set even if "open" or
        // "patterns" is false.
        if (boolOr(i, "open", true)) flags |= KEL_VIEW_OPEN;
        if (boolOr(i, "patterns", false)) flags |= KEL_VIEW_PATTERNS;
        // Clears a camera left from the default settings, so that a view without "camera" has
        // none.
        tcb.viewCameras[nmb] = CameraInfo{};
        uint32_t cam = get(i, "camera");
        if (cam != kNone) {
            if (!d3()) fail(cam, "cameras need a 3-D design");
            if (get(cam, "eye") != kNone) {
                // {"eye", "target", "lens", "front", "back", "up"}: the record follows from them
                allowKeys(cam, {"eye", "target", "lens", "front", "back", "up"});
                DPoint3d eye = point(need(cam, "eye")), target = point(need(cam, "target"));
                DPoint3d up{0, 0, 0};
                if (get(cam, "up") != kNone) up = rawPoint(get(cam, "up"));
                double lens = num(need(cam, "lens")) * M_PI / 180;
                // Height over width of the view. If both sizes of a window are given, they decide
                // instead, because the picture will have the window's proportions. The extents
                // must be in the record before this line.
                double aspect = double(r.extent[1]) / double(r.extent[0]);
                if (get(i, "window") != kNone && get(get(i, "window"), "width") != kNone &&
                    get(get(i, "window"), "height") != kNone)
                    aspect = num(get(get(i, "window"), "height")) / num(get(get(i, "window"), "width"));
                if (qhd::cameraRecord(r, tcb.viewCameras[nmb], &eye, &target, get(cam, "up") != kNone ? &up : nullptr, lens,
                                      aspect, length(need(cam, "front")), length(need(cam, "back"))) != 0)
                    fail(cam, "camera: lens in (0, 180) degrees, 0 < front < back, eye apart from target");
            } else {
                // Passes the rounded extents from the record and not the values read, so the eye
                // position matches what is stored.
                tcb.viewCameras[nmb] = camera(cam, o, {double(r.extent[0]), double(r.extent[1]), double(r.extent[2])},
                                              r.rotation);
            }
            flags |= KEL_VIEW_CAMERA;
        }
        tcb.viewFlags[nmb] = flags;
        uint32_t lv = get(i, "levels");
        // The text "all" leaves the mask as it is, like a missing key. A list replaces the mask
        // entirely, so an empty list shows no levels.
        if (lv != kNone && !(n(lv).kind == kStr && string(lv) == "all")) {
            for (auto &w : r.levels) w = 0;
            for (uint32_t k : list(lv, "levels")) {
                int64_t l = integer(k, 1, 64);
                // Four words of 16 bits, as in levelUsage(): level 17 is bit 0 of word 1.
                r.levels[(l - 1) / 16] |= static_cast<uint16_t>(1u << ((l - 1) % 16));
            }
        }
        uint32_t cl = get(i, "classes");
        if (cl != kNone && !(n(cl).kind == kStr && string(cl) == "all")) {
            r.classMask = 0;
            for (uint32_t k : list(cl, "classes")) r.classMask |= static_cast<uint16_t>(1u << integer(k, 0, 15));
        }
        uint32_t w = get(i, "window");
        if (w != kNone) {
            allowKeys(w, {"screen", "x", "y", "width", "height"});
            WindowSpec s{nmb, static_cast<int32_t>(intOr(w, "screen", 0, KEL_MAX_SCREENS - 1, 0)),
                         static_cast<int32_t>(intOr(w, "x", 0, 16384, 0)), static_cast<int32_t>(intOr(w, "y", 0, 16384, 0)),
                         static_cast<int32_t>(integer(need(w, "width"), 1, 16384)),
                         static_cast<int32_t>(integer(need(w, "height"), 1, 16384))};
            r.screen = s.screen;
            r.window[0] = s.x;
            r.window[1] = s.y;
            // The corners are inclusive, hence the - 1: a window at x = 10 with a width of 100
            // ends at 109.
            r.window[2] = s.x + s.w - 1;
            r.window[3] = s.y + s.h - 1;
            windows.push_back(s);
        }
    }

    void light(uint32_t i) {
        allowKeys(i, {"name", "type", "on", "intensity", "colour", "position", "direction", "angle", "coneAngle", "cellTag",
                      "tag"});
        LightSource l{};
        std::string t = string(need(i, "type"));
        // Any other word gives 0, which the next line reports as an error.
        l.type = t == "distant" ? 1 : t == "point" ? 2 : t == "cone" ? 3 : 0;
        if (!l.type) fail(get(i, "type"), "light types are distant, point and cone");
        l.on = boolOr(i, "on", true) ? 1 : 0;
        l.intensity = numOr(i, "intensity", 1.0);
        uint32_t c = get(i, "colour");
        l.colour[0] = l.colour[1] = l.colour[2] = 1.0;
        if (c != kNone) {
            auto v = list(c, "numbers");
            if (v.size() != 3) fail(c, "expected [red, green, blue] (0..1)");
            for (int k = 0; k < 3; ++k) l.colour[k] = num(v[k]);
        }
        if (get(i, "position") != kNone) l.position = point(get(i, "position"));
        // Without a direction the light points straight down. A given direction is taken as it is,
        // without scaling or normalising.
        l.direction = get(i, "direction") != kNone ? rawPoint(get(i, "direction")) : DPoint3d{0, 0, -1};
        l.angle = numOr(i, "angle", 0) * M_PI / 180;
        l.coneAngle = numOr(i, "coneAngle", 0) * M_PI / 180;
        l.cellTag = static_cast<int32_t>(intOr(i, "cellTag", INT32_MIN, INT32_MAX, 0));
        l.tag = static_cast<int32_t>(intOr(i, "tag", INT32_MIN, INT32_MAX, 0));
        if (get(i, "name") != kNone) {
            std::string s = string(get(i, "name"));
            // The size test leaves at least one zero byte of the cleared struct after the name,
            // which ends the string.
            if (s.size() >= sizeof l.name) fail(get(i, "name"), "light names are up to 31 characters");
            std::memcpy(l.name, s.data(), s.size());
        }
        store.lights.push_back(l);
    }

    void material(uint32_t i) {
        allowKeys(i, {"name", "assign", "base", "specular", "ambient", "finish", "transparency", "diffuse", "specularCoeff",
                      "reflect", "pattern", "bump", "mapping", "units", "patternAngle", "patternSize", "patternOffset", "flags"});
        qhd::MaterialEntry me;
        MaterialInfo &m = me.info;
        std::string name = string(need(i, "name"));
        if (name.empty() || name.size() >= sizeof m.name) fail(get(i, "name"), "material names are 1..31 characters");
        std::memcpy(m.name, name.data(), name.size());
        auto triple = [&](const char *k, double *out, double d) {
            uint32_t t = get(i, k);
            out[0] = out[1] = out[2] = d;
            if (t == kNone) return;
            auto v = list(t, "numbers");
            if (v.size() != 3) fail(t, "expected three numbers");
            for (int q = 0; q < 3; ++q) out[q] = num(v[q]);
        };
        triple("base", m.base, 0.8);
        triple("specular", m.specular, 1.0);
        m.ambient = numOr(i, "ambient", 0.1);
        m.finish = numOr(i, "finish", 0.5);
        m.reflect = numOr(i, "reflect", 0);
        m.transparency = numOr(i, "transparency", 0);
        m.diffuse = numOr(i, "diffuse", 0.7);
        m.specularCoeff = numOr(i, "specularCoeff", 0.3);
        m.flags = static_cast<uint32_t>(intOr(i, "flags", 0, 0xFFFFFFFFll, 0));
        // Any transparency above 0 sets the flag as well, so a file need not give both. A flag set
        // through "flags" remains even with a transparency of 0.
        if (m.transparency > 0) m.flags |= KEL_MATERIAL_TRANSPARENT;
        if (get(i, "pattern") != kNone) {
            std::string p = string(get(i, "pattern"));
            if (p.size() >= sizeof m.patternMap) fail(get(i, "pattern"), "pattern names are up to 131 characters");
            std::memcpy(m.patternMap, p.data(), p.size());
        }
        if (get(i, "bump") != kNone) {
            std::string p = string(get(i, "bump"));
            if (p.size() >= sizeof m.bumpMap) fail(get(i, "bump"), "bump map names are up to 131 characters");
            std::memcpy(m.bumpMap, p.data(), p.size());
        }
        m.mappingMode = static_cast<int32_t>(intOr(i, "mapping", 0, 16, 0));
        m.unitsMode = static_cast<int32_t>(intOr(i, "units", 0, 2, 0));
        m.patternAngle = numOr(i, "patternAngle", 0);
        double two[3];
        uint32_t ps = get(i, "patternSize"), po = get(i, "patternOffset");
        m.patternSize[0] = m.patternSize[1] = 1;
        // Handles size and offset with the same code. The arrays decay to pointers into me.info,
        // so writing through `out` changes the entry itself.
        for (auto [node, out] : {std::pair{ps, m.patternSize}, std::pair{po, m.patternOffset}}) {
            if (node == kNone) continue;
            auto v = list(node, "numbers");
            if (v.size() != 2) fail(node, "expected [u, v]");
            two[0] = num(v[0]);
            two[1] = num(v[1]);
            out[0] = two[0];
            out[1] = two[1];
        }
        uint32_t as = get(i, "assign");
        if (as != kNone)
            for (uint32_t k : list(as, "assignments")) {
                allowKeys(k, {"level", "colour"});
                // The order is kept, and it matters: mesh() colours OBJ faces with the first
                // assignment of their material.
                me.assign.emplace_back(static_cast<int32_t>(integer(need(k, "level"), 1, 64)),
                                       static_cast<int32_t>(integer(need(k, "colour"), 0, 255)));
            }
        store.materials.push_back(me);
    }

    // Defined after parseInto(), because the two call each other: a reference file is parsed by a
    // second loader with the same functions.
    void reference(uint32_t i);
};

// ---- SAX handler ------------------------------------------------------------------

struct Handler : nlohmann::json_sax<nlohmann::json> {
    Loader &L;
    // Start of the text, needed by parse_error() to count lines.
    const char *begin;
    uint64_t expected;  // elements expected (an estimate, for progress)
    size_t total;
    QhProgressFunction progress;
    uint32_t depth = 0;
    bool capturing = false;
    // The depth at which the captured value began. When `depth` is back at this number after a
    // value, that value is complete.
    uint32_t captureDepth = 0;
    bool inElements = false;
    std::string topKey;
    // A key arrives as an event of its own before its value. Its place in the text is kept here
    // until add() creates the node it belongs to.
    uint32_t pendingKeyAt = 0, pendingKeyLen = 0;
    bool havePendingKey = false;
    // Works as a stack. Its top is the parent of the next node, and the root, added while it is
    // empty, has none.
    std::vector<uint32_t> open;  // open containers in the arena
    std::string error;
    // A number from 0 up is a node in the arena. -1 means no particular node, -2 that nothing was
    // set, and -3 that the text already starts with line and column.
    int64_t errorNode = -2;
    uint64_t elementIndex = 0;
    bool sawTop = false;

    Handler(Loader &l, const char *b, uint64_t e, size_t t, QhProgressFunction p)
        : L(l), begin(b), expected(e), total(t), progress(p) {}

    uint32_t add(uint8_t kind) {
        Arena &a = L.a;
        Node nd{};
        nd.kind = kind;
        nd.parent = open.empty() ? 0 : open.back();
        if (a.nodes.empty()) nd.parent = kNone;
        if (havePendingKey) {
            nd.key = pendingKeyAt;
            nd.keyLen = pendingKeyLen;
            havePendingKey = false;
        }
        a.nodes.push_back(nd);
        uint32_t i = static_cast<uint32_t>(a.nodes.size() - 1);
        // Correct at once for scalars and empty containers. endContainer() sets the final value
        // for containers with contents.
        a.nodes[i].end = i + 1;
        return i;
    }

    // Starts a capture if this value is a header value or an element. The arena is cleared here
    // and not after a conversion, so that after an error it still holds the failing value for
    // Loader::path().
    bool beginValue() {
        // a value at depth 1 is a header value; at depth 2 inside "elements" an element
        if (capturing) return true;
        if (depth == 1 && !inElements) {
            L.a.clear();
            L.rootPath = topKey;
            L.rootElement = -1;
            capturing = true;
            captureDepth = depth;
        } else if (depth == 2 && inElements) {
            L.a.clear();
            L.rootPath.clear();
            L.rootElement = static_cast<int64_t>(elementIndex);
            capturing = true;
            captureDepth = depth;
        } else if (depth == 0) {
            return true;
        }
        return true;
    }

    // Converts the captured value, whose root is node 0. Exceptions are caught here and stored as
    // text and node, and the false result ends the parsing.
    bool complete() {
        try {
            if (inElements && depth == 2) {
                Built b = L.element(0, 0);
                qhb::finish(b);
                qhb::append(L.store, L.file, b);
                ++elementIndex;
                ++L.elementCount;
                // Reports every 4096 elements. `expected` also counts nested elements while
                // elementIndex counts only items of "elements", so the value may lag behind; the
                // minimum keeps it from passing the total. load() reports the full size at the
                // end.
                if (progress && (elementIndex & 4095) == 0 && expected)
                    progress(std::min<uint64_t>(total, total * elementIndex / expected), total);
            } else {
                L.header(topKey, 0);
            }
        } catch (const BuildError &e) {
            error = e.what();
            errorNode = e.node;
            return false;
        } catch (const std::bad_alloc &) {
            error = "out of memory";
            errorNode = -1;
            return false;
        }
        capturing = false;
        return true;
    }

    // Common path of all events for simple values. `v` carries numbers and also true and false as
    // 1 and 0, while `s` is set for strings only.
    bool scalar(uint8_t kind, double v, bool isInt, const std::string *s) {
        if (depth == 0) {
            error = "a design file is a JSON object";
            errorNode = -1;
            return false;
        }
        if (depth == 1 && topKey == "elements") {
            error = "\"elements\" is an array";
            errorNode = -1;
            return false;
        }
        beginValue();
        if (!capturing) return true;
        uint32_t i = add(kind);
        L.a.nodes[i].num = v;
        L.a.nodes[i].isInt = isInt;
        if (s) {
            L.a.nodes[i].str = static_cast<uint32_t>(L.a.text.size());
            L.a.nodes[i].strLen = static_cast<uint32_t>(s->size());
            L.a.text += *s;
        }
        // A simple value can be the whole capture, such as the 1 in "version": 1. No container end
        // follows it, so it is completed here.
        if (depth == captureDepth) return complete();
        return true;
    }

    bool null() override { return scalar(kNull, 0, false, nullptr); }
    bool boolean(bool v) override { return scalar(kBool, v ? 1 : 0, false, nullptr); }
    bool number_integer(number_integer_t v) override { return scalar(kNum, double(v), true, nullptr); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(kNum, double(v), true, nullptr); }
    bool number_float(number_float_t v, const string_t &) override { return scalar(kNum, v, false, nullptr); }
    bool string(string_t &v) override { return scalar(kStr, 0, false, &v); }
    // JSON text has no binary values; this event belongs to the parser's binary formats.
    bool binary(binary_t &) override { return false; }

    bool startContainer(uint8_t kind) {
        if (depth == 0) {
            if (kind != kObj || sawTop) {
                error = "a design file is a JSON object";
                errorNode = -1;
                return false;
            }
            sawTop = true;
            ++depth;
            return true;
        }
        // The array itself gets no node. Its items are captured singly, which is what keeps the
        // memory use independent of the number of elements.
        if (depth == 1 && topKey == "elements" && !capturing) {
            if (kind != kArr) {
                error = "\"elements\" is an array";
                errorNode = -1;
                return false;
            }
            inElements = true;
            L.elementsStarted = true;
            ++depth;
            return true;
        }
        beginValue();
        // The node is created before it goes on the stack, so its parent is the enclosing
        // container and not itself.
        if (capturing) open.push_back(add(kind));
        ++depth;
        // The top object and the "elements" array count towards this limit too.
        if (depth > 64) {
            error = "values nested deeper than 64";
            errorNode = -1;
            return false;
        }
        return true;
    }
    bool endContainer() {
        --depth;
        if (depth == 0) return true;
        if (capturing && !open.empty()) {
            uint32_t i = open.back();
            open.pop_back();
            // All contents have been added by now, so the present size is the index after the last
            // descendant.
            L.a.nodes[i].end = static_cast<uint32_t>(L.a.nodes.size());
            if (depth == captureDepth) return complete();
            return true;
        }
        // The "elements" array has ended, and later top-level keys are header values again.
        if (depth == 1 && inElements) inElements = false;
        return true;
    }
    bool start_object(std::size_t) override { return startContainer(kObj); }
    bool end_object() override { return endContainer(); }
    bool start_array(std::size_t) override { return startContainer(kArr); }
    bool end_array() override { return endContainer(); }
    bool key(string_t &k) override {
        // Directly in the top object the key is kept apart, as it selects the handler in header().
        // Deeper keys go into the arena's text, which beginValue() has cleared for the present
        // value.
        if (depth == 1 && !capturing) {
            topKey = k;
            return true;
        }
        pendingKeyAt = static_cast<uint32_t>(L.a.text.size());
        pendingKeyLen = static_cast<uint32_t>(k.size());
        L.a.text += k;
        havePendingKey = true;
        return true;
    }
    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &ex) override {
        // position counts characters read; report line and column of the last one
        size_t pos = position ? position - 1 : 0;
        if (pos > total) pos = total;
        size_t line = 1, col = 1;
        for (size_t i = 0; i < pos; ++i) {
            if (begin[i] == '\n') {
                ++line;
                col = 1;
            } else {
                ++col;
            }
        }
        std::string what = ex.what();
        // The library's messages start with an identifier in square brackets, which is cut off to
        // leave the readable part.
        size_t cut = what.find("] ");
        if (cut != std::string::npos) what = what.substr(cut + 2);
        error = std::to_string(line) + ":" + std::to_string(col) + ": " + what;
        errorNode = -3;
        return false;
    }
};

// Parses `data` into L; on failure a message "NAME:..." in `err`.
bool parseInto(Loader &L, const char *data, size_t size, QhProgressFunction progress, std::string &err) {
    uint64_t expected = 0;
    if (progress) {
        // every element has a "kind": their count, read once, paces the progress
        std::string_view text(data, size);
        for (size_t at = text.find("\"kind\""); at != std::string_view::npos; at = text.find("\"kind\"", at + 6))
            ++expected;
    }
    Handler h(L, data, expected, size, progress);
    bool ok;
    try {
        // The last two arguments make text after the closing brace an error and allow comments in
        // the file.
        ok = nlohmann::json::sax_parse(data, data + size, &h, nlohmann::json::input_format_t::json, true, true);
    } catch (const BuildError &e) {
        h.error = e.what();
        h.errorNode = e.node;
        ok = false;
    } catch (const std::exception &e) {
        h.error = e.what();
        h.errorNode = -1;
        ok = false;
    }
    if (ok && !h.sawTop) {
        h.error = "empty design file";
        h.errorNode = -1;
        ok = false;
    }
    if (ok) return true;
    // Covers an event that stopped the parser without giving a reason, such as binary().
    if (h.error.empty()) h.error = "not a design file";
    // The forms of the message: syntax errors have line and column, errors with a node get a path,
    // as in "a.json: at elements[12].points: needs at least 2 points". An error without a node
    // gets the root's name unless it contains a colon, since it may then name a place of its own.
    // Messages that already start with this file's name, or come from an OBJ file, are passed on
    // unchanged.
    if (h.errorNode == -3)
        err = L.name + ":" + h.error;
    else if (h.errorNode >= 0 && static_cast<size_t>(h.errorNode) < L.a.nodes.size())
        err = L.name + ": at " + L.path(static_cast<uint32_t>(h.errorNode)) + ": " + h.error;
    else if (!L.root().empty() && h.errorNode == -1 && h.error.find(':') == std::string::npos)
        err = L.name + ": at " + L.root() + ": " + h.error;
    else if (h.error.rfind(L.name, 0) == 0 || h.error.find(".obj:") != std::string::npos)
        err = h.error;
    else
        err = L.name + ": " + h.error;
    return false;
}

// Reads another design file into the same store under a new file number. It brings its elements,
// while its settings go into a private copy, and lights and materials are put back afterwards. An
// error makes the whole load fail, so nothing has to be undone here.
void Loader::reference(uint32_t i) {
    allowKeys(i, {"file", "name", "attached", "displayed"});
    std::string f;
    try {
        f = resolve(string(need(i, "file")));
    } catch (const BuildError &x) {
        fail(get(i, "file"), x.what());
    }
    if (refDepth >= kMaxRefDepth) return;  // reference files of reference files are not attached
    if (store.fileCount >= KEL_MAX_FILES) fail(i, "too many reference files");
    if (f.size() >= sizeof(KelRefFile::path)) fail(get(i, "file"), "reference file path too long");
    std::string text;
    if (!qhobj::readFile(f.c_str(), text)) fail(get(i, "file"), "cannot read " + f + ": " + std::strerror(errno));
    int32_t nmb = store.fileCount++;
    KelRefFile r{};
    r.fileNumber = nmb;
    r.fileHandle = nmb;
    // Uses the full path if it fits, otherwise the given "name" if there is one. If that is still
    // too long, the end is kept and the beginning cut, as the end of a path tells more.
    std::string shown = f.size() < sizeof r.fullName ? f : (get(i, "name") != kNone ? string(get(i, "name")) : f);
    if (shown.size() >= sizeof r.fullName) shown = shown.substr(shown.size() - (sizeof r.fullName - 1));
    std::memcpy(r.fullName, shown.data(), shown.size());
    std::string base = f.substr(f.find_last_of('/') == std::string::npos ? 0 : f.find_last_of('/') + 1);
    if (base.size() >= sizeof r.nameExt) base.resize(sizeof r.nameExt - 1);
    std::memcpy(r.nameExt, base.data(), base.size());
    std::memcpy(r.path, f.data(), f.size());
    r.flags = boolOr(i, "attached", true) ? KEL_REF_ATTACHED : 0;
    r.displayFlags = boolOr(i, "displayed", true) ? KEL_REF_DISPLAYED : 0;
    store.files[nmb].loaded = true;
    store.files[nmb].path = f;
    // the reference file's own settings stay its own
    Tcb refTcb = tcb;
    Loader sub(store, refTcb);
    sub.name = f;
    sub.baseDir = f.find('/') == std::string::npos ? "" : f.substr(0, f.find_last_of('/'));
    sub.allowFiles = allowFiles;
    sub.refDepth = refDepth + 1;
    sub.file = nmb;
    // Copies taken before parsing, because the second loader writes lights and materials straight
    // into the shared store.
    std::vector<LightSource> lights = store.lights;
    std::vector<qhd::MaterialEntry> materials = store.materials;
    std::string err;
    qhel::DimensionScope scope(refTcb.ndices);
    sub.dimScope = &scope;
    bool ok = parseInto(sub, text.data(), text.size(), nullptr, err);
    // The reference file may have another dimension, so this file's value is set again before its
    // own reading goes on.
    scope.set(tcb.ndices);
    // The text already names the reference file and the place in it. parseInto() for the calling
    // file then puts that file's name in front.
    if (!ok) throw BuildError(err, -1);
    store.lights = lights;  // a reference file brings its elements only
    store.materials = materials;
    r.elementCount = static_cast<int32_t>(store.files[nmb].offsets.size());
    store.refs.push_back(r);
}

// Builds the new design completely apart from the current one: a new store, a copy of the settings
// and staged colours, screens and windows. They take effect after qhd::replace(), so a failed load
// leaves the current design as it was and returns -1 with a message.
int32_t load(const char *data, size_t size, const std::string &name, const std::string &baseDir, bool allowFiles,
             QhProgressFunction progress, char *error, size_t errorBytes) {
    if (error && errorBytes) error[0] = 0;
    auto store = std::make_unique<qhd::Store>();
    store->files[0].loaded = true;
    store->files[0].path = name;
    Tcb tcb = *tcbP;
    qhd::defaultSettings(tcb);
    std::snprintf(tcb.dgnFileName, sizeof tcb.dgnFileName, "%s", name.c_str());
    // element bytes stay below the text they are written in
    store->files[0].bytes.reserve(size);
    // A rough guess of one element per 96 bytes of text. It saves reallocations, and a wrong guess
    // does no harm, since the vector grows when needed.
    store->files[0].offsets.reserve(size / 96);
    Loader L(*store, tcb);
    L.name = name;
    L.baseDir = baseDir;
    L.allowFiles = allowFiles;
    L.refDepth = 0;
    std::string err;
    bool ok;
    qhel::DimensionScope scope(tcb.ndices);
    L.dimScope = &scope;
    try {
        ok = parseInto(L, data, size, progress, err);
    } catch (const std::bad_alloc &) {
        err = name + ": out of memory";
        ok = false;
    }
    if (!ok) {
        if (error && errorBytes) std::snprintf(error, errorBytes, "%s", err.c_str());
        return -1;
    }
    if (progress) progress(size, size);
    // Taken over before the store is given away below, because the loader holds a reference to
    // that store.
    std::vector<uint8_t> colours = L.colourTable;
    int32_t screens = L.screens;
    auto descr = L.screenDescr;
    auto windows = L.windows;
    qhd::replace(std::move(store), tcb);
    // The order matters from here on: design first, then screens, then the windows, which are
    // placed on a screen by number.
    if (screens) {
        qhScreen_setCount(screens);
        for (int32_t s = 0; s < screens; ++s) qhScreen_setDisplay(s, &descr[static_cast<size_t>(s)]);
    }
    if (!colours.empty()) kelColor_attachColorTable(colours.data(), "design");
    for (const auto &w : windows) {
        // A window that cannot be opened is passed over, and the load still counts as successful.
        if (!qhWindow_openView(w.view, w.screen, w.x, w.y, w.w, w.h)) continue;
    }
    // Goes through all views and not just those in the file, so windows that were already open
    // also follow the new view records.
    for (int32_t v = 0; v < KEL_MAX_VIEWS; ++v) {
        KelWindow *w = kelWindow_viewWindowGet(v);
        if (w && w->open) qhView_synchTransform(v);
    }
    return 0;
}

std::string dirOf(const std::string &p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? "" : p.substr(0, s);
}

bool endsWith(const std::string &s, const char *suf) {
    // Only `s` is turned to lower case, so the suffix must be given in lower case. "MODEL.OBJ"
    // then matches ".obj".
    size_t n = std::strlen(suf);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suf[i]) return false;
    return true;
}

}  // namespace

extern "C" {

int32_t qhDesign_loadBuffer(const char *data, size_t size, const char *name, const char *baseDir, int32_t allowFiles,
                            char *error, size_t errorBytes) {
    if (!data && size) return -1;
    // A null pointer with size 0 is treated as empty text and goes through the normal parser,
    // which reports it. `allowFiles` decides whether the design may name other files at all.
    return load(data ? data : "", size, name ? name : "(design)", baseDir ? baseDir : "", allowFiles != 0, nullptr,
                error, errorBytes);
}

int32_t qhDesign_load(const char *path, char *error, size_t errorBytes, QhProgressFunction progress) {
    if (error && errorBytes) error[0] = 0;
    if (!path) return -1;
    std::string p = path;
    std::string text;
    if (!qhobj::readFile(path, text)) {
        if (error && errorBytes) std::snprintf(error, errorBytes, "%s: cannot read: %s", path, std::strerror(errno));
        return -1;
    }
    if (endsWith(p, ".obj")) {
        // one mesh in a fresh 3-D design with a default view; the design is
        // replaced only once the mesh has been read
        ElementDescr *d = nullptr;
        // The importer takes its scale from the live settings, so they are changed for the import
        // and put back right after it, whether or not it worked.
        Tcb saved = *tcbP;
        tcbP->uorPerMaster = 10000;  // 1/10000 of a master unit keeps OBJ coordinates
        int32_t read;
        {
            qhel::DimensionScope scope(3);
            read = qhDesign_importObjBuffer(&d, text.data(), text.size(), path, 1, 0, nullptr, error, errorBytes);
        }
        *tcbP = saved;
        if (read != 0) return -1;
        qhDesign_reset();
        // 10 × 1000 is the same 10000 design units per master unit that the import used above. The
        // two must agree, or the mesh would have the wrong size in the new design.
        qhDesign_setUnits(10, 1000);
        int32_t st = qhDesign_appendDescr(0, d, nullptr);
        // The descriptor is freed before the result is examined, so both outcomes release it.
        kelElmdscr_freeAll(&d);
        if (st) {
            if (error && errorBytes) std::snprintf(error, errorBytes, "%s: mesh too large for one design", path);
            return -1;
        }
        std::snprintf(tcbP->dgnFileName, sizeof tcbP->dgnFileName, "%s", path);
        DPoint3d lo, hi;
        if (kelSystem_computeDesignRange(&lo, &hi, 0, -1, 0, 0) == 0) {
            KelViewRecord &r = tcbP->views[0];
            for (int k = 0; k < 3; ++k) {
                double a = (&lo.x)[k], b = (&hi.x)[k];
                // Leaves a margin of 5 percent on each side, but at least one unit, so that a flat
                // mesh still gets a view with some depth. A width of 1000 gives a margin of 50 and
                // an extent of 1100.
                double m = std::max(1.0, (b - a) * 0.05);
                // Near the edge of the coordinate range the margin could go beyond what the fields
                // hold, so the origin and the extent are limited before the casts.
                r.origin[k] = static_cast<int32_t>(std::max(-2147483648.0, a - m));
                r.extent[k] = static_cast<uint32_t>(std::min(4294967295.0, std::max(1.0, b - a + 2 * m)));
            }
        }
        return 0;
    }
    return load(text.data(), text.size(), p, dirOf(p), true, progress, error, errorBytes);
}

}  // extern "C"
