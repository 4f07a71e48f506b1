// Hostile sections and elements through both filter exports. The input
// gives a few flags, up to three sections (criteria, masks and range texts
// byte for byte, filled to the end with no terminator when the input says
// so, and the output block with a line-style field of its own), a style
// name, and elements: short buffers, count bytes past their end, attribute
// words with truncated and zero-step linkages, values out of every range.
// The sections must come out unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pentable/pentable.h"
#include "quillhost/design.h"
#include "quillhost/testing.h"

namespace {

struct Reader {
    const uint8_t *p;
    size_t n;
    void take(void *out, size_t bytes) {
        size_t k = bytes < n ? bytes : n;
        if (k) std::memcpy(out, p, k);
        std::memset(static_cast<uint8_t *>(out) + k, 0, bytes - k);
        p += k;
        n -= k;
    }
    uint8_t byte() {
        uint8_t b = 0;
        take(&b, 1);
        return b;
    }
};

const char kTable[] = "substitute \"AB\" \"_TIME_\"\nsubstitute \"TEXT\" \"a longer replacement\"\n"
                      "substitute \"X\" \"_filea_\"\nsection\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static QhPenTable *table = [] {
        qhDesign_reset();
        return qhPenTable_parse("fuzz.pen", kTable, sizeof kTable - 1);
    }();
    QhPenTableTargets targets{&dlmGlobals, &gReplaceTextElementOffset, &gAddLineStyleLinkageOffset,
                              &gPenTableKelDesc};
    if (qhPenTable_install(table, &targets) != 0) return 0;
    PenTableSection *installed = dlmGlobals.sections;

    Reader in{data, size};
    const uint8_t flags = in.byte();
    qhDesign_setDimension(flags & 4 ? 2 : 3);
    const int sectionCount = 1 + in.byte() % 3;
    std::vector<PenTableSection> sections(static_cast<size_t>(sectionCount));
    StringList *styles = kelStringList_create();
    char style[65] = {};
    for (int i = 0; i < sectionCount; ++i) {
        PenTableSection &s = sections[static_cast<size_t>(i)];
        std::memset(&s, 0, sizeof s);
        in.take(&s, 648);
        in.take(&s.output, sizeof s.output);
        s.styleNames = (flags & 16) ? styles : nullptr;
        s.elementEntry = (flags & 8) ? kelElementEntry_find("outline") : nullptr;
        s.entryArgument = static_cast<intptr_t>(s.output.priority);
        s.next = i + 1 < sectionCount ? &sections[static_cast<size_t>(i + 1)] : nullptr;
    }
    in.take(style, 64);
    if (styles) kelStringList_append(styles, style, nullptr);
    std::vector<PenTableSection> copy = sections;

    dlmGlobals.sections = &sections[0];
    dlmGlobals.inheritCellSection = flags & 1;
    dlmGlobals.cellState = 0;
    const int32_t deferAllowed = flags & 2 ? 1 : 0;
    KelFileInfo info{};
    info.fileNumber = static_cast<int8_t>(in.byte()) * 3;  // also outside 0..255
    std::vector<ElementDescr *> elements;
    while (in.n > 0 && elements.size() < 16) {
        size_t len = in.byte();
        len |= static_cast<size_t>(in.byte() & 1) << 8;
        std::vector<uint8_t> b(len < 4 ? 4 : len, 0);
        in.take(b.data(), len);
        if (!(flags & 32)) {
            // Mostly keep word 1 true to the buffer, so that the element is taken.
            uint32_t wtf = static_cast<uint32_t>((b.size() - 4) / 2);
            b[2] = static_cast<uint8_t>(wtf);
            b[3] = static_cast<uint8_t>(wtf >> 8);
        }
        ElementDescr *d = nullptr;
        if (kelElmdscr_new(&d, b.data(), static_cast<uint32_t>(b.size())) == 0 && d) {
            d->filePosition = static_cast<int32_t>(elements.size());
            if (!elements.empty() && kelElement_getType(elements[0]) == KEL_TYPE_CELL && (flags & 64)) {
                if (kelElmdscr_appendDscr(elements[0], d) != 0) kelElmdscr_freeAll(&d);
            } else {
                elements.push_back(d);
            }
        }
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (ElementDescr *&e : elements) {
            if (!e) continue;
            int32_t priority = 0;
            vsdlm_viewFilter(0, 0, 0, &info, 0, &priority, &e, deferAllowed);
            vsdlm_locateFilterElement(e, info.fileNumber, e->filePosition, &dlmGlobals);
            if (!e) continue;
            for (ElementDescr **c = &e->components; *c; c = &(*c)->next) {
                vsdlm_viewFilter(0, 0, 0, &info, 0, &priority, c, deferAllowed);
                if (!*c) break;
                vsdlm_locateFilterElement(*c, info.fileNumber, 0, &dlmGlobals);
            }
        }
    }
    for (size_t i = 0; i < sections.size(); ++i) {
        // Everything the module reads; the pointers are ours.
        if (std::memcmp(&sections[i], &copy[i], 648) != 0 ||
            std::memcmp(&sections[i].output, &copy[i].output, sizeof copy[i].output) != 0)
            std::abort();
    }
    for (ElementDescr *&e : elements) kelElmdscr_freeAll(&e);
    dlmGlobals.sections = installed;
    kelStringList_free(styles);
    qhPenTable_uninstall(&targets);
    return 0;
}
