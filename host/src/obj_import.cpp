// Wavefront OBJ meshes: v (w ignored), vt, vn, f in its four corner forms
// with negative indices, l, o/g, usemtl (the design material's colour),
// backslash continuation, CR-LF and comments; other statements are counted
// and ignored. Damage is refused with the file and line.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "design_build.h"
#include "obj_import.h"

namespace qhobj {

namespace {

struct Reader {
    const char *name;
    uint64_t line = 0;
    [[noreturn]] void fail(const std::string &m) const {
        throw qhb::BuildError(std::string(name) + ":" + std::to_string(line) + ": " + m);
    }
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Splits a statement into tokens.
void tokens(const std::string &s, std::vector<std::string_view> &out) {
    out.clear();
    size_t i = 0, n = s.size();
    while (i < n) {
        while (i < n && isSpace(s[i])) ++i;
        size_t j = i;
        while (j < n && !isSpace(s[j])) ++j;
        if (j > i) out.emplace_back(s.data() + i, j - i);
        i = j;
    }
}

double number(const Reader &r, std::string_view t) {
    std::string s(t);
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end) r.fail("not a number: \"" + s.substr(0, 40) + "\"");
    if (!std::isfinite(v)) r.fail("number not finite: \"" + s.substr(0, 40) + "\"");
    return v;
}

// An index of a corner: 1-based, negative counts back; -1 for an empty field.
int32_t index(const Reader &r, std::string_view t, size_t count, const char *what) {
    if (t.empty()) return -1;
    std::string s(t);
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (end == s.c_str() || *end || errno) r.fail(std::string("bad ") + what + " index \"" + s.substr(0, 40) + "\"");
    long long i = v > 0 ? v - 1 : static_cast<long long>(count) + v;
    if (v == 0 || i < 0 || i >= static_cast<long long>(count))
        r.fail(std::string(what) + " index " + s.substr(0, 40) + " out of range (" + std::to_string(count) +
               " defined)");
    return static_cast<int32_t>(i);
}

}  // namespace

void parse(const char *data, size_t size, const char *name, double scale, qhb::Mesh &m, int32_t colour,
           const std::function<int32_t(const std::string &)> &materialColour, int64_t *ignored) {
    Reader r{name};
    int64_t skipped = 0;
    int32_t current = colour;
    std::string stmt;
    std::vector<std::string_view> tk;
    size_t i = 0;
    uint64_t nextLine = 1;
    while (i < size) {
        // one statement: physical lines joined where a line ends in a backslash
        stmt.clear();
        r.line = nextLine;
        bool more = true;
        while (more && i < size) {
            size_t j = i;
            while (j < size && data[j] != '\n') ++j;
            size_t e = j;
            if (e > i && data[e - 1] == '\r') --e;
            ++nextLine;
            more = e > i && data[e - 1] == '\\';
            stmt.append(data + i, more ? e - 1 - i : e - i);
            if (more) stmt.push_back(' ');
            i = j < size ? j + 1 : j;
        }
        size_t hash = stmt.find('#');
        if (hash != std::string::npos) stmt.resize(hash);
        tokens(stmt, tk);
        if (tk.empty()) continue;
        std::string_view k = tk[0];
        if (k == "v") {
            if (tk.size() < 4) r.fail("a vertex needs x, y and z");
            if (m.v.size() >= qhb::kMaxMeshItems) r.fail("too many vertices");
            m.v.push_back({number(r, tk[1]) * scale, number(r, tk[2]) * scale, number(r, tk[3]) * scale});
            if (tk.size() > 4) number(r, tk[4]);  // w: checked, not used
        } else if (k == "vt") {
            if (tk.size() < 2) r.fail("a texture coordinate needs u");
            if (m.vt.size() >= qhb::kMaxMeshItems) r.fail("too many texture coordinates");
            double u = number(r, tk[1]), v = tk.size() > 2 ? number(r, tk[2]) : 0.0;
            if (tk.size() > 3) number(r, tk[3]);
            m.vt.push_back({u, v});
        } else if (k == "vn") {
            if (tk.size() < 4) r.fail("a normal needs x, y and z");
            if (m.vn.size() >= qhb::kMaxMeshItems) r.fail("too many normals");
            m.vn.push_back({number(r, tk[1]), number(r, tk[2]), number(r, tk[3])});
        } else if (k == "f" || k == "l") {
            bool line = k == "l";
            size_t corners = tk.size() - 1;
            if (!line && corners < 3) r.fail("a face needs at least three vertices");
            if (line && corners < 2) r.fail("a line needs at least two vertices");
            if (corners > qhb::kMaxFaceCorners) r.fail("face with too many vertices");
            if (m.cv.size() + corners > qhb::kMaxMeshItems) r.fail("too many face corners");
            for (size_t c = 1; c < tk.size(); ++c) {
                std::string_view t = tk[c];
                size_t s1 = t.find('/');
                std::string_view fv = t.substr(0, s1), ft, fn;
                if (s1 != std::string_view::npos) {
                    std::string_view rest = t.substr(s1 + 1);
                    size_t s2 = rest.find('/');
                    ft = rest.substr(0, s2);
                    if (s2 != std::string_view::npos) fn = rest.substr(s2 + 1);
                }
                int32_t vi = index(r, fv, m.v.size(), "vertex");
                if (vi < 0) r.fail("corner without a vertex index");
                m.cv.push_back(vi);
                m.ct.push_back(index(r, ft, m.vt.size(), "texture coordinate"));
                m.cn.push_back(index(r, fn, m.vn.size(), "normal"));
            }
            m.addFace(current, line);
        } else if (k == "o" || k == "g") {
            // groups carry no geometry here
        } else if (k == "usemtl") {
            int32_t c = tk.size() > 1 && materialColour ? materialColour(std::string(tk[1])) : -1;
            if (c >= 0)
                current = c;
            else
                ++skipped;
        } else {
            ++skipped;
        }
    }
    if (ignored) *ignored = skipped;
}

bool readFile(const char *path, std::string &out) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    out.clear();
    bool ok = true;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long n = std::ftell(f);
        if (n > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
            out.resize(static_cast<size_t>(n));
            size_t got = std::fread(out.data(), 1, out.size(), f);
            ok = got == out.size() || !std::ferror(f);
            out.resize(got);
        } else {
            std::rewind(f);
        }
    }
    // streams whose size is not known up front
    if (ok && out.empty()) {
        char buf[65536];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, got);
        ok = !std::ferror(f);
    }
    int saved = errno;
    std::fclose(f);
    errno = saved;
    return ok;
}

}  // namespace qhobj

namespace {

int32_t importBuffer(ElementDescr **out, const char *data, size_t size, const char *name, int32_t level,
                     int32_t colour, int64_t *ignored, char *error, size_t errorBytes) {
    if (out) *out = nullptr;
    if (error && errorBytes) error[0] = 0;
    if (!out || !data || !name) return -1;
    try {
        qhb::Mesh m;
        auto lookup = [](const std::string &n) -> int32_t {
            for (const auto &e : qhd::current().materials)
                if (n == e.info.name && !e.assign.empty()) return e.assign[0].second;
            return -1;
        };
        double scale = tcbP->uorPerMaster > 0 ? tcbP->uorPerMaster : 1;
        qhobj::parse(data, size, name, scale, m, colour, lookup, ignored);
        qhb::Common c;
        c.level = level;
        c.colour = colour;
        qhb::Built cell = qhb::meshCell(m, c, "MESH");
        qhb::finish(cell);
        if (qhb::toDescr(out, cell) != 0) throw qhb::BuildError(std::string(name) + ": out of memory");
        return 0;
    } catch (const std::exception &e) {
        if (error && errorBytes) std::snprintf(error, errorBytes, "%s", e.what());
        return -1;
    }
}

}  // namespace

extern "C" {

int32_t qhDesign_importObjBuffer(ElementDescr **out, const char *data, size_t size, const char *name, int32_t level,
                                 int32_t colour, int64_t *ignored, char *error, size_t errorBytes) {
    return importBuffer(out, data, size, name, level, colour, ignored, error, errorBytes);
}

int32_t qhDesign_importObj(ElementDescr **out, const char *path, int32_t level, int32_t colour, int64_t *ignored,
                           char *error, size_t errorBytes) {
    if (out) *out = nullptr;
    std::string text;
    if (!path || !qhobj::readFile(path, text)) {
        if (error && errorBytes) std::snprintf(error, errorBytes, "%s: cannot read: %s", path ? path : "(null)",
                                               std::strerror(errno));
        return -1;
    }
    return importBuffer(out, text.data(), text.size(), path, level, colour, ignored, error, errorBytes);
}

}  // extern "C"
