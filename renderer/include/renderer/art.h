/* The renderer's host table: 202 entry points in a fixed order, the block of
 * module data that follows them, and the records some entries take. Plain C,
 * shared by the module and the host program; every slot is generated from
 * renderer/art_entries.def with its exact prototype. */
#ifndef RENDERER_ART_H
#define RENDERER_ART_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One window: its rectangle on the host screen, a flag (set_window's keep),
 * and the two depth-range words last sent (float bits). */
typedef struct ARTWindowRecord {
    int32_t x0, x1, y0, y1;
    int32_t flag;
    int32_t depthNear, depthFar;
} ARTWindowRecord;

/* A loaded texture, as entry 199 takes it. */
typedef struct ARTTextureRecord {
    uint32_t *pixels;
    int16_t width, height;
} ARTTextureRecord;

#define ART_ENTRY(index, name, kind, opcode, ret, params, payload) ret(*name) params;
struct ART_functions {
#include "renderer/art_entries.def"
};
#undef ART_ENTRY

#define ART_TABLE_ENTRIES 202

/* The exported block: the table, then the module's words 202-207. */
typedef struct ARTExportBlock {
    struct ART_functions table;
    intptr_t nodeIndex;                   /* word 202: low byte is the node index, 0 */
    uint32_t *frameBuffer;                /* word 203: the host's physical frame buffer, or null */
    ARTWindowRecord *window;              /* word 204: the current window record */
    ARTWindowRecord *viewportTop;         /* word 205: the viewport stack's next free record */
    ARTWindowRecord *viewportBase;        /* word 206 */
    ARTWindowRecord *viewportLimit;       /* word 207: one past the last record */
} ARTExportBlock;

#ifdef __cplusplus
}
#endif

#endif
