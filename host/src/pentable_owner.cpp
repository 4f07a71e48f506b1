// The pen-table owner application: reads pen-table files (docs/pen-tables.md),
// installs them into a view-filter module's variables as host blocks, and
// provides the text and line-style functions the filter runs through it.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "element_bytes.h"
#include "quillhost/testing.h"

namespace {

// ---- The parsed table -----------------------------------------------------------

struct Message {
    int32_t line;
    bool error;
    std::string text;  // "NAME:LINE: message"
};

struct ParsedSection {
    int32_t line = 0;
    std::string name;
    uint32_t criteria = 0;
    uint32_t weightMask = 0, classMask = 0;
    uint16_t levelMask[4] = {};
    uint32_t typeMask[4] = {}, fileMask[8] = {}, colorMask[8] = {}, fillMask[8] = {};
    std::string entity, value;
    std::vector<std::string> styles;
    PenSectionOutput output{};
    bool hasAction = false;
    const KelElementEntry *entry = nullptr;
    intptr_t entryArgument = 0;
    std::vector<std::string> criteriaText, outputText;
    std::string actionText;
};

}  // namespace

struct QhPenTable {
    std::string name;
    bool inherit = false;
    std::vector<std::pair<std::string, std::string>> substitutions;
    std::map<std::string, std::vector<double>> dashes;
    std::vector<ParsedSection> sections;
    std::vector<Message> messages;
    int32_t errors = 0;
    std::vector<std::string> summary;
};

namespace {

// ---- Tokens -----------------------------------------------------------------------

struct Token {
    std::string text;
    bool quoted = false;
};

// Splits a line into blank-separated words and quoted strings ("\"" and
// "\\" inside); '#' outside a string starts a comment. False for an
// unterminated string.
bool tokenize(const std::string &line, std::vector<Token> &out) {
    out.clear();
    size_t i = 0, n = line.size();
    while (i < n) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            Token t;
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                if (line[i] == '\\' && i + 1 < n && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    t.text += line[i + 1];
                    i += 2;
                } else if (line[i] == '"') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    t.text += line[i++];
                }
            }
            if (!closed) return false;
            out.push_back(std::move(t));
        } else {
            Token t;
            while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#' &&
                   line[i] != '"' && line[i] != '\v' && line[i] != '\f')
                t.text += line[i++];
            out.push_back(std::move(t));
        }
    }
    return true;
}

// List items: the words after the keyword, split further at commas.
std::vector<std::string> listItems(const std::vector<Token> &tokens, size_t from) {
    std::vector<std::string> items;
    for (size_t i = from; i < tokens.size(); ++i) {
        if (tokens[i].quoted) {
            items.push_back(tokens[i].text);
            continue;
        }
        std::string item;
        for (char c : tokens[i].text) {
            if (c == ',') {
                if (!item.empty()) items.push_back(item);
                item.clear();
            } else {
                item += c;
            }
        }
        if (!item.empty()) items.push_back(item);
    }
    return items;
}

bool parseInt(const std::string &s, int64_t &v) {
    if (s.empty()) return false;
    size_t i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        i = 1;
    }
    if (i >= s.size()) return false;
    int64_t x = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        if (x > 1000000000000LL) return false;
        x = x * 10 + (s[i] - '0');
    }
    v = neg ? -x : x;
    return true;
}

bool parseDouble(const std::string &s, double &v) {
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    return end && *end == '\0' && errno == 0 && std::isfinite(v);
}

// Element kind names (as design files write them) for the type criterion.
const std::map<std::string, int32_t> &kindNames() {
    static const auto *m = new std::map<std::string, int32_t>{
        {"cell", 2}, {"line", 3}, {"lineString", 4}, {"savedView", 5}, {"shape", 6},
        {"textNode", 7}, {"curve", 11}, {"complexChain", 12}, {"conic", 13},
        {"complexShape", 14}, {"ellipse", 15}, {"arc", 16}, {"text", 17}, {"surface", 18},
        {"solid", 19}, {"pointString", 22}, {"cone", 23}, {"bsplineSurface", 24},
        {"bsplineCurve", 27}, {"sharedCellDefinition", 34}, {"sharedCell", 35},
        {"raster", 87}, {"rasterComponent", 88}};
    return *m;
}

// ---- The parser --------------------------------------------------------------------

class Parser {
public:
    explicit Parser(QhPenTable &t) : t_(t) {}
    void run(const char *text, size_t bytes);

private:
    void error(int32_t line, const std::string &m) { add(line, true, m); }
    void warning(int32_t line, const std::string &m) { add(line, false, m); }
    void add(int32_t line, bool isError, const std::string &m) {
        t_.messages.push_back({line, isError, t_.name + ":" + std::to_string(line) + ": " + m});
        if (isError) ++t_.errors;
    }
    void line(int32_t number, const std::vector<Token> &tokens);
    bool maskList(int32_t line, const std::string &keyword, const std::vector<Token> &tokens,
                  ParsedSection &s);
    void rangeList(int32_t line, const std::string &keyword, const std::vector<Token> &tokens,
                   std::string &field);
    void action(int32_t line, ParsedSection &s, int32_t action, const std::string &text);
    void finishSection();

    QhPenTable &t_;
    ParsedSection *current_ = nullptr;
    int32_t catchAllLine_ = 0;  // a section with no criteria: the ones after it are never reached
    int32_t firstOutputLine_ = 0;
};

void Parser::finishSection() {
    ParsedSection *s = current_;
    if (!s) return;
    if (s->output.action == PEN_ACTION_DROP && s->hasAction && s->output.outputs != 0)
        warning(firstOutputLine_, "outputs beside drop have no effect");
    bool noCriteria = s->criteria == 0 && s->entity.empty() && s->value.empty();
    if (noCriteria && !catchAllLine_) catchAllLine_ = s->line;
    current_ = nullptr;
}

void Parser::run(const char *text, size_t bytes) {
    if (bytes > QH_PENTABLE_MAX_BYTES) {
        error(0, "file larger than 1 MiB");
        return;
    }
    size_t at = 0;
    int32_t number = 0;
    std::vector<Token> tokens;
    while (at < bytes) {
        const void *nl = std::memchr(text + at, '\n', bytes - at);
        size_t end = nl ? static_cast<size_t>(static_cast<const char *>(nl) - text) : bytes;
        std::string l(text + at, end - at);
        at = end + 1;
        ++number;
        if (!tokenize(l, tokens)) {
            error(number, "unterminated quoted string");
            continue;
        }
        if (!tokens.empty()) line(number, tokens);
    }
    finishSection();
}

bool Parser::maskList(int32_t ln, const std::string &kw, const std::vector<Token> &tokens,
                      ParsedSection &s) {
    struct Criterion {
        const char *name;
        uint32_t bit;
        int32_t low, high;
    };
    static const Criterion kCriteria[] = {
        {"weight", PEN_CRITERION_WEIGHT, 0, 31}, {"class", PEN_CRITERION_CLASS, 0, 31},
        {"level", PEN_CRITERION_LEVEL, 1, 64},   {"type", PEN_CRITERION_TYPE, 0, 127},
        {"file", PEN_CRITERION_FILE, 0, 255},    {"colour", PEN_CRITERION_COLOR, 0, 255},
        {"color", PEN_CRITERION_COLOR, 0, 255},  {"fill", PEN_CRITERION_FILL, 0, 255},
    };
    const Criterion *crit = nullptr;
    for (const Criterion &x : kCriteria)
        if (kw == x.name) crit = &x;
    if (!crit) return false;
    std::vector<std::string> items = listItems(tokens, 1);
    if (items.empty()) {
        error(ln, kw + ": no values");
        return true;
    }
    for (const std::string &item : items) {
        int64_t lo = 0, hi = 0;
        bool ok = false;
        if (crit->bit == PEN_CRITERION_TYPE && kindNames().count(item)) {
            lo = hi = kindNames().at(item);
            ok = true;
        } else if (parseInt(item, lo)) {
            hi = lo;
            ok = true;
        } else {
            size_t dash = item.find('-', 1);
            if (dash != std::string::npos && parseInt(item.substr(0, dash), lo) &&
                parseInt(item.substr(dash + 1), hi) && lo <= hi)
                ok = true;
        }
        if (!ok) {
            error(ln, kw + ": \"" + item + "\" is neither a number nor a range");
            continue;
        }
        if (lo < crit->low || hi > crit->high) {
            error(ln, kw + ": " + item + " outside " + std::to_string(crit->low) + "-" +
                          std::to_string(crit->high));
            continue;
        }
        for (int64_t v = lo; v <= hi; ++v) {
            uint32_t u = static_cast<uint32_t>(v);
            switch (crit->bit) {
            case PEN_CRITERION_WEIGHT: s.weightMask |= 1u << u; break;
            case PEN_CRITERION_CLASS: s.classMask |= 1u << u; break;
            case PEN_CRITERION_LEVEL:
                s.levelMask[(u - 1) / 16] = static_cast<uint16_t>(s.levelMask[(u - 1) / 16] | 1u << ((u - 1) % 16));
                break;
            case PEN_CRITERION_TYPE: s.typeMask[u / 32] |= 1u << (u % 32); break;
            case PEN_CRITERION_FILE: s.fileMask[u / 32] |= 1u << (u % 32); break;
            case PEN_CRITERION_COLOR: s.colorMask[u / 32] |= 1u << (u % 32); break;
            case PEN_CRITERION_FILL: s.fillMask[u / 32] |= 1u << (u % 32); break;
            }
        }
    }
    s.criteria |= crit->bit;
    std::string shown;
    for (const std::string &item : items) shown += (shown.empty() ? "" : ",") + item;
    s.criteriaText.push_back(std::string(crit->name == std::string("color") ? "colour" : crit->name) +
                             " " + shown);
    return true;
}

// A token of a range list as the filter reads it: it passes something when
// it holds a number, or two numbers around a minus sign, at its start.
bool rangeTokenPasses(const std::string &token) {
    const char *s = token.c_str();
    char *end = nullptr;
    if (token.find('-') == std::string::npos) {
        std::strtoll(s, &end, 10);
        return end != s;
    }
    long long a = std::strtoll(s, &end, 10);
    if (end == s || *end != '-') return false;
    const char *b0 = end + 1;
    long long b = std::strtoll(b0, &end, 10);
    if (end == b0) return false;
    return static_cast<uint32_t>(a) <= static_cast<uint32_t>(b);
}

void Parser::rangeList(int32_t ln, const std::string &kw, const std::vector<Token> &tokens,
                       std::string &field) {
    std::vector<std::string> items = listItems(tokens, 1);
    if (items.empty()) {
        error(ln, kw + ": no values");
        return;
    }
    std::string text = field;
    for (const std::string &item : items) {
        if (!rangeTokenPasses(item)) warning(ln, kw + ": \"" + item + "\" never passes");
        text += (text.empty() ? "" : ",") + item;
    }
    if (text.size() > PEN_RANGES_MAX - 1) {
        error(ln, kw + ": range list longer than 255 characters");
        return;
    }
    field = text;
}

void Parser::action(int32_t ln, ParsedSection &s, int32_t a, const std::string &text) {
    if (s.hasAction) {
        error(ln, "a second action in one section");
        return;
    }
    s.hasAction = true;
    s.output.action = a;
    s.actionText = text;
}

void Parser::line(int32_t ln, const std::vector<Token> &tokens) {
    const std::string &kw = tokens[0].text;
    const size_t args = tokens.size() - 1;
    auto needSection = [&]() -> ParsedSection * {
        if (!current_) error(ln, kw + " outside a section");
        return current_;
    };
    auto one = [&](int64_t low, int64_t high, int64_t &v) {
        if (args != 1 || !parseInt(tokens[1].text, v)) {
            error(ln, kw + ": expected one number");
            return false;
        }
        if (v < low || v > high) {
            error(ln, kw + ": " + tokens[1].text + " outside " + std::to_string(low) + "-" + std::to_string(high));
            return false;
        }
        return true;
    };
    auto noteOutput = [&](ParsedSection &s, uint32_t bit, const std::string &text) {
        if (!s.output.outputs) firstOutputLine_ = ln;
        s.output.outputs |= bit;
        s.outputText.push_back(text);
    };
    if (tokens[0].quoted) {
        error(ln, "expected a keyword, not a quoted string");
        return;
    }
    if (kw == "inherit-cell-section") {
        std::string v = args == 1 ? tokens[1].text : "";
        if (v == "yes" || v == "on" || v == "1") t_.inherit = true;
        else if (v == "no" || v == "off" || v == "0") t_.inherit = false;
        else error(ln, "inherit-cell-section: expected yes or no");
    } else if (kw == "linestyle") {
        if (args < 2) {
            error(ln, "linestyle: expected a name and dash lengths");
            return;
        }
        const std::string &name = tokens[1].text;
        if (name.size() > PEN_LINESTYLE_MAX - 1) {
            error(ln, "linestyle: style name longer than 63 characters");
            return;
        }
        std::vector<double> d;
        for (size_t i = 2; i < tokens.size(); ++i) {
            double v = 0;
            if (!parseDouble(tokens[i].text, v) || v < 0) {
                error(ln, "linestyle: \"" + tokens[i].text + "\" is not a dash length");
                return;
            }
            d.push_back(v);
        }
        t_.dashes[name] = d;
    } else if (kw == "substitute") {
        if (args != 2) {
            error(ln, "substitute: expected a search text and a replacement");
            return;
        }
        if (tokens[1].text.size() > KEL_TEXT_MAX || tokens[2].text.size() > KEL_TEXT_MAX) {
            error(ln, "substitute: text longer than 255 characters");
            return;
        }
        t_.substitutions.emplace_back(tokens[1].text, tokens[2].text);
    } else if (kw == "section") {
        finishSection();
        if (args > 1) error(ln, "section: expected at most a name");
        if (catchAllLine_)
            warning(ln, "never reached: the section of line " + std::to_string(catchAllLine_) +
                            " has no criteria");
        t_.sections.emplace_back();
        current_ = &t_.sections.back();
        current_->line = ln;
        current_->name = args >= 1 ? tokens[1].text : "";
    } else if (kw == "entity" || kw == "value") {
        if (ParsedSection *s = needSection())
            rangeList(ln, kw, tokens, kw == "entity" ? s->entity : s->value);
    } else if (kw == "style") {
        ParsedSection *s = needSection();
        if (!s) return;
        std::vector<std::string> items = listItems(tokens, 1);
        if (items.empty()) error(ln, "style: no values");
        for (const std::string &item : items) {
            if (item.size() > PEN_LINESTYLE_MAX - 1) {
                error(ln, "style: style name longer than 63 characters");
                return;
            }
        }
        std::string shown;
        for (const std::string &item : items) {
            s->styles.push_back(item);
            shown += (shown.empty() ? "" : ",") + item;
        }
        s->criteria |= PEN_CRITERION_STYLE;
        s->criteriaText.push_back("style " + shown);
    } else if (kw == "drop") {
        if (ParsedSection *s = needSection()) {
            if (args) error(ln, "drop takes no value");
            action(ln, *s, PEN_ACTION_DROP, "drop");
        }
    } else if (kw == "result") {
        ParsedSection *s = needSection();
        int64_t v = 0;
        if (s && one(INT32_MIN, INT32_MAX, v)) action(ln, *s, static_cast<int32_t>(v), "result " + tokens[1].text);
    } else if (kw == "entry") {
        ParsedSection *s = needSection();
        if (!s) return;
        if (args < 1 || args > 2) {
            error(ln, "entry: expected an entry name and an optional argument");
            return;
        }
        const KelElementEntry *e = kelElementEntry_find(tokens[1].text.c_str());
        if (!e) {
            error(ln, "entry: unknown element entry \"" + tokens[1].text + "\"");
            return;
        }
        int64_t arg = -1;
        if (args == 2 && !parseInt(tokens[2].text, arg)) {
            error(ln, "entry: the argument is not a number");
            return;
        }
        s->entry = e;
        s->entryArgument = static_cast<intptr_t>(arg);
        action(ln, *s, PEN_ACTION_ENTRY, "entry " + tokens[1].text + (args == 2 ? " " + tokens[2].text : ""));
    } else if (kw == "set-colour" || kw == "set-color") {
        ParsedSection *s = needSection();
        int64_t v = 0;
        if (s && one(0, 255, v)) {
            s->output.color = static_cast<int32_t>(v);
            noteOutput(*s, PEN_OUTPUT_COLOR, "set-colour " + tokens[1].text);
        }
    } else if (kw == "set-fill") {
        ParsedSection *s = needSection();
        int64_t v = 0;
        if (s && one(-1, 255, v)) {
            s->output.fillColor = static_cast<int32_t>(v);
            noteOutput(*s, PEN_OUTPUT_FILL, "set-fill " + tokens[1].text);
        }
    } else if (kw == "set-weight") {
        ParsedSection *s = needSection();
        int64_t v = 0;
        if (s && one(0, 31, v)) {
            s->output.weight = static_cast<int32_t>(v);
            noteOutput(*s, PEN_OUTPUT_WEIGHT, "set-weight " + tokens[1].text);
        }
    } else if (kw == "defer") {
        ParsedSection *s = needSection();
        int64_t v = 0;
        if (s && one(INT32_MIN, INT32_MAX, v)) {
            s->output.priority = static_cast<int32_t>(v);
            noteOutput(*s, PEN_OUTPUT_DEFER, "defer " + tokens[1].text);
        }
    } else if (kw == "set-style") {
        ParsedSection *s = needSection();
        if (!s) return;
        double scale = 0;
        if (!(args == 1 || (args == 3 && tokens[2].text == "scale" && parseDouble(tokens[3].text, scale)))) {
            error(ln, "set-style: expected a style number or name and an optional \"scale S\"");
            return;
        }
        const std::string &name = tokens[1].text;
        if (name.size() > PEN_LINESTYLE_MAX - 1) {
            error(ln, "set-style: style name longer than 63 characters");
            return;
        }
        std::memset(s->output.lineStyle, 0, sizeof s->output.lineStyle);
        std::memcpy(s->output.lineStyle, name.data(), name.size());
        s->output.styleScale = scale;
        noteOutput(*s, PEN_OUTPUT_STYLE, "set-style " + name + (args == 3 ? " scale " + tokens[3].text : ""));
    } else if (kw == "weight" || kw == "class" || kw == "level" || kw == "type" || kw == "file" ||
               kw == "colour" || kw == "color" || kw == "fill") {
        if (ParsedSection *s = needSection()) maskList(ln, kw, tokens, *s);
    } else {
        error(ln, "unknown keyword \"" + kw + "\"");
    }
}

void buildSummary(QhPenTable &t) {
    t.summary.clear();
    for (const ParsedSection &s : t.sections) {
        std::string l = "section";
        if (!s.name.empty()) l += " \"" + s.name + "\"";
        l += " (line " + std::to_string(s.line) + "):";
        std::string crit;
        for (const std::string &c : s.criteriaText) crit += (crit.empty() ? " " : "; ") + c;
        if (!s.entity.empty()) crit += (crit.empty() ? " " : "; ") + std::string("entity ") + s.entity;
        if (!s.value.empty()) crit += (crit.empty() ? " " : "; ") + std::string("value ") + s.value;
        l += crit.empty() ? " every element" : crit;
        std::string out;
        for (const std::string &o : s.outputText) out += (out.empty() ? "" : ", ") + o;
        if (!s.actionText.empty()) out += (out.empty() ? "" : ", ") + s.actionText;
        l += " -> " + (out.empty() ? std::string("draw") : out);
        t.summary.push_back(l);
    }
    for (const auto &p : t.substitutions) t.summary.push_back("substitute \"" + p.first + "\" -> \"" + p.second + "\"");
    for (const auto &d : t.dashes) {
        std::string l = "linestyle " + d.first + ":";
        for (double v : d.second) {
            char b[32];
            std::snprintf(b, sizeof b, " %g", v);
            l += b;
        }
        t.summary.push_back(l);
    }
    t.summary.push_back(std::string("inherit-cell-section ") + (t.inherit ? "yes" : "no"));
}

// ---- Installed chains ------------------------------------------------------------------

struct Installed {
    PenTableSection *sections = nullptr;
    StringList *substitutions = nullptr;
};

std::mutex gLock;
std::map<const DlmGlobals *, Installed> &installed() {
    static auto *m = new std::map<const DlmGlobals *, Installed>;
    return *m;
}
// Every chain head ever installed: a filter may key what it derives from a
// chain by the head's address, so no two tables share one.
std::set<const void *> &usedHeads() {
    static auto *s = new std::set<const void *>;
    return *s;
}

void freeChain(PenTableSection *s) {
    while (s) {
        PenTableSection *next = s->next;
        kelStringList_free(s->styleNames);
        dlmSystem_kelFree(s);
        s = next;
    }
}

PenTableSection *buildSection(const ParsedSection &parsed) {
    auto *s = static_cast<PenTableSection *>(dlmSystem_kelCalloc(1, sizeof(PenTableSection)));
    if (!s) return nullptr;
    s->criteria = parsed.criteria;
    s->weightMask = parsed.weightMask;
    s->classMask = parsed.classMask;
    std::memcpy(s->levelMask, parsed.levelMask, sizeof s->levelMask);
    std::memcpy(s->typeMask, parsed.typeMask, sizeof s->typeMask);
    std::memcpy(s->fileMask, parsed.fileMask, sizeof s->fileMask);
    std::memcpy(s->colorMask, parsed.colorMask, sizeof s->colorMask);
    std::memcpy(s->fillMask, parsed.fillMask, sizeof s->fillMask);
    std::memcpy(s->entityRanges, parsed.entity.data(), std::min(parsed.entity.size(), sizeof s->entityRanges - 1));
    std::memcpy(s->valueRanges, parsed.value.data(), std::min(parsed.value.size(), sizeof s->valueRanges - 1));
    s->output = parsed.output;
    s->elementEntry = parsed.entry;
    s->entryArgument = parsed.entryArgument;
    if (!parsed.styles.empty()) {
        s->styleNames = kelStringList_create();
        if (!s->styleNames) {
            dlmSystem_kelFree(s);
            return nullptr;
        }
        for (const std::string &n : parsed.styles)
            if (kelStringList_append(s->styleNames, n.c_str(), nullptr) != 0) {
                freeChain(s);
                return nullptr;
            }
    }
    return s;
}

PenTableSection *buildChain(const QhPenTable &t, bool &ok) {
    ok = true;
    PenTableSection *head = nullptr, **link = &head;
    for (const ParsedSection &parsed : t.sections) {
        PenTableSection *s = buildSection(parsed);
        if (!s) {
            freeChain(head);
            ok = false;
            return nullptr;
        }
        *link = s;
        link = &s->next;
    }
    // A head at an address used before is moved to a fresh block.
    std::vector<PenTableSection *> retired;
    while (head && usedHeads().count(head)) {
        auto *moved = static_cast<PenTableSection *>(dlmSystem_kelMalloc(sizeof(PenTableSection)));
        if (!moved) {
            for (PenTableSection *r : retired) dlmSystem_kelFree(r);
            freeChain(head);
            ok = false;
            return nullptr;
        }
        std::memcpy(moved, head, sizeof *moved);
        retired.push_back(head);
        head = moved;
    }
    for (PenTableSection *r : retired) dlmSystem_kelFree(r);
    try {
        if (head) usedHeads().insert(head);
    } catch (const std::bad_alloc &) {
        freeChain(head);
        ok = false;
        return nullptr;
    }
    return head;
}

// ---- The owner's functions ---------------------------------------------------------------

// Puts a new descriptor in the place of the old one: chain links, parent,
// file place and filter mark; frees the old one.
void replaceDescriptor(ElementDescr **slot, ElementDescr *fresh) {
    ElementDescr *old = *slot;
    fresh->next = old->next;
    fresh->previous = old->previous;
    fresh->parent = old->parent;
    fresh->filterMark = old->filterMark;
    fresh->filePosition = old->filePosition;
    fresh->fileNumber = old->fileNumber;
    if (fresh->next) fresh->next->previous = fresh;
    if (fresh->previous) fresh->previous->next = fresh;
    if (fresh->parent && fresh->parent->components == old) fresh->parent->components = fresh;
    // A component keeps its parent's view of it; the text has no components.
    old->next = old->previous = old->parent = nullptr;
    *slot = fresh;
    kelElmdscr_freeAll(&old);
}

intptr_t replaceTextIn(intptr_t a1, intptr_t a2, intptr_t a3);

// fn(&descr, newText, file): gives a text element the new string.
intptr_t replaceText(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t, intptr_t, intptr_t) {
    try {
        return replaceTextIn(a1, a2, a3);
    } catch (const std::bad_alloc &) {
        return -116;
    }
}

intptr_t replaceTextIn(intptr_t a1, intptr_t a2, intptr_t a3) {
    auto **slot = reinterpret_cast<ElementDescr **>(a1);
    const char *text = reinterpret_cast<const char *>(a2);
    if (!slot || !*slot || !text) return -102;
    ElementDescr *d = *slot;
    const uint32_t bytes = kelElement_size(d);
    const uint32_t at = tcbP && tcbP->ndices == 2 ? qhel::kText2dCount : qhel::kText3dCount;
    if (kelElement_getType(d) != KEL_TYPE_TEXT || bytes < at + 2) return -102;
    size_t length = strnlen(text, KEL_TEXT_MAX);
    uint16_t attrIndex = static_cast<uint16_t>(d->el[KEL_EL_ATTRINDEX] | d->el[KEL_EL_ATTRINDEX + 1] << 8);
    uint32_t attrStart = std::min<uint32_t>(36u + 2u * attrIndex, bytes);
    attrStart = std::max(attrStart, at + 2);
    uint32_t fixed = static_cast<uint32_t>((at + 2 + length + 1) & ~size_t{1});
    uint32_t total = fixed + (bytes - attrStart);
    if (total > KEL_ELEMENT_MAX_BYTES) return -102;
    std::vector<uint8_t> el(total, 0);
    std::memcpy(el.data(), d->el, at);
    el[at] = static_cast<uint8_t>(length);
    std::memcpy(el.data() + at + 2, text, length);
    std::memcpy(el.data() + fixed, d->el + attrStart, bytes - attrStart);
    uint16_t wtf = static_cast<uint16_t>((total - 4) / 2);
    uint16_t ai = static_cast<uint16_t>((fixed - 36) / 2);
    el[KEL_EL_WTF] = static_cast<uint8_t>(wtf);
    el[KEL_EL_WTF + 1] = static_cast<uint8_t>(wtf >> 8);
    el[KEL_EL_ATTRINDEX] = static_cast<uint8_t>(ai);
    el[KEL_EL_ATTRINDEX + 1] = static_cast<uint8_t>(ai >> 8);
    ElementDescr *fresh = nullptr;
    int32_t st = kelElmdscr_new(&fresh, el.data(), total);
    if (st != 0) return st;
    kelElmdscr_validate(fresh, static_cast<int32_t>(a3));
    replaceDescriptor(slot, fresh);
    return 0;
}

// fn(&descr, PenLineStyleArgument *, file): gives the element the named style.
intptr_t addLineStyle(intptr_t a1, intptr_t a2, intptr_t, intptr_t, intptr_t, intptr_t) {
    auto **slot = reinterpret_cast<ElementDescr **>(a1);
    const auto *arg = reinterpret_cast<const PenLineStyleArgument *>(a2);
    if (!slot || !*slot || !arg || !arg->output) return -102;
    char name[PEN_LINESTYLE_MAX + 1];
    size_t n = strnlen(arg->output->lineStyle, PEN_LINESTYLE_MAX);
    std::memcpy(name, arg->output->lineStyle, n);
    name[n] = '\0';
    KelLineStyleParams params{};
    const KelLineStyleParams *p = arg->parameters;
    if (!p && arg->output->styleScale != 0.0) {
        params.modifiers = 1;
        params.scale = arg->output->styleScale;
        p = &params;
    }
    return kelElement_setLineStyle(*slot, nullptr, nullptr, name, p);
}

KelDesc *ownerDesc() {
    static KelDesc *d = [] {
        KelDesc *k = kelSystem_registerApp("pentable owner", nullptr);
        static const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        for (int32_t m = 0; m < 12; ++m) qhResource_defineFor(k, 2, m, kMonths[m]);
        return k;
    }();
    return d;
}

bool validTargets(const QhPenTableTargets *t) {
    return t && t->globals && t->replaceText && t->addLineStyle && t->ownerDesc;
}

}  // namespace

extern "C" {

QhPenTable *qhPenTable_parse(const char *name, const char *text, size_t bytes) {
    try {
        auto *t = new QhPenTable;
        t->name = name ? name : "pen table";
        Parser p(*t);
        p.run(text ? text : "", text ? bytes : 0);
        std::stable_sort(t->messages.begin(), t->messages.end(),
                         [](const Message &a, const Message &b) { return a.line < b.line; });
        buildSummary(*t);
        return t;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

QhPenTable *qhPenTable_load(const char *path) {
    try {
        std::string name = path ? path : "";
        std::FILE *f = path ? std::fopen(path, "rb") : nullptr;
        if (!f) {
            auto *t = new QhPenTable;
            t->name = name;
            t->messages.push_back({0, true, name + ": cannot read: " + std::strerror(errno)});
            t->errors = 1;
            return t;
        }
        std::string data;
        char buf[65536];
        size_t n;
        bool tooLarge = false;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            data.append(buf, n);
            if (data.size() > QH_PENTABLE_MAX_BYTES) {
                tooLarge = true;
                break;
            }
        }
        bool failed = std::ferror(f) != 0;
        std::fclose(f);
        if (failed || tooLarge) {
            auto *t = new QhPenTable;
            t->name = name;
            t->messages.push_back({0, true, name + (tooLarge ? ": file larger than 1 MiB" : ": read error")});
            t->errors = 1;
            return t;
        }
        return qhPenTable_parse(name.c_str(), data.data(), data.size());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void qhPenTable_free(QhPenTable *table) { delete table; }

int32_t qhPenTable_errorCount(const QhPenTable *t) { return t ? t->errors : 1; }
int32_t qhPenTable_messageCount(const QhPenTable *t) {
    return t ? static_cast<int32_t>(t->messages.size()) : 0;
}
const char *qhPenTable_message(const QhPenTable *t, int32_t i, int32_t *line, int32_t *isError) {
    if (!t || i < 0 || static_cast<size_t>(i) >= t->messages.size()) return nullptr;
    const Message &m = t->messages[static_cast<size_t>(i)];
    if (line) *line = m.line;
    if (isError) *isError = m.error ? 1 : 0;
    return m.text.c_str();
}
int32_t qhPenTable_summaryCount(const QhPenTable *t) {
    return t ? static_cast<int32_t>(t->summary.size()) : 0;
}
const char *qhPenTable_summary(const QhPenTable *t, int32_t i) {
    if (!t || i < 0 || static_cast<size_t>(i) >= t->summary.size()) return nullptr;
    return t->summary[static_cast<size_t>(i)].c_str();
}

int32_t qhPenTable_dashPattern(const QhPenTable *t, const char *name, double *dashes, int32_t max) {
    if (!t || !name) return -1;
    auto it = t->dashes.find(name);
    if (it == t->dashes.end()) return -1;
    int32_t n = static_cast<int32_t>(std::min<size_t>(it->second.size(), max > 0 ? static_cast<size_t>(max) : 0));
    for (int32_t i = 0; i < n && dashes; ++i) dashes[i] = it->second[static_cast<size_t>(i)];
    return static_cast<int32_t>(it->second.size());
}

int32_t qhPenTable_install(const QhPenTable *t, const QhPenTableTargets *targets) {
    if (!t || t->errors || !validTargets(targets)) return -1;
    try {
        std::lock_guard<std::mutex> g(gLock);
        KelDesc *owner = ownerDesc();
        Installed &slot = installed()[targets->globals];
        bool ok = true;
        PenTableSection *chain = buildChain(*t, ok);
        if (!ok) return -116;
        StringList *subs = nullptr;
        if (!t->substitutions.empty()) {
            subs = kelStringList_create();
            bool failed = !subs;
            for (const auto &p : t->substitutions)
                if (!failed && (kelStringList_append(subs, p.first.c_str(), nullptr) != 0 ||
                                kelStringList_append(subs, p.second.c_str(), nullptr) != 0))
                    failed = true;
            if (failed) {
                kelStringList_free(subs);
                freeChain(chain);
                return -116;
            }
        }
        Installed old = slot;
        DlmGlobals *gl = targets->globals;
        gl->inheritCellSection = t->inherit ? 1 : 0;
        gl->cellState = 0;
        gl->activeA = 1;
        gl->activeB = 0;
        gl->textSubstitutions = subs;
        gl->sections = chain;
        *targets->replaceText = replaceText;
        *targets->addLineStyle = addLineStyle;
        *targets->ownerDesc = owner;
        slot = {chain, subs};
        freeChain(old.sections);
        kelStringList_free(old.substitutions);
        return 0;
    } catch (const std::bad_alloc &) {
        return -116;
    }
}

void qhPenTable_uninstall(const QhPenTableTargets *targets) {
    if (!validTargets(targets)) return;
    std::lock_guard<std::mutex> g(gLock);
    DlmGlobals *gl = targets->globals;
    gl->activeA = gl->activeB = 0;
    gl->cellState = 0;
    gl->sections = nullptr;
    gl->textSubstitutions = nullptr;
    *targets->replaceText = nullptr;
    *targets->addLineStyle = nullptr;
    *targets->ownerDesc = nullptr;
    auto it = installed().find(gl);
    if (it == installed().end()) return;
    freeChain(it->second.sections);
    kelStringList_free(it->second.substitutions);
    installed().erase(it);
}

KelDesc *qhPenTable_ownerDesc(void) {
    try {
        return ownerDesc();
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
