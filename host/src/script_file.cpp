// Script files: JSON read with nlohmann-json into the records the
// animation module reads (script record, string lists, entries).
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quillhost/animscript.h"
#include "quillhost/expression.h"
#include "quillhost/stringlist.h"

using nlohmann::json;

// Owns all storage behind a loaded script. The records and string lists hold plain pointers into
// the deques, which work because adding at the end of a deque never moves existing elements; a
// vector would move them, along with the characters of short strings. Such pointers are valid
// until the object is deleted.
struct AnimScriptFile {
    AnimScript root{};
    std::deque<ScriptEntry> entries;  // stable addresses
    std::deque<std::string> texts;    // expressions the entries point to
    std::deque<double> values;        // variables' values
    struct Variable {
        std::string name;
        // Points into values above, not to separate storage, so it must not be freed.
        double *value;
    };
    std::vector<Variable> variables;
    std::vector<StringList *> lists;
    std::vector<int32_t> published;  // contexts the variables are published in
    // Takes the names out of every context while the values still exist, then frees the lists. The
    // members are destroyed after this body, so the entries outlive the lists that refer to them.
    ~AnimScriptFile() {
        for (int32_t c : published)
            for (auto &v : variables) kelCExpression_symbolUnpublish(c, v.name.c_str());
        for (StringList *l : lists) kelStringList_free(l);
    }
};

namespace {

// The outermost script has depth 0, so 32 levels below it are accepted. The limit bounds the
// recursion between script() and entry().
constexpr int kMaxDepth = 32;      // sub-scripts inside sub-scripts
constexpr size_t kMaxEntries = 100000;

// Thrown for content that is valid JSON but not a valid script. qhScript_loadBuffer catches it and
// turns it into text such as "show.json: at script.entries[2].begin: expected an integer".
struct Bad {
    std::string path, message;
};

// Walks the parsed JSON and fills one AnimScriptFile. script() and entry() call each other for
// nested scripts, and the path grows with each step to locate errors. Entries, texts, values and
// lists are kept in the file object, so deleting it releases a script that was only partly read.
class Reader {
  public:
    explicit Reader(AnimScriptFile &f) : f_(f) {}

    void script(const json &j, AnimScript &out, const std::string &path, int depth) {
        if (depth > kMaxDepth) fail(path, "sub-scripts nested deeper than 32");
        object(j, path, {"entries", "variables"});
        // Both lists are created even if their keys are absent, so a loaded script has empty lists
        // rather than null ones.
        out.entries = list();
        out.variables = list();
        if (j.contains("entries")) {
            const json &es = j["entries"];
            if (!es.is_array()) fail(path + ".entries", "expected an array");
            for (size_t i = 0; i < es.size(); ++i)
                entry(es[i], out.entries, path + ".entries[" + std::to_string(i) + "]", depth);
        }
        if (j.contains("variables")) {
            const json &vs = j["variables"];
            if (!vs.is_array()) fail(path + ".variables", "expected an array");
            for (size_t i = 0; i < vs.size(); ++i) {
                std::string p = path + ".variables[" + std::to_string(i) + "]";
                object(vs[i], p, {"name", "expression"});
                std::string name = str(vs[i], "name", p, true);
                if (name.empty() || name.size() > KEL_CEXPR_NAME_MAX) fail(p + ".name", "a name of 1..63 characters");
                std::string expr = str(vs[i], "expression", p, true);
                if (expr.size() > KEL_CEXPR_TEXT_MAX) fail(p + ".expression", "expression too long");
                // The value starts at 0. Its address goes both into the list below and into the
                // variables, where qhScript_publishVariables picks it up.
                f_.values.push_back(0);
                double *value = &f_.values.back();
                f_.variables.push_back({name, value});
                // Each variable takes three strings: the name, the expression carrying the address
                // of the value, and an empty one. Counting from 0, variable 2 therefore starts at
                // string 6, and readers depend on this spacing.
                append(out.variables, name.c_str(), nullptr);
                StringListInfo info{0, value};
                append(out.variables, expr.c_str(), &info);
                append(out.variables, "", nullptr);
            }
        }
    }

  private:
    AnimScriptFile &f_;

    // Never returns, so the callers can use the checked value on the next line without an else
    // branch.
    [[noreturn]] static void fail(const std::string &path, const std::string &message) { throw Bad{path, message}; }

    StringList *list() {
        StringList *l = kelStringList_create();
        if (!l) throw std::bad_alloc();
        // Recorded at once, so the destructor frees the list even if reading fails later.
        f_.lists.push_back(l);
        return l;
    }
    static void append(StringList *l, const char *s, const StringListInfo *info) {
        // A failed append is treated as lack of memory, which makes the load return -116 instead
        // of -1.
        if (kelStringList_append(l, s, info) != 0) throw std::bad_alloc();
    }

    // Rejects keys that are not listed, so a misspelled optional key is reported instead of being
    // silently ignored.
    static void object(const json &j, const std::string &path, std::initializer_list<const char *> keys) {
        if (!j.is_object()) fail(path, "expected an object");
        for (auto it = j.begin(); it != j.end(); ++it) {
            bool known = false;
            for (const char *k : keys) known = known || it.key() == k;
            if (!known) fail(path, "unknown key \"" + it.key() + "\"");
        }
    }
    // An absent optional string comes back as "", so callers cannot tell it from an empty one.
    static std::string str(const json &j, const char *key, const std::string &path, bool needed) {
        if (!j.contains(key)) {
            if (needed) fail(path, std::string("\"") + key + "\" is missing");
            return "";
        }
        if (!j[key].is_string()) fail(path + "." + key, "expected a string");
        std::string s = j[key].get<std::string>();
        // The text is passed on as a C string, where everything after an embedded NUL would vanish
        // without notice.
        if (s.find('\0') != std::string::npos) fail(path + "." + key, "a string without NUL characters");
        return s;
    }
    static int32_t integer(const json &j, const char *key, const std::string &path, int64_t lo, int64_t hi,
                           int32_t dflt) {
        if (!j.contains(key)) return dflt;
        const json &v = j[key];
        if (!v.is_number_integer()) fail(path + "." + key, "expected an integer");
        // Unsigned values above INT64_MAX are capped first. Cast directly, 18446744073709551615
        // would turn into -1 and could pass the range check below.
        int64_t x = v.is_number_unsigned() ? int64_t(std::min<uint64_t>(v.get<uint64_t>(), uint64_t(INT64_MAX)))
                                           : v.get<int64_t>();
        if (x < lo || x > hi) fail(path + "." + key, "expected an integer in " + std::to_string(lo) + ".." + std::to_string(hi));
        // Loses nothing, because each caller gives limits that lie within 32 bits.
        return int32_t(x);
    }
    static double number(const json &v, const std::string &path) {
        if (!v.is_number()) fail(path, "expected a number");
        double d = v.get<double>();
        if (!std::isfinite(d)) fail(path, "expected a finite number");
        return d;
    }
    static bool flag(const json &j, const char *key, const std::string &path) {
        if (!j.contains(key)) return false;
        if (!j[key].is_boolean()) fail(path + "." + key, "expected true or false");
        return j[key].get<bool>();
    }

    // Accepts a number as well as a string, so 1.5 and "1.5" give the same expression. The copy
    // lives in the file's texts, which keeps the returned pointer valid as long as the file.
    const char *text(const json &v, const std::string &path) {
        std::string s;
        if (v.is_string()) s = v.get<std::string>();
        else if (v.is_number()) s = v.dump();
        else fail(path, "expected an expression (a string or a number)");
        if (s.size() > KEL_CEXPR_TEXT_MAX || s.find('\0') != std::string::npos) fail(path, "expression too long");
        f_.texts.push_back(s);
        return f_.texts.back().c_str();
    }

    // [x, y, z] of expressions into three slots.
    void triple(const json &j, const char *key, const std::string &path, const char **out) {
        // The slots then stay null, since entry() clears the record before filling it.
        if (!j.contains(key)) return;
        const json &v = j[key];
        if (!v.is_array() || v.size() != 3) fail(path + "." + key, "expected three expressions");
        for (int i = 0; i < 3; ++i) out[i] = text(v[size_t(i)], path + "." + key + "[" + std::to_string(i) + "]");
    }

    void placement(const json &j, const std::string &path, Transform &t) {
        // Starts from the identity, so a missing placement, origin or rotation has no effect.
        // Columns 0 to 2 hold the rotation rows as written and column 3 the origin.
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 4; ++k) t.form3d[i][k] = i == k ? 1 : 0;
        if (!j.contains("placement")) return;
        const json &p = j["placement"];
        std::string pp = path + ".placement";
        object(p, pp, {"origin", "rotation"});
        if (p.contains("origin")) {
            const json &o = p["origin"];
            if (!o.is_array() || o.size() != 3) fail(pp + ".origin", "expected [x, y, z]");
            for (int i = 0; i < 3; ++i) t.form3d[i][3] = number(o[size_t(i)], pp + ".origin");
        }
        if (p.contains("rotation")) {
            const json &r = p["rotation"];
            if (!r.is_array() || r.size() != 3) fail(pp + ".rotation", "expected 3 rows of 3 numbers");
            for (int i = 0; i < 3; ++i) {
                if (!r[size_t(i)].is_array() || r[size_t(i)].size() != 3) fail(pp + ".rotation", "expected 3 rows of 3 numbers");
                for (int k = 0; k < 3; ++k) t.form3d[i][k] = number(r[size_t(i)][size_t(k)], pp + ".rotation");
            }
        }
    }

    void entry(const json &j, StringList *l, const std::string &path, int depth) {
        // Entries of all nested scripts share one deque, so the limit applies to the whole file
        // and not to each script.
        if (f_.entries.size() >= kMaxEntries) fail(path, "more than 100000 entries");
        if (!j.is_object() || !j.contains("kind") || !j["kind"].is_string()) fail(path, "an entry needs a \"kind\"");
        std::string kind = j["kind"].get<std::string>();
        f_.entries.emplace_back();
        // The reference stays valid while a sub-script below adds more entries, because growing a
        // deque at the end does not move its elements.
        ScriptEntry &e = f_.entries.back();
        // Makes expression slots that are never filled null and gives the unused parts of the
        // union a defined content.
        std::memset(&e, 0, sizeof e);
        // The position of a name is its type code, so the order must match the ANIM_ENTRY_
        // constants used in the switches below.
        static const char *kinds[] = {"keyframe", "savedview", "actor", "path", "camera", "target", "subscript"};
        e.type = -1;
        for (int i = 0; i < 7; ++i)
            if (kind == kinds[i]) e.type = i;
        // Checks the keys allowed for this kind before any value is read. The default case covers
        // saved views, cameras and targets, which share the same plain set.
        switch (e.type) {
            case ANIM_ENTRY_KEYFRAME:
                object(j, path, {"kind", "name", "file", "begin", "end", "skip", "easing", "interpolation"});
                break;
            case ANIM_ENTRY_ACTOR:
                object(j, path, {"kind", "name", "file", "begin", "end", "skip", "rotation", "translation", "scale"});
                break;
            case ANIM_ENTRY_PATH:
                object(j, path, {"kind", "name", "file", "begin", "end", "skip", "tag", "easing", "placement",
                                 "parameters", "distance"});
                break;
            case ANIM_ENTRY_SUBSCRIPT: object(j, path, {"kind", "begin", "end", "skip", "repeat", "script"}); break;
            case -1: fail(path + ".kind", "unknown kind \"" + kind + "\""); break;
            default: object(j, path, {"kind", "name", "file", "begin", "end", "skip"}); break;
        }
        e.begin = integer(j, "begin", path, INT32_MIN, INT32_MAX, 0);
        // Without an end the entry ends where it begins, so a begin of 10 alone gives 10 to 10.
        e.end = integer(j, "end", path, INT32_MIN, INT32_MAX, e.begin);
        e.skip = flag(j, "skip", path) ? 1 : 0;
        // Sub-scripts have no name or file: the key check above has already rejected both, so the
        // two strings are empty for them.
        std::string name = str(j, "name", path, e.type != ANIM_ENTRY_SUBSCRIPT);
        std::string file = str(j, "file", path, false);
        switch (e.type) {
            case ANIM_ENTRY_KEYFRAME: {
                e.u.keyFrame.easing = integer(j, "easing", path, 0, 4, 0);
                std::string m = str(j, "interpolation", path, false);
                if (!m.empty() && m != "linear" && m != "smooth")
                    fail(path + ".interpolation", "\"linear\" or \"smooth\"");
                e.u.keyFrame.interpolation = m == "smooth" ? 1 : 0;
                break;
            }
            case ANIM_ENTRY_ACTOR:
                // The nine slots are three groups of x, y, z: rotation in 0 to 2, translation in 3
                // to 5 and scale in 6 to 8.
                triple(j, "rotation", path, &e.u.actor[0]);
                triple(j, "translation", path, &e.u.actor[3]);
                triple(j, "scale", path, &e.u.actor[6]);
                break;
            case ANIM_ENTRY_PATH: {
                e.u.path.tag = integer(j, "tag", path, INT32_MIN, INT32_MAX, 0);
                e.u.path.easing = integer(j, "easing", path, 0, 4, 0);
                placement(j, path, e.u.path.placement);
                // The whole range from 0 to 1 applies unless the script gives its own pair.
                e.u.path.startParam = 0;
                e.u.path.endParam = 1;
                if (j.contains("parameters")) {
                    const json &p = j["parameters"];
                    if (!p.is_array() || p.size() != 2) fail(path + ".parameters", "expected [start, end]");
                    e.u.path.startParam = number(p[0], path + ".parameters[0]");
                    e.u.path.endParam = number(p[1], path + ".parameters[1]");
                }
                std::string d = str(j, "distance", path, false);
                // The text is copied into a fixed array inside the record, so one place must be
                // left for the terminator that the copy below includes.
                if (d.size() >= ANIM_EXPRESSION_MAX)
                    fail(path + ".distance", "a distance expression of at most 259 characters");
                e.u.path.hasDistance = d.empty() ? 0 : 1;
                std::memcpy(e.u.path.distance, d.c_str(), d.size() + 1);
                break;
            }
            case ANIM_ENTRY_SUBSCRIPT:
                e.u.sub.repeat = integer(j, "repeat", path, 0, 100000, 1);
                if (!j.contains("script")) fail(path, "\"script\" is missing");
                // The nested script gets its own two lists, so its entries do not mix with those
                // of the list being filled here.
                script(j["script"], e.u.sub.script, path + ".script", depth + 1);
                break;
            default: break;
        }
        // Each entry takes four strings: an empty one, the name carrying the type and the record's
        // address, the file, and another empty one. Counting from 0, entry n has its name at
        // string 4n + 1, so entry 2 has it at 9. The strings are added last, after all checks on
        // the entry have passed.
        append(l, "", nullptr);
        StringListInfo info{e.type, &e};
        append(l, name.c_str(), &info);
        append(l, file.c_str(), nullptr);
        append(l, "", nullptr);
    }
};

// Does nothing without a buffer; longer messages are cut to fit and still terminated.
void report(char *error, size_t bytes, const std::string &text) {
    if (error && bytes) std::snprintf(error, bytes, "%s", text.c_str());
}

// Line and column (from 1) of a byte offset.
void lineColumn(const char *data, size_t size, size_t at, size_t *line, size_t *column) {
    *line = 1;
    *column = 1;
    for (size_t i = 0; i < at && i < size; ++i) {
        if (data[i] == '\n') {
            ++*line;
            *column = 1;
        } else {
            ++*column;
        }
    }
}

}  // namespace

// Returns 0 on success, -1 for bad input and -116 when memory runs out. The name is used in
// messages and to resolve a relative design path, and may be null. A non-null designPath must hold
// KEL_MAXPATH bytes. The caller frees the result with qhScript_free.
int32_t qhScript_loadBuffer(AnimScriptFile **out, const char *data, size_t size, const char *name,
                            char *designPath, char *error, size_t errorBytes) {
    if (out) *out = nullptr;
    if (designPath) designPath[0] = 0;
    std::string file = name ? name : "script";
    if (!out || (!data && size)) {
        report(error, errorBytes, file + ": no script");
        return -1;
    }
    AnimScriptFile *f = nullptr;
    try {
        json j;
        try {
            j = json::parse(data, data + size);
        } catch (const json::parse_error &e) {
            size_t line, column;
            // The library counts bytes from 1 and uses 0 when it has no position, while lineColumn
            // wants an offset from 0.
            size_t at = e.byte > 0 ? e.byte - 1 : 0;
            lineColumn(data, size, at, &line, &column);
            std::string what = e.what();
            // The library's text begins with its own error number and position. What follows the
            // last ": " is kept, since the position is already given in front.
            size_t colon = what.rfind(": ");
            report(error, errorBytes,
                   file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                       (colon != std::string::npos ? what.substr(colon + 2) : what));
            return -1;
        }
        if (!j.is_object() || !j.contains("script")) {
            report(error, errorBytes, file + ": not a script file (no \"script\" member)");
            return -1;
        }
        f = new AnimScriptFile;
        // These keys mark a design file that carries its script inside. Its other top-level keys
        // are then accepted, and designPath stays empty because no separate design is named.
        bool isDesign = j.contains("elements") || j.contains("format");
        if (!isDesign) {
            for (auto it = j.begin(); it != j.end(); ++it)
                if (it.key() != "design" && it.key() != "script") throw Bad{"", "unknown key \"" + it.key() + "\""};
            if (!j.contains("design") || !j["design"].is_string()) throw Bad{"design", "expected a design file name"};
            std::string d = j["design"].get<std::string>();
            if (d.empty() || d.size() >= KEL_MAXPATH - 1 || d.find('\0') != std::string::npos)
                throw Bad{"design", "expected a design file name"};
            // A relative design name is taken from the script's folder: "part.dsn" named in
            // "shows/a.json" becomes "shows/part.dsn". Absolute names, and scripts given without a
            // folder, leave it as written.
            if (d[0] != '/' && name) {
                std::string n = name;
                size_t slash = n.rfind('/');
                if (slash != std::string::npos) d = n.substr(0, slash + 1) + d;
            }
            // Tested again because joining the folder may have made the name too long for the
            // caller's buffer.
            if (d.size() >= KEL_MAXPATH) throw Bad{"design", "design file name too long"};
            // Written before the script itself is read, so the design name can be set even when
            // the call then returns -1.
            if (designPath) std::snprintf(designPath, KEL_MAXPATH, "%s", d.c_str());
        }
        // The result is handed over only after the whole script has been read, so a caller never
        // receives a partly filled file.
        Reader(*f).script(j["script"], f->root, "script", 0);
        *out = f;
        return 0;
    } catch (const Bad &b) {
        report(error, errorBytes, file + ": at " + b.path + ": " + b.message);
    } catch (const std::bad_alloc &) {
        // Must be caught ahead of std::exception, its base class, or the -116 result would be
        // lost. The pointer is still null if the failure came before the file object was created,
        // and deleting null does nothing.
        delete f;
        report(error, errorBytes, file + ": out of memory");
        return -116;
    } catch (const std::exception &e) {
        // Also takes library errors other than parse_error, such as the out_of_range thrown for a
        // number like 1e999.
        report(error, errorBytes, file + ": " + e.what());
    }
    delete f;
    return -1;
}

// Reads the whole file into memory and passes the path on as the name, so messages show it and
// relative design names resolve against its folder.
int32_t qhScript_load(AnimScriptFile **out, const char *path, char *designPath, char *error, size_t errorBytes) {
    if (out) *out = nullptr;
    if (!path) {
        report(error, errorBytes, "no script file named");
        return -1;
    }
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            report(error, errorBytes, std::string(path) + ": " + std::strerror(errno));
            return -1;
        }
        std::ostringstream s;
        s << in.rdbuf();
        std::string data = s.str();
        return qhScript_loadBuffer(out, data.data(), data.size(), path, designPath, error, errorBytes);
    } catch (...) {
        report(error, errorBytes, std::string(path) + ": out of memory");
        return -116;
    }
}

// The record is part of the file object and must not be used after qhScript_free.
AnimScript *qhScript_record(AnimScriptFile *file) { return file ? &file->root : nullptr; }

int32_t qhScript_publishVariables(AnimScriptFile *file, int32_t context) {
    if (!file) return -1;
    try {
        // The context is noted before anything is published, so the destructor cleans up there
        // even if only some of the names go through. If noting it fails, nothing has been
        // published.
        file->published.push_back(context);
    } catch (...) {
        return -116;
    }
    int32_t r = 0;
    // A name that cannot be published does not stop the others; -1 then means that at least one is
    // missing, not that none is there.
    for (auto &v : file->variables)
        if (kelCExpression_symbolPublish(context, v.name.c_str(), 4, doubleTypeP, v.value) != 0) r = -1;
    return r;
}

// Also withdraws the variables from every context they were published in. Null is allowed.
void qhScript_free(AnimScriptFile *file) { delete file; }
