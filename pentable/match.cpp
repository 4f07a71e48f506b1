// Section criteria, style names, range lists and the linkage walk, and the
// per-chain index that gives the walk's first match without testing every
// section.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "internal.h"

namespace pt {

// ---- Direct element fields ------------------------------------------------------

uint32_t elementBytes(const ElementDescr *d) { return d ? kelElement_size(d) : 0; }

uint16_t read16(const ElementDescr *d, uint32_t offset) {
    uint32_t n = elementBytes(d);
    if (n < 2 || offset > n - 2) return 0;
    return static_cast<uint16_t>(d->el[offset] | d->el[offset + 1] << 8);
}

uint32_t read32(const ElementDescr *d, uint32_t offset) {
    uint32_t n = elementBytes(d);
    if (n < 4 || offset > n - 4) return 0;
    const uint8_t *p = d->el + offset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool isComponent(const ElementDescr *d) { return (read16(d, 0) & KEL_EL_COMPONENT) != 0; }
bool hasAttributeData(const ElementDescr *d) {
    return (read16(d, KEL_EL_PROPERTIES) & KEL_PROP_ATTRIBUTES) != 0;
}
uint32_t textCountOffset() { return tcbP && tcbP->ndices == 2 ? 64 : 80; }

// ---- Range lists ------------------------------------------------------------------

namespace {

constexpr size_t kRangeChars = PEN_RANGES_MAX - 1;

bool isSeparator(char c) { return c == ',' || c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A number as "%ld" reads it: blanks, an optional sign, digits; saturated
// like strtol. Advances p past what was read.
bool readLong(const char *&p, const char *end, int64_t &out) {
    const char *s = p;
    while (s < end && isBlank(*s)) ++s;
    bool negative = false;
    if (s < end && (*s == '+' || *s == '-')) negative = *s++ == '-';
    if (s >= end || *s < '0' || *s > '9') return false;
    uint64_t v = 0;
    bool over = false;
    for (; s < end && *s >= '0' && *s <= '9'; ++s) {
        if (v > (static_cast<uint64_t>(INT64_MAX) + 1 - (*s - '0')) / 10) over = true;
        else v = v * 10 + static_cast<uint64_t>(*s - '0');
    }
    if (negative) out = over || v > static_cast<uint64_t>(INT64_MAX) ? INT64_MIN : -static_cast<int64_t>(v);
    else out = over || v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
    p = s;
    return true;
}

// The unsigned 32-bit value a number read as a 64-bit long compares as.
uint32_t asU32(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }

}  // namespace

bool rangeFieldUsed(const char *field) { return field[0] != '\0'; }

void parseRanges(const char *field, RangeList &out) {
    out.ranges.clear();
    size_t n = 0;
    while (n < kRangeChars && field[n]) ++n;
    const char *p = field, *end = field + n;
    while (p < end) {
        while (p < end && isSeparator(*p)) ++p;
        const char *t = p;
        while (p < end && !isSeparator(*p)) ++p;
        if (t == p) continue;
        const char *r = t;
        int64_t a = 0, b = 0;
        if (std::memchr(t, '-', static_cast<size_t>(p - t))) {
            if (readLong(r, p, a) && r < p && *r == '-' && (++r, readLong(r, p, b)))
                out.ranges.push_back({asU32(a), asU32(b)});
        } else if (readLong(r, p, a)) {
            out.ranges.push_back({asU32(a), asU32(a)});
        }
    }
}

// ---- Element values ------------------------------------------------------------------

void ElementQuery::symbology() {
    if (haveSymbology_) return;
    haveSymbology_ = true;
    kelElement_getSymbology(&colour_, &weight_, &style_, d_);
}
void ElementQuery::properties() {
    if (haveProperties_) return;
    haveProperties_ = true;
    kelElement_getProperties(&level_, nullptr, &class_, nullptr, nullptr, nullptr, nullptr, nullptr, d_);
}
int32_t ElementQuery::colour() { return symbology(), colour_; }
int32_t ElementQuery::weight() { return symbology(), weight_; }
int32_t ElementQuery::level() { return properties(), level_; }
int32_t ElementQuery::elementClass() { return properties(), class_; }
int32_t ElementQuery::fill() {
    if (!haveFill_) {
        haveFill_ = true;
        fill_ = kelElement_getFillColor(d_);
    }
    return fill_;
}
int32_t ElementQuery::type() {
    if (!haveType_) {
        haveType_ = true;
        type_ = kelElement_getType(d_);
    }
    return type_;
}

void ElementQuery::lineStyle() {
    if (haveStyle_) return;
    haveStyle_ = true;
    char name[KEL_LINESTYLE_NAME_MAX] = {};
    if (kelElement_getLineStyle(name, nullptr, d_, file_, nullptr) == 0) {
        named_ = true;
        std::memcpy(styleName_, name, sizeof name);
        styleName_[KEL_LINESTYLE_NAME_MAX] = '\0';
    } else {
        named_ = false;
        std::snprintf(styleName_, sizeof styleName_, "%d", static_cast<int>(symbology(), style_));
    }
}
const char *ElementQuery::styleName() { return lineStyle(), styleName_; }
bool ElementQuery::hasNamedStyle() { return lineStyle(), named_; }

namespace {
// Room for the largest attribute data an element can hold.
uint16_t gAttributeWords[KEL_ELEMENT_MAX_WORDS];
}

bool ElementQuery::rangeLinkagePasses(const RangeList *entity, const RangeList *value) {
    if (!hasAttributeData(d_)) return false;
    if (!haveAttributes_) {
        haveAttributes_ = true;
        attributeCount_ = 0;
        if (kelElement_extractAttributes(&attributeCount_, gAttributeWords, d_) != 0) attributeCount_ = 0;
        if (attributeCount_ < 0 || attributeCount_ > KEL_ELEMENT_MAX_WORDS) attributeCount_ = 0;
    }
    if (attributeCount_ == 0) return true;
    const uint16_t *w = gAttributeWords;
    const int64_t count = attributeCount_;
    for (int64_t i = 0; i < count;) {
        int64_t step = 4;
        if (w[i] & KEL_LINKAGE_USERDATA) {
            step = ((w[i] & 0xFF) + 1) & ~3;
            if (step == 0) return false;      // would never advance
            if (i + 5 >= count) return false; // words 2-5 beyond the data
            if (w[i + 2] == KEL_LINKAGE_RANGE) {
                uint32_t e = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w[i + 3])));
                uint32_t v = static_cast<uint32_t>(w[i + 4]) | static_cast<uint32_t>(w[i + 5]) << 16;
                if ((!entity || entity->passes(e)) && (!value || value->passes(v))) return true;
            }
        }
        i += step;
    }
    return false;
}

// ---- The plain test -------------------------------------------------------------------------

namespace {

bool bit32(const uint32_t *mask, int32_t v, int32_t limit) {
    return v >= 0 && v < limit && (mask[v >> 5] >> (v & 31) & 1u) != 0;
}

bool levelPasses(const PenTableSection *s, ElementQuery &q) {
    if (q.type() == KEL_TYPE_CELL) {
        for (int i = 0; i < 4; ++i)
            if (q.levelUsage(i) & s->levelMask[i]) return true;
        return false;
    }
    int32_t level = q.level();
    if (level < 1 || level > 64) return false;
    return (s->levelMask[(level - 1) >> 4] >> ((level - 1) & 15) & 1u) != 0;
}

bool stylePasses(const PenTableSection *s, ElementQuery &q) {
    int32_t index = 0;
    return s->styleNames && kelStringList_search(&index, s->styleNames, q.styleName(), 0, 0, 0) == 0;
}

bool rangesPass(ElementQuery &q, const RangeList *entity, const RangeList *value) {
    return q.rangeLinkagePasses(entity, value);
}

// Criteria that are single values against a mask.
bool maskCriteriaPass(const PenTableSection *s, ElementQuery &q) {
    uint32_t c = s->criteria;
    if ((c & PEN_CRITERION_WEIGHT) && !bit32(&s->weightMask, q.weight(), 32)) return false;
    if ((c & PEN_CRITERION_CLASS) && !bit32(&s->classMask, q.elementClass(), 32)) return false;
    if ((c & PEN_CRITERION_LEVEL) && !levelPasses(s, q)) return false;
    if ((c & PEN_CRITERION_TYPE) && !bit32(s->typeMask, q.type(), 128)) return false;
    if ((c & PEN_CRITERION_FILE) && !bit32(s->fileMask, q.file(), 256)) return false;
    if ((c & PEN_CRITERION_COLOR) && !bit32(s->colorMask, q.colour(), 256)) return false;
    if ((c & PEN_CRITERION_FILL) && !bit32(s->fillMask, q.fill(), 256)) return false;
    return true;
}

}  // namespace

bool sectionMatches(const PenTableSection *s, ElementQuery &q) {
    if (!maskCriteriaPass(s, q)) return false;
    if ((s->criteria & PEN_CRITERION_STYLE) && !stylePasses(s, q)) return false;
    bool entity = rangeFieldUsed(s->entityRanges), value = rangeFieldUsed(s->valueRanges);
    if (!entity && !value) return true;
    RangeList e, v;
    if (entity) parseRanges(s->entityRanges, e);
    if (value) parseRanges(s->valueRanges, v);
    return rangesPass(q, entity ? &e : nullptr, value ? &v : nullptr);
}

const PenTableSection *matchWalk(const PenTableSection *chain, ElementQuery &q) {
    // Every value is read up front, as a host's walk would.
    q.colour();
    q.level();
    q.fill();
    q.type();
    q.styleName();
    for (const PenTableSection *s = chain; s; s = s->next)
        if (sectionMatches(s, q)) return s;
    return nullptr;
}

// ---- The index --------------------------------------------------------------------------------

namespace {

constexpr size_t kIndexMaxSections = 4096;

// One bit per section, in chain order.
class Index {
public:
    bool build(const PenTableSection *chain);
    const PenTableSection *first(ElementQuery &q);
    const PenTableSection *key = nullptr;

private:
    struct Table {
        int32_t low = 0, rows = 0;     // values low..low+rows-1; row `rows` = outside
        std::vector<uint64_t> bits;
        const uint64_t *row(int32_t v, size_t words) const {
            int32_t r = (v >= low && v < low + rows) ? v - low : rows;
            return bits.data() + static_cast<size_t>(r) * words;
        }
    };
    void fill(Table &t, int32_t low, int32_t rows, uint32_t criterion,
              bool (*passes)(const PenTableSection *, int32_t));
    size_t words_ = 0;
    std::vector<const PenTableSection *> sections_;
    uint32_t tested_ = 0;  // criteria some section tests
    Table weight_, class_, level_, type_, file_, colour_, fill_;
    std::vector<uint64_t> cellLevelFree_;    // sections without a level criterion
    std::vector<uint64_t> cellLevelBit_;     // 64 rows: sections whose level mask has level n
    std::vector<uint64_t> late_;             // sections with a style criterion or range lists
    std::vector<std::unique_ptr<RangeList>> entity_, value_;
    std::vector<uint64_t> candidates_, levels_;

public:
    bool walkOnly = false;  // a chain longer than the index takes
};

void Index::fill(Table &t, int32_t low, int32_t rows, uint32_t criterion,
                 bool (*passes)(const PenTableSection *, int32_t)) {
    t.low = low;
    t.rows = rows;
    t.bits.assign(static_cast<size_t>(rows + 1) * words_, 0);
    for (size_t i = 0; i < sections_.size(); ++i) {
        const PenTableSection *s = sections_[i];
        uint64_t b = uint64_t{1} << (i & 63);
        for (int32_t r = 0; r <= rows; ++r)
            if (!(s->criteria & criterion) || (r < rows && passes(s, low + r)))
                t.bits[static_cast<size_t>(r) * words_ + (i >> 6)] |= b;
    }
}

bool Index::build(const PenTableSection *chain) {
    key = nullptr;
    walkOnly = false;
    sections_.clear();
    for (const PenTableSection *s = chain; s; s = s->next) {
        if (sections_.size() == kIndexMaxSections) {
            sections_.clear();
            key = chain;
            walkOnly = true;
            return false;
        }
        sections_.push_back(s);
    }
    words_ = (sections_.size() + 63) / 64;
    tested_ = 0;
    for (const PenTableSection *s : sections_) tested_ |= s->criteria;
    fill(weight_, 0, 32, PEN_CRITERION_WEIGHT,
         [](const PenTableSection *s, int32_t v) { return bit32(&s->weightMask, v, 32); });
    fill(class_, 0, 32, PEN_CRITERION_CLASS,
         [](const PenTableSection *s, int32_t v) { return bit32(&s->classMask, v, 32); });
    fill(level_, 1, 64, PEN_CRITERION_LEVEL, [](const PenTableSection *s, int32_t v) {
        return (s->levelMask[(v - 1) >> 4] >> ((v - 1) & 15) & 1u) != 0;
    });
    fill(type_, 0, 128, PEN_CRITERION_TYPE,
         [](const PenTableSection *s, int32_t v) { return bit32(s->typeMask, v, 128); });
    fill(file_, 0, 256, PEN_CRITERION_FILE,
         [](const PenTableSection *s, int32_t v) { return bit32(s->fileMask, v, 256); });
    fill(colour_, 0, 256, PEN_CRITERION_COLOR,
         [](const PenTableSection *s, int32_t v) { return bit32(s->colorMask, v, 256); });
    fill(fill_, 0, 256, PEN_CRITERION_FILL,
         [](const PenTableSection *s, int32_t v) { return bit32(s->fillMask, v, 256); });
    cellLevelFree_.assign(words_, 0);
    cellLevelBit_.assign(64 * words_, 0);
    late_.assign(words_, 0);
    entity_.clear();
    value_.clear();
    entity_.resize(sections_.size());
    value_.resize(sections_.size());
    for (size_t i = 0; i < sections_.size(); ++i) {
        const PenTableSection *s = sections_[i];
        uint64_t b = uint64_t{1} << (i & 63);
        if (!(s->criteria & PEN_CRITERION_LEVEL)) cellLevelFree_[i >> 6] |= b;
        for (int n = 0; n < 64; ++n)
            if (s->levelMask[n >> 4] >> (n & 15) & 1u) cellLevelBit_[static_cast<size_t>(n) * words_ + (i >> 6)] |= b;
        bool ranges = rangeFieldUsed(s->entityRanges) || rangeFieldUsed(s->valueRanges);
        if ((s->criteria & PEN_CRITERION_STYLE) || ranges) late_[i >> 6] |= b;
        if (rangeFieldUsed(s->entityRanges)) {
            entity_[i] = std::make_unique<RangeList>();
            parseRanges(s->entityRanges, *entity_[i]);
        }
        if (rangeFieldUsed(s->valueRanges)) {
            value_[i] = std::make_unique<RangeList>();
            parseRanges(s->valueRanges, *value_[i]);
        }
    }
    candidates_.assign(words_, 0);
    key = chain;
    return true;
}

inline void andRow(std::vector<uint64_t> &c, const uint64_t *row, size_t words) {
    for (size_t w = 0; w < words; ++w) c[w] &= row[w];
}

const PenTableSection *Index::first(ElementQuery &q) {
    const size_t words = words_;
    if (words == 0) return nullptr;
    std::vector<uint64_t> &c = candidates_;
    for (size_t w = 0; w < words; ++w) c[w] = ~uint64_t{0};
    if (sections_.size() & 63) c[words - 1] = (uint64_t{1} << (sections_.size() & 63)) - 1;
    const uint32_t t = tested_;
    if (t & PEN_CRITERION_WEIGHT) andRow(c, weight_.row(q.weight(), words), words);
    if (t & PEN_CRITERION_COLOR) andRow(c, colour_.row(q.colour(), words), words);
    if (t & PEN_CRITERION_CLASS) andRow(c, class_.row(q.elementClass(), words), words);
    if (t & PEN_CRITERION_TYPE) andRow(c, type_.row(q.type(), words), words);
    if (t & PEN_CRITERION_FILE) andRow(c, file_.row(q.file(), words), words);
    if (t & PEN_CRITERION_FILL) andRow(c, fill_.row(q.fill(), words), words);
    if (t & PEN_CRITERION_LEVEL) {
        if (q.type() == KEL_TYPE_CELL) {
            // Sections without the criterion, or sharing a level with the cell.
            std::vector<uint64_t> &levels = levels_;
            levels.assign(cellLevelFree_.begin(), cellLevelFree_.end());
            for (int i = 0; i < 4; ++i) {
                uint16_t u = q.levelUsage(i);
                for (int k = 0; k < 16; ++k)
                    if (u >> k & 1u) {
                        const uint64_t *row = cellLevelBit_.data() + static_cast<size_t>(i * 16 + k) * words;
                        for (size_t w = 0; w < words; ++w) levels[w] |= row[w];
                    }
            }
            andRow(c, levels.data(), words);
        } else {
            andRow(c, level_.row(q.level(), words), words);
        }
    }
    for (size_t w = 0; w < words; ++w) {
        uint64_t bits = c[w];
        while (bits) {
            size_t i = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
            bits &= bits - 1;
            const PenTableSection *s = sections_[i];
            if (!(late_[w] >> (i & 63) & 1u)) return s;
            if ((s->criteria & PEN_CRITERION_STYLE) && !stylePasses(s, q)) continue;
            if ((entity_[i] || value_[i]) && !rangesPass(q, entity_[i].get(), value_[i].get())) continue;
            return s;
        }
    }
    return nullptr;
}

Index *gIndex = nullptr;

}  // namespace

const PenTableSection *matchIndexed(const PenTableSection *chain, ElementQuery &q) {
    if (!chain) return nullptr;
    try {
        if (!gIndex) gIndex = new Index;
        if (gIndex->key != chain) gIndex->build(chain);
    } catch (const std::bad_alloc &) {
        if (gIndex) gIndex->key = nullptr;
        return matchWalk(chain, q);
    }
    if (gIndex->walkOnly) return matchWalk(chain, q);
    return gIndex->first(q);
}

void resetIndex() {
    delete gIndex;
    gIndex = nullptr;
}

}  // namespace pt
