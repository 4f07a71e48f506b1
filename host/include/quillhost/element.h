/* Design elements and their descriptors.
 *
 * An element is a pointer-free little-endian byte buffer: word 0 holds the
 * level (bits 0-5), the component flag 0x80 and the type (bits 8-14); word 1
 * the words to follow, so an element is 2 x wtf + 4 bytes (at most 131074).
 * The full layout of every type is in docs/design-file.md. An ElementDescr
 * holds one element, its components (complex headers) and its place in the
 * design. Descriptors and their bytes come from the host allocator
 * (dlmSystem_kel...) and are freed with kelElmdscr_freeAll.
 *
 * Every accessor takes the descriptor, checks the element's length against
 * the bytes the descriptor holds and every offset against that length, and
 * fails (negative result, or -1 / 0 as stated) rather than read beyond. */
#ifndef QUILLHOST_ELEMENT_H
#define QUILLHOST_ELEMENT_H

#include <stdint.h>

#include "quillhost/geometry.h"
#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Limits, types and fixed positions ---------------------------------- */

#define KEL_ELEMENT_MAX_BYTES (2 * 65535 + 4)
#define KEL_ELEMENT_MAX_WORDS (KEL_ELEMENT_MAX_BYTES / 2)
#define KEL_MAX_VERTICES 101       /* vertices of one linear element */
#define KEL_TEXT_MAX 255           /* characters of one text element */
#define KEL_CELLNAME_MAX 7         /* six Radix-50 characters and a terminator */
#define KEL_SHAREDNAME_MAX 32      /* shared cell names, terminator included */
#define KEL_MAX_NESTING 16         /* complex elements inside complex elements */
#define KEL_RASTER_MAX_BYTE_PIXELS 1400

enum {
    KEL_TYPE_CELL = 2,
    KEL_TYPE_LINE = 3,
    KEL_TYPE_LINE_STRING = 4,
    KEL_TYPE_SAVED_VIEW = 5,
    KEL_TYPE_SHAPE = 6,
    KEL_TYPE_TEXT_NODE = 7,
    KEL_TYPE_CURVE = 11,
    KEL_TYPE_COMPLEX_CHAIN = 12,
    KEL_TYPE_CONIC = 13,
    KEL_TYPE_COMPLEX_SHAPE = 14,
    KEL_TYPE_ELLIPSE = 15,
    KEL_TYPE_ARC = 16,
    KEL_TYPE_TEXT = 17,
    KEL_TYPE_SURFACE = 18,
    KEL_TYPE_SOLID = 19,
    KEL_TYPE_POINT_STRING = 22,
    KEL_TYPE_CONE = 23,
    KEL_TYPE_BSPLINE_SURFACE = 24,
    KEL_TYPE_BSPLINE_CURVE = 27,
    KEL_TYPE_SHARED_CELL_DEF = 34,
    KEL_TYPE_SHARED_CELL = 35,
    KEL_TYPE_RASTER_HEADER = 87,
    KEL_TYPE_RASTER_COMPONENT = 88
};

/* Word 0 */
#define KEL_EL_LEVEL_MASK 0x003F
#define KEL_EL_COMPONENT 0x0080
#define KEL_EL_TYPE_SHIFT 8
/* Common header */
#define KEL_EL_WTF 2            /* uint16 words to follow */
#define KEL_EL_RANGE 4          /* 6 x uint32 scan-format range: lo x y z, hi x y z */
#define KEL_EL_ATTRINDEX 30     /* uint16: attribute data start at 36 + 2 x this */
#define KEL_EL_PROPERTIES 32    /* uint16 */
#define KEL_EL_FILL 34          /* uint16: 0x8000 filled, bits 0-7 fill colour */
#define KEL_EL_SYMBOLOGY 36     /* uint32: style 0-7, colour 8-15, weight 16-20 */
#define KEL_EL_BODY 40          /* type-specific data start here */
#define KEL_EL_HEADER_BYTES 40

/* Properties word */
#define KEL_PROP_CLASS_MASK 0x000F
#define KEL_PROP_ATTRIBUTES 0x0800
#define KEL_PROP_HOLE 0x8000     /* cells: grouped hole; shapes: hole */
/* Flag bytes */
#define KEL_CONE_FLAGS 41        /* bit 7: open (no end caps) */
#define KEL_POINT_STRING_FLAGS 42 /* bit 0: continuous (convertible to a curve) */
#define KEL_BSPLINE_FLAGS 41     /* type 27: bit 7 region, bit 0 closed, bit 1 rational */

/* Element classes the host gives meaning to. */
#define KEL_CLASS_SAVED_VIEW 1
#define KEL_CLASS_ANIMATION 2

/* User-data linkages: first word 0x1000 | (words - 1), word 2 the number. */
#define KEL_LINKAGE_USERDATA 0x1000
#define KEL_LINKAGE_KEYFRAME 20900
#define KEL_LINKAGE_ACTOR 20902
#define KEL_LINKAGE_CAMERA 20903
#define KEL_LINKAGE_COMPRESSION 20904
#define KEL_LINKAGE_DRAW_WHOLE 20357
#define KEL_LINKAGE_RANGE 0x0F81
/* Numbers of this host's own linkages. */
#define KEL_LINKAGE_ASSOC 32001      /* association tag: int32 at data byte 4 */
#define KEL_LINKAGE_LINESTYLE 32002  /* named line style: flags, scale, name */
#define KEL_LINKAGE_MESHDATA 32003   /* per-vertex normals and texture coordinates */

/* Cell matrices are int32 with 214748 standing for 1.0. */
#define KEL_CELL_UNIT 214748.0

/* ---- Descriptors ---------------------------------------------------------- */

typedef struct ElementDescr {
    struct ElementDescr *next;       /* next element of the chain */
    struct ElementDescr *previous;
    struct ElementDescr *components; /* first component of a complex header */
    struct ElementDescr *parent;     /* the header this is a component of */
    int32_t filterMark;              /* view filters mark elements they have seen */
    int32_t filePosition;            /* place in its design file, -1 when new */
    int32_t fileNumber;              /* 0 master, 1... reference files */
    uint32_t capacity;               /* bytes allocated at `el` */
    uint8_t *el;                     /* the element bytes */
} ElementDescr;

/* Bytes of the element held by `d`: 2 x wtf + 4, or 0 when the descriptor
 * is null or its word 1 claims more than the descriptor holds. */
QH_EXPORT uint32_t kelElement_size(const ElementDescr *d);

/* A new descriptor holding a copy of the element at `element` (its length
 * from word 1, which must lie within `bufferBytes`); no components, file
 * position -1. 0, -116 without memory, -102 for a bad element. */
QH_EXPORT int32_t kelElmdscr_new(ElementDescr **out, const uint8_t *element, uint32_t bufferBytes);
/* Appends a copy of `element` as the last component of `header` (a complex
 * header), with the component flag set. 0, -116, -102. */
QH_EXPORT int32_t kelElmdscr_appendElement(ElementDescr *header, const uint8_t *element,
                                           uint32_t bufferBytes);
/* Appends descriptor `component` (taken over, with its chain) to `header`. */
QH_EXPORT int32_t kelElmdscr_appendDscr(ElementDescr *header, ElementDescr *component);
/* Recomputes, over `d` and its components: component flags, complex
 * headers' component word counts and every range. 0, or -102 when a complex
 * element grows past its limits or nests deeper than KEL_MAX_NESTING. */
QH_EXPORT int32_t kelElmdscr_validate(ElementDescr *d, int32_t fileNumber);
/* Frees the chain at *d (each element, its components and its next ones)
 * and sets *d to null. */
QH_EXPORT void kelElmdscr_freeAll(ElementDescr **d);
/* A deep copy of `in` and its components (not of the elements after it). */
QH_EXPORT int32_t kelElmdscr_duplicate(ElementDescr **out, const ElementDescr *in);
/* Transforms `d`, its components and the elements after it by t (design
 * units), then validates. 0, -102 for results beyond the int32 range or
 * elements the transform cannot keep (a sheared arc stays an arc of the
 * column lengths). */
QH_EXPORT int32_t kelElmdscr_transform(ElementDescr *d, const Transform *t);
/* Only d itself: its link to the next element is cut for the call. */
QH_EXPORT int32_t kelElmdscr_transformOne(ElementDescr *d, const Transform *t);
/* 1 for a cell (type 2 or 34) flagged as grouped hole, else 0. */
QH_EXPORT int32_t kelElmdscr_isGroupedHole(const ElementDescr *d);
/* A surface (type 18) of revolution: its first boundary element (a new
 * descriptor the caller frees), axis point and unit direction, sweep angle.
 * 0, or 0x8000 for anything else. */
QH_EXPORT int32_t kelElmdscr_extractSurfaceOfRevolution(ElementDescr **profile, DPoint3d *axisOrigin,
                                                        DPoint3d *axisDirection, double *sweep,
                                                        const ElementDescr *surface);
/* Runs fn(&*descr, argument, fileNumber) of the current application through
 * dlmSystem_callKelFunction; fn may replace the descriptor (freeing the old
 * one). `mode` 1: the element as a whole. Returns fn's result. */
QH_EXPORT int32_t kelModify_elementDescr(ElementDescr **descr, int32_t fileNumber, int32_t mode,
                                         KelFunction fn, intptr_t argument, int32_t reserved);

/* ---- Element values ------------------------------------------------------- */

/* Type 0..127, or -1. */
QH_EXPORT int32_t kelElement_getType(const ElementDescr *d);
/* Any output may be null. 0 or -102. */
QH_EXPORT int32_t kelElement_getSymbology(int32_t *colour, int32_t *weight, int32_t *style,
                                          const ElementDescr *d);
/* Level 1..64 (the field holds level mod 64), graphic group (0), class
 * (0..15), locked, new, modified (0), view independent (0), hole flag. */
QH_EXPORT int32_t kelElement_getProperties(int32_t *level, int32_t *graphicGroup, int32_t *elementClass,
                                           int32_t *locked, int32_t *isNew, int32_t *modified,
                                           int32_t *viewIndependent, int32_t *hole,
                                           const ElementDescr *d);
/* Fill colour 0..255, or -1 when the element has no fill. */
QH_EXPORT int32_t kelElement_getFillColor(const ElementDescr *d);
/* A named line style: its name (at most 64 bytes with the terminator) and
 * 0; non-zero when the element has none. params, reserved: may be null. */
typedef struct KelLineStyleParams {
    uint32_t modifiers; /* bit 0: scale given */
    uint32_t reserved;
    double scale;
} KelLineStyleParams;
#define KEL_LINESTYLE_NAME_MAX 64
QH_EXPORT int32_t kelElement_getLineStyle(char *name, KelLineStyleParams *params,
                                          const ElementDescr *d, int32_t fileNumber, void *reserved);
/* Attribute data as 16-bit words: `words` holds KEL_ELEMENT_MAX_WORDS; the
 * count (0 when the element has none) goes to *count. 0 or -102. */
QH_EXPORT int32_t kelElement_extractAttributes(int32_t *count, uint16_t *words, const ElementDescr *d);
/* -1 removes the fill. 0 or -102 (types without an area). */
QH_EXPORT int32_t kelElement_setFillColor(ElementDescr *d, int32_t colour);
/* Null leaves that part unchanged. 0 or -102. */
QH_EXPORT int32_t kelElement_setSymbology(ElementDescr *d, const int32_t *colour,
                                          const int32_t *weight, const int32_t *style);
/* Sets (replaces) the named line style; params may be null. 0, -116, -102. */
QH_EXPORT int32_t kelElement_setLineStyle(ElementDescr *d, void *reserved1, void *reserved2,
                                          const char *name, const KelLineStyleParams *params);
QH_EXPORT int32_t kelElement_setLevel(ElementDescr *d, int32_t level);     /* 1..64 */
QH_EXPORT int32_t kelElement_setClass(ElementDescr *d, int32_t elementClass);

/* Linkages. The data of a user-data linkage start at its word 2 (its
 * number): *data points there and *bytes is what is left of the linkage.
 * 0 when the element carries linkage `number`, else 0x8000. */
QH_EXPORT int32_t kelElement_findLinkage(const uint8_t **data, uint32_t *bytes,
                                         const ElementDescr *d, int32_t number);
/* Appends a user-data linkage of `number` with `dataBytes` bytes after the
 * number word (padded to the linkage's 4-word rule; at most 504 bytes). */
QH_EXPORT int32_t kelElement_addLinkage(ElementDescr *d, int32_t number, const void *data,
                                        uint32_t dataBytes);
/* The association tag (linkage KEL_LINKAGE_ASSOC), or 0 when none. */
QH_EXPORT int32_t kelElement_getAssocTag(const ElementDescr *d);

/* ---- Extraction -------------------------------------------------------------- */
/* Coordinates come out in design units, through the top of the current
 * transform stack (kelCurrTrans_..., numeric.h). */

typedef struct KelArc {
    DPoint3d centre;
    RotMatrix rotation;  /* columns: primary axis, secondary axis, normal */
    double primary;      /* radius along the primary axis */
    double secondary;
    double start;        /* start angle, radians */
    double sweep;        /* 2 pi for ellipses */
} KelArc;
/* Types 15 and 16. 0 or -102. */
QH_EXPORT int32_t kelArc_extract(KelArc *out, const ElementDescr *d);
/* Builds an arc (type 16) or ellipse (type 15, sweep ignored) element with
 * the template's symbology (template may be null). */
QH_EXPORT int32_t kelArc_create(ElementDescr **out, const ElementDescr *templ, const KelArc *arc,
                                int32_t type);

typedef struct KelCone {
    RotMatrix rotation;  /* column 2: the axis */
    DPoint3d centre[2];
    double radius[2];
    int32_t open;        /* no end caps */
} KelCone;
QH_EXPORT int32_t kelCone_extract(KelCone *out, const ElementDescr *d);
/* A new cone element (type 23), symbology from the template (or none). */
QH_EXPORT int32_t kelCone_createWithRotMatrix(ElementDescr **out, const ElementDescr *templ,
                                              const RotMatrix *rotation, const DPoint3d *centre0,
                                              const DPoint3d *centre1, double radius0, double radius1);

/* Vertices of types 3, 4, 6, 11, 13 and 22 into points (KEL_MAX_VERTICES).
 * 0 or -102. */
QH_EXPORT int32_t kelLinear_extract(DPoint3d *points, int32_t *count, const ElementDescr *d,
                                    int32_t fileNumber);

typedef struct KelText {
    DPoint3d origin;
    RotMatrix rotation;
    double width;        /* character width (length multiplier), design units */
    double height;
    int32_t font;
    int32_t justification;
    int32_t length;      /* characters */
} KelText;
QH_EXPORT int32_t kelText_extract(KelText *out, const ElementDescr *d);
/* The characters, terminated, into buffer (KEL_TEXT_MAX + 1 bytes). */
QH_EXPORT int32_t kelText_extractString(char *buffer, const ElementDescr *d);

/* Cell (types 2, 34, 35): origin, rotation-scale matrix and name
 * (KEL_CELLNAME_MAX bytes for cells, KEL_SHAREDNAME_MAX for shared cells);
 * any output may be null. 0 or -102. */
QH_EXPORT int32_t kelCell_extract(DPoint3d *origin, RotMatrix *rotation, char *name,
                                  const ElementDescr *d);
/* Level-usage words of a cell (4 x 16 bits: levels 1-16, ... 49-64). */
QH_EXPORT int32_t kelCell_getLevelUsage(uint16_t *words, const ElementDescr *d);

/* Raster elements. */
typedef struct KelRasterHeader {
    uint16_t format;       /* bits 0-2 orientation, 3-7 data format, 9 transparent, 10 swap */
    uint8_t firstColour;   /* colour index + 1, 0 meaning 255 */
    uint8_t secondColour;
    int32_t width, height; /* pixels */
    int32_t mirror;
    int32_t origin[3];     /* design units, top left */
    int32_t extent[2];
    double pixelSize;      /* design units per pixel */
} KelRasterHeader;
QH_EXPORT int32_t kelRaster_extractHeader(KelRasterHeader *out, const ElementDescr *d);
/* A type-88 component: where its data start, the pixels and the bytes of
 * data it carries (bounded by the element). */
QH_EXPORT int32_t kelRaster_extractComponent(int32_t *column, int32_t *row, int32_t *pixels,
                                             const uint8_t **data, uint32_t *dataBytes,
                                             const ElementDescr *d);

/* B-spline elements (27 curves, 24 surfaces): views into the element. */
typedef struct KelBsplineData {
    int32_t order[2];      /* u, v (v 0 for curves) */
    int32_t poles[2];      /* u, v (v 1 for curves); poles row by row in u */
    int32_t flags;         /* bit 0 closed u, 1 rational, 2 closed v, 7 region */
    const uint8_t *poleBytes;   /* doubles x y z per pole, little-endian */
    const uint8_t *weightBytes; /* one double per pole, or null */
    const uint8_t *knotBytes;   /* poles + order doubles per direction, u first */
} KelBsplineData;
QH_EXPORT int32_t kelBspline_extractData(KelBsplineData *out, const ElementDescr *d);

/* ---- Conversions ------------------------------------------------------------ */

/* Scan format: int32 with the sign bit flipped, so that ranges compare as
 * unsigned numbers. out may equal in. */
QH_EXPORT void kelCnv_toScanFormat(uint32_t *out, const int32_t *in, int32_t count);
QH_EXPORT void kelCnv_fromScanFormat(int32_t *out, const uint32_t *in, int32_t count);
/* `count` characters (upper-cased; space . $ 0-9 A-Z, others as space,
 * padded with spaces) into (count + 2) / 3 Radix-50 words. */
QH_EXPORT void kelCnv_fromAsciiToR50(int32_t count, const char *ascii, uint16_t *r50);
/* `count` characters from Radix-50 words, terminated (count + 1 bytes). */
QH_EXPORT void kelCnv_fromR50ToAscii(int32_t count, const uint16_t *r50, char *ascii);

#ifdef __cplusplus
}
#endif

#endif
