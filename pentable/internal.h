// Shared between the filter's source files only.
#pragma once
#include <ctime>
#include <cstdint>
#include <vector>

#include "pentable/pentable.h"

namespace pt {

// ---- Element fields read directly, only within the element's length ------

// Bytes the descriptor's element holds (0 for none).
uint32_t elementBytes(const ElementDescr *d);
// A little-endian field; 0 when it lies outside the element.
uint16_t read16(const ElementDescr *d, uint32_t offset);
uint32_t read32(const ElementDescr *d, uint32_t offset);
bool isComponent(const ElementDescr *d);
bool hasAttributeData(const ElementDescr *d);
// Offset of a text element's character count: 64 in a two-dimensional
// design, 80 otherwise; the characters follow two bytes later.
uint32_t textCountOffset();

// ---- Range lists -----------------------------------------------------------

struct Range {
    uint32_t low, high;
};
// The tokens of a range-list field (at most 255 characters, read up to the
// first terminator even when the field lacks one) that can pass a number.
// The field is never written.
struct RangeList {
    std::vector<Range> ranges;
    bool passes(uint32_t x) const {
        for (const Range &r : ranges)
            if (r.low <= x && x <= r.high) return true;
        return false;
    }
};
bool rangeFieldUsed(const char *field);
void parseRanges(const char *field, RangeList &out);

// ---- Matching ----------------------------------------------------------------

// What the walk and the index ask of one element; element values are read
// when first needed and kept for the element.
class ElementQuery {
public:
    ElementQuery(const ElementDescr *d, int32_t fileNumber) : d_(d), file_(fileNumber) {}
    int32_t colour();
    int32_t weight();
    int32_t level();   // non-cells
    int32_t elementClass();
    int32_t fill();    // -1 without fill
    int32_t type();
    void knownType(int32_t t) { type_ = t, haveType_ = true; }
    int32_t file() const { return file_; }
    // Level-usage words of a cell header (type 2).
    uint16_t levelUsage(int i) const { return read16(d_, 50 + 2 * static_cast<uint32_t>(i)); }
    // The line-style name: the element's named style, else its style number.
    const char *styleName();
    bool hasNamedStyle();
    // The first range linkage passing the lists that are used.
    bool rangeLinkagePasses(const RangeList *entity, const RangeList *value);

private:
    void symbology();
    void properties();
    void lineStyle();
    const ElementDescr *d_;
    int32_t file_;
    int32_t colour_ = 0, weight_ = 0, style_ = 0, level_ = 0, class_ = 0, fill_ = -1, type_ = -1;
    bool haveSymbology_ = false, haveProperties_ = false, haveFill_ = false, haveType_ = false;
    bool haveStyle_ = false, named_ = false;
    char styleName_[KEL_LINESTYLE_NAME_MAX + 1];  // set when first asked for
    bool haveAttributes_ = false;
    int32_t attributeCount_ = 0;
};

// Whether a section's criteria and range lists pass (the plain test).
bool sectionMatches(const PenTableSection *s, ElementQuery &q);
// The first matching section, one section after another.
const PenTableSection *matchWalk(const PenTableSection *chain, ElementQuery &q);
// The same answer through the per-chain index (built on first use of a
// chain, kept until another chain is seen). Falls back to the walk for
// chains the index does not take.
const PenTableSection *matchIndexed(const PenTableSection *chain, ElementQuery &q);
// Forgets the index (tests).
void resetIndex();

// Locating, for vsdlm_locateFilterElement (may throw without memory).
int32_t locate(const ElementDescr *element, int32_t fileNumber, int32_t filePosition,
               const DlmGlobals *globals);

// ---- Applying -----------------------------------------------------------------

struct FilterCall {
    intptr_t hostValue;
    const KelFileInfo *fileInfo;
    int32_t fileNumber;
    int32_t *priorityOut;
    ElementDescr **descriptor;
    int32_t deferAllowed;
};
// Applies section s; `inherited`: the element took its cell's section and
// counts as carrying no named line style.
int32_t applySection(const PenTableSection *s, const FilterCall &call, bool inherited);
// A terminated copy of a line-style field (at most 64 characters).
void lineStyleText(const PenSectionOutput &out, char (&text)[PEN_LINESTYLE_MAX + 1]);
// The standard style number a line-style text names: 0..6 when the whole
// text (blanks around it allowed) is a decimal integer in that range, else -1.
int32_t standardStyle(const char *text);

// ---- Texts ------------------------------------------------------------------------

void substituteText(ElementDescr **descriptor, int32_t fileNumber, StringList *substitutions);
// Local time for the time and date keywords; tests replace it.
using ClockFunction = bool (*)(std::tm *out);
bool localClock(std::tm *out);
extern ClockFunction gClock;

// Runs an owner function with currKelDescP = gPenTableKelDesc.
int32_t callOwner(ElementDescr **descriptor, int32_t fileNumber, KelFunction fn, intptr_t argument);

// ---- The filter's one remembered section ----------------------------------------------

// The section found for the top-level cell being drawn (null: none).
extern const PenTableSection *gCellSection;

}  // namespace pt
