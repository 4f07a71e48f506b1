// The element filter and locating.
#include <new>

#include "internal.h"
#include "quillhost/design.h"

namespace pt {
const PenTableSection *gCellSection = nullptr;
}

using namespace pt;

extern "C" {

QH_EXPORT int32_t vsdlm_viewFilter(intptr_t, intptr_t, intptr_t hostValue, const KelFileInfo *fileInfo,
                                   intptr_t, int32_t *priorityOut, ElementDescr **descriptor,
                                   int32_t deferAllowed) {
    if (!descriptor || !*descriptor) return PEN_RESULT_DRAW;
    try {
        ElementDescr *d = *descriptor;
        DlmGlobals &g = dlmGlobals;
        // A remembered section points into the chain in force when it was
        // found; outside a cell it is never kept.
        if (g.cellState == 0) gCellSection = nullptr;
        bool component = isComponent(d);
        if (d->filterMark == 1) {
            // Filtered already; an element outside a cell still ends the cell.
            if (g.cellState == 1 && !component) {
                g.cellState = 0;
                gCellSection = nullptr;
            }
            return PEN_RESULT_DRAW;
        }
        d->filterMark = 1;
        if (g.activeA == 0 && g.activeB == 0) return PEN_RESULT_DRAW;

        const int32_t fileNumber = fileInfo ? fileInfo->fileNumber : 0;
        const PenTableSection *section = nullptr;
        bool inherited = false;
        if (g.cellState == 1) {
            if (!component) {
                g.cellState = 0;
                gCellSection = nullptr;
            } else if (g.inheritCellSection && gCellSection) {
                section = gCellSection;
                inherited = true;
            }
        }
        const int32_t type = kelElement_getType(d);
        bool replaced = false;
        if (type == KEL_TYPE_TEXT && g.textSubstitutions && kelStringList_size(g.textSubstitutions) > 0) {
            substituteText(descriptor, fileNumber, g.textSubstitutions);
            replaced = *descriptor != d;
            d = *descriptor;
            if (!d) return PEN_RESULT_DRAW;
        }
        if (!inherited) {
            ElementQuery q(d, fileNumber);
            if (!replaced) q.knownType(type);
            section = matchIndexed(g.sections, q);
        }
        if (type == KEL_TYPE_CELL && !component) {
            g.cellState = 1;
            gCellSection = g.inheritCellSection ? section : nullptr;
        }
        if (!section) return PEN_RESULT_DRAW;
        FilterCall call{hostValue, fileInfo, fileNumber, priorityOut, descriptor, deferAllowed};
        return applySection(section, call, inherited);
    } catch (...) {
        // Only the index allocates; without memory the element is drawn as it is.
        return PEN_RESULT_DRAW;
    }
}

QH_EXPORT int32_t vsdlm_locateFilterElement(const ElementDescr *element, int32_t fileNumber,
                                            int32_t filePosition, const DlmGlobals *globals) {
    if (!element || !globals) return 1;
    try {
        return locate(element, fileNumber, filePosition, globals);
    } catch (...) {
        // Without memory for a range list the element may be located.
        return 1;
    }
}

}  // extern "C"

namespace pt {

int32_t locate(const ElementDescr *element, int32_t fileNumber, int32_t filePosition,
               const DlmGlobals *globals) {
    const PenTableSection *section = nullptr;
    if (globals->inheritCellSection && isComponent(element)) {
        ElementDescr *read = nullptr;
        int32_t next = 0;
        if (kelElmdscr_read(&read, filePosition, fileNumber, 0, &next) != 0 || !read) {
            kelElmdscr_freeAll(&read);
            return 1;
        }
        ElementQuery q(read, fileNumber);
        section = matchWalk(globals->sections, q);
        kelElmdscr_freeAll(&read);
    } else {
        ElementQuery q(element, fileNumber);
        section = matchWalk(globals->sections, q);
    }
    return section && section->output.action == PEN_ACTION_DROP ? 0 : 1;
}

}  // namespace pt
