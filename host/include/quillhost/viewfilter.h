/* Records exchanged between the host and a view-filter module, and the host
 * element entries a filter can hand an element to.
 *
 * The pen-table records keep one layout on this 64-bit platform: the
 * criteria, masks and range texts (bytes 0-647) and the 96-byte output block
 * are byte for byte as the host side has always built them; pointer slots are
 * 8 bytes and 8-aligned. Offsets are checked below. */
#ifndef QUILLHOST_VIEWFILTER_H
#define QUILLHOST_VIEWFILTER_H

#include <stddef.h>
#include <stdint.h>

#include "quillhost/element.h"
#include "quillhost/host.h"
#include "quillhost/stringlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Pen tables ------------------------------------------------------------ */

/* Criteria bits (PenTableSection.criteria). */
#define PEN_CRITERION_WEIGHT 0x01
#define PEN_CRITERION_CLASS 0x02
#define PEN_CRITERION_LEVEL 0x04
#define PEN_CRITERION_TYPE 0x08
#define PEN_CRITERION_FILE 0x10
#define PEN_CRITERION_COLOR 0x20
#define PEN_CRITERION_FILL 0x40
#define PEN_CRITERION_STYLE 0x80

/* Output bits (PenSectionOutput.outputs). */
#define PEN_OUTPUT_FILL 0x01
#define PEN_OUTPUT_COLOR 0x02
#define PEN_OUTPUT_WEIGHT 0x04
#define PEN_OUTPUT_DEFER 0x08
#define PEN_OUTPUT_STYLE 0x10

/* Actions (PenSectionOutput.action); other values are results as they stand. */
#define PEN_ACTION_DRAW 0
#define PEN_ACTION_DROP 1
#define PEN_ACTION_ENTRY (-1)

/* Filter results the host acts on; others are a section's or an entry's. */
#define PEN_RESULT_DRAW 0
#define PEN_RESULT_SKIP 1
#define PEN_RESULT_DEFERRED 2

#define PEN_RANGES_MAX 256     /* range-list field, terminator included */
#define PEN_LINESTYLE_MAX 64   /* line-style field; may be full, without terminator */

/* What a matching section does (96 bytes). */
typedef struct PenSectionOutput {
    int32_t fillColor;           /* 0 */
    int32_t color;               /* 4: low 8 bits used */
    int32_t weight;              /* 8 */
    int32_t priority;            /* 12: given to the host on deferral */
    int32_t action;              /* 16 */
    uint32_t outputs;            /* 20 */
    char lineStyle[PEN_LINESTYLE_MAX]; /* 24: "0".."6" or a style name */
    double styleScale;           /* 88: scale of a named style, 0.0 none */
} PenSectionOutput;

struct KelElementEntry;

/* One section of a pen table. */
typedef struct PenTableSection {
    int32_t ownerWord;           /* 0: the owner's */
    uint32_t criteria;           /* 4 */
    uint32_t weightMask;         /* 8: bit w */
    uint32_t classMask;          /* 12: bit c */
    uint16_t levelMask[4];       /* 16: level n is bit (n-1) % 16 of word (n-1) / 16 */
    uint32_t typeMask[4];        /* 24: type t is bit t % 32 of word t / 32 */
    uint32_t fileMask[8];        /* 40: file f (0 master) */
    uint32_t colorMask[8];       /* 72 */
    uint32_t fillMask[8];        /* 104 */
    char entityRanges[PEN_RANGES_MAX]; /* 136: "" = not used */
    char valueRanges[PEN_RANGES_MAX];  /* 392 */
    StringList *styleNames;      /* 648: names (or numbers as text) passing the style criterion */
    int32_t ownerWord2;          /* 656: the owner's */
    int32_t reserved;            /* 660 */
    PenSectionOutput output;     /* 664 */
    char ownerFields[296];       /* 760: the owner's */
    const struct KelElementEntry *elementEntry; /* 1056: run for action -1; null none */
    intptr_t entryArgument;      /* 1064 */
    char ownerFields2[32];       /* 1072: the owner's */
    struct PenTableSection *next; /* 1104 */
} PenTableSection;

/* The pen table in force, as a view-filter module exports it. */
typedef struct DlmGlobals {
    int32_t inheritCellSection;  /* a top-level cell's section applies to its components */
    int32_t cellState;           /* 1 while a top-level cell's components are drawn */
    int32_t activeA;             /* the filter works when either is non-zero */
    int32_t activeB;
    StringList *textSubstitutions; /* rows of two: search text, replacement */
    PenTableSection *sections;   /* first section, or null */
} DlmGlobals;

/* What the owner's line-style function receives: the section's output block
 * and the parameter record (null when the style has no scale). */
typedef struct PenLineStyleArgument {
    const PenSectionOutput *output;
    const KelLineStyleParams *parameters;
} PenLineStyleArgument;

/* The host's record of the file an element comes from. */
typedef struct KelFileInfo {
    int32_t reserved[3];
    int32_t fileNumber;          /* 0 master, 1... reference files */
} KelFileInfo;

#define KEL_VIEWSPEC_BYTES 1440

#ifdef __cplusplus
#define QH_VF_ASSERT static_assert
#else
#define QH_VF_ASSERT _Static_assert
#endif
QH_VF_ASSERT(sizeof(PenSectionOutput) == 96, "output block");
QH_VF_ASSERT(offsetof(PenSectionOutput, outputs) == 20, "outputs");
QH_VF_ASSERT(offsetof(PenSectionOutput, lineStyle) == 24, "lineStyle");
QH_VF_ASSERT(offsetof(PenSectionOutput, styleScale) == 88, "styleScale");
QH_VF_ASSERT(offsetof(PenTableSection, criteria) == 4, "criteria");
QH_VF_ASSERT(offsetof(PenTableSection, levelMask) == 16, "levelMask");
QH_VF_ASSERT(offsetof(PenTableSection, typeMask) == 24, "typeMask");
QH_VF_ASSERT(offsetof(PenTableSection, fileMask) == 40, "fileMask");
QH_VF_ASSERT(offsetof(PenTableSection, colorMask) == 72, "colorMask");
QH_VF_ASSERT(offsetof(PenTableSection, fillMask) == 104, "fillMask");
QH_VF_ASSERT(offsetof(PenTableSection, entityRanges) == 136, "entityRanges");
QH_VF_ASSERT(offsetof(PenTableSection, valueRanges) == 392, "valueRanges");
QH_VF_ASSERT(offsetof(PenTableSection, styleNames) == 648, "styleNames");
QH_VF_ASSERT(offsetof(PenTableSection, output) == 664 && offsetof(PenTableSection, output) % 8 == 0,
             "output block");
QH_VF_ASSERT(offsetof(PenTableSection, elementEntry) == 1056, "elementEntry");
QH_VF_ASSERT(offsetof(PenTableSection, entryArgument) == 1064, "entryArgument");
QH_VF_ASSERT(offsetof(PenTableSection, next) == 1104, "next");
QH_VF_ASSERT(sizeof(PenTableSection) == 1112, "section");
QH_VF_ASSERT(offsetof(DlmGlobals, textSubstitutions) == 16 && offsetof(DlmGlobals, sections) == 24,
             "globals");
QH_VF_ASSERT(offsetof(KelFileInfo, fileNumber) == 12, "file number: fourth word");
#undef QH_VF_ASSERT

/* ---- Element entries ---------------------------------------------------------- */

/* A host element entry: what a view filter may hand an element to. Its
 * result is the filter's result. */
typedef int32_t (*KelElementEntryFunction)(intptr_t argument, ElementDescr **descriptor,
                                           intptr_t hostValue, const KelFileInfo *fileInfo,
                                           int32_t *priorityOut);
typedef struct KelElementEntry KelElementEntry; /* opaque */

/* The entry registered under `name`, or null. The host always has
 * "outline": it removes the element's fill and draws it (result 0); an
 * argument of 0..31 also sets the element's weight to it. */
QH_EXPORT const KelElementEntry *kelElementEntry_find(const char *name);
/* Its name; null for a null entry. */
QH_EXPORT const char *kelElementEntry_name(const KelElementEntry *entry);
/* Runs `entry`; a null entry gives 0. */
QH_EXPORT int32_t basicUpdateHook_executeElementEntry(const KelElementEntry *entry,
                                                      intptr_t entryArgument,
                                                      ElementDescr **descriptor,
                                                      intptr_t hostValue,
                                                      const KelFileInfo *fileInfo,
                                                      int32_t *priorityOut);

#ifdef __cplusplus
}
#endif

#endif
