// Pen-table files from untrusted input: parsed by the owner; what parses is
// installed into the filter's variables, filters a small fixed set of
// elements (a cell with components, lines, a filled shape, texts, a linked
// element) and is uninstalled, leaving no host block behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pentable/pentable.h"
#include "quillhost/design.h"
#include "quillhost/testing.h"

namespace {

// The fixed elements are assembled as raw bytes by element and text, turned into descriptors by
// make, and run through the view and locate filters by filterAll. The entry point parses the input
// first and calls filterAll only between a successful install and the matching uninstall, since
// the filters work from the installed variables. The count of live host blocks is taken before
// parsing and compared after the table is freed, so a block left by any step in between aborts the
// run.
void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

std::vector<uint8_t> element(int32_t type, int32_t level, int32_t colour, int32_t weight, int32_t fill,
                             bool component, size_t fixed, const std::vector<uint16_t> &attributes) {
    std::vector<uint8_t> b(fixed + 2 * attributes.size(), 0);
    put16(b, 0, static_cast<uint32_t>(level & 0x3F) | (component ? 0x80u : 0u) | static_cast<uint32_t>(type) << 8);
    // Counts the 16-bit words after the first four bytes: a 64-byte line without attributes gives
    // 30, and with eight attribute words it is 80 bytes long and gives 38.
    put16(b, 2, static_cast<uint32_t>((b.size() - 4) / 2));
    // Depends on the fixed part alone, so a 64-byte line gives (64 - 36) / 2 = 14 with or without
    // attributes.
    put16(b, KEL_EL_ATTRINDEX, static_cast<uint32_t>((fixed - 36) / 2));
    put16(b, KEL_EL_PROPERTIES, attributes.empty() ? 0u : KEL_PROP_ATTRIBUTES);
    // A negative fill leaves the field zero; fill 4 is stored as 0x8004, so even fill 0 differs
    // from no fill.
    if (fill >= 0) put16(b, KEL_EL_FILL, 0x8000u | static_cast<uint32_t>(fill));
    put16(b, KEL_EL_SYMBOLOGY, static_cast<uint32_t>(colour) << 8 | 2);
    put16(b, KEL_EL_SYMBOLOGY + 2, static_cast<uint32_t>(weight));
    for (size_t i = 0; i < attributes.size(); ++i) put16(b, fixed + 2 * i, attributes[i]);
    return b;
}

std::vector<uint8_t> text(const char *s) {
    size_t n = std::strlen(s);
    // The size is rounded up to an even number because lengths are stored in words: TITLE needs 82
    // + 5 = 87 bytes and gets 88. The character count goes into the single byte at 80, so a string
    // must stay below 256 characters.
    std::vector<uint8_t> b = element(KEL_TYPE_TEXT, 9, 1, 0, -1, false, (82 + n + 1) & ~size_t{1}, {});
    b[80] = static_cast<uint8_t>(n);
    std::memcpy(b.data() + 82, s, n);
    return b;
}

ElementDescr *make(const std::vector<uint8_t> &b) {
    ElementDescr *d = nullptr;
    kelElmdscr_new(&d, b.data(), static_cast<uint32_t>(b.size()));
    return d;
}

void filterAll() {
    std::vector<ElementDescr *> elements;
    ElementDescr *cell = make(element(KEL_TYPE_CELL, 5, 2, 0, -1, false, 132, {}));
    cell->el[50] = 0x10;
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> c = element(KEL_TYPE_LINE, 5 + i, 3 + i, i, -1, true, 64, {});
        kelElmdscr_appendElement(cell, c.data(), static_cast<uint32_t>(c.size()));
    }
    elements.push_back(make(element(KEL_TYPE_LINE, 55, 7, 0, -1, false, 64, {})));
    elements.push_back(make(element(KEL_TYPE_SHAPE, 3, 0, 1, 4, false, 44 + 5 * 12, {})));
    elements.push_back(make(element(KEL_TYPE_LINE, 6, 0, 3, -1, false, 64,
                                    {KEL_LINKAGE_USERDATA | 7, 0, KEL_LINKAGE_RANGE, 15, 1, 0, 0, 0})));
    elements.push_back(make(text("TITLE")));
    elements.push_back(make(text("FILE NAME HERE")));
    KelFileInfo info{};
    int32_t priority = 0;
    dlmGlobals.cellState = 0;
    for (int pass = 0; pass < 2; ++pass) {
        // The filter gets a second pointer, so cell itself keeps its value for the component loop
        // and the final free.
        ElementDescr *h = cell;
        vsdlm_viewFilter(0, 0, 0, &info, 0, &priority, &h, 1 - pass);
        for (ElementDescr **c = &cell->components; *c; c = &(*c)->next) {
            vsdlm_viewFilter(0, 0, 0, &info, 0, &priority, c, 1 - pass);
            vsdlm_locateFilterElement(*c, 0, 0, &dlmGlobals);
        }
        for (ElementDescr *&e : elements) {
            // The filter is given the address of the vector's own entry, so an entry it set to
            // null in the first pass is skipped in the second.
            if (!e) continue;
            vsdlm_viewFilter(0, 0, 0, &info, 0, &priority, &e, 1 - pass);
            vsdlm_locateFilterElement(e, 0, 0, &dlmGlobals);
        }
    }
    kelElmdscr_freeAll(&cell);
    for (ElementDescr *&e : elements) kelElmdscr_freeAll(&e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = [] {
        qhDesign_reset();
        qhDesign_setDimension(3);
        return true;
    }();
    (void)started;
    const int64_t before = qhMem_liveBlocks(QH_FAMILY_KEL);
    QhPenTable *t = qhPenTable_parse("fuzz.pen", reinterpret_cast<const char *>(data), size);
    if (!t) return 0;
    for (int32_t i = 0; i < qhPenTable_summaryCount(t); ++i) (void)qhPenTable_summary(t, i);
    QhPenTableTargets targets{&dlmGlobals, &gReplaceTextElementOffset, &gAddLineStyleLinkageOffset,
                              &gPenTableKelDesc};
    if (qhPenTable_install(t, &targets) == 0) {
        filterAll();
        qhPenTable_uninstall(&targets);
    }
    qhPenTable_free(t);
    if (qhMem_liveBlocks(QH_FAMILY_KEL) != before) std::abort();
    return 0;
}
