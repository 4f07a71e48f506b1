/* Point buffers, pooled scratch arrays and one-dimensional adaptive
 * subdivision, shared by the meshing and depth-buffer code.
 *
 * A buffer holds five parallel arrays of one capacity: 3D points, surface
 * parameters, integer (depth-space) points, second 3D points and per-point
 * flags. Capacity grows in blocks of 1024 (at least 1024), when an append
 * finds count + n >= capacity. Growth keeps every old block until all five
 * new ones are had: on failure nothing moves, the capacity stays, overflow
 * becomes 1 (cleared only by meshpnts_clearPolygon) and the call returns 2
 * without writing. Appends write only the arrays they name; a buffer may be
 * appended to itself (also as a pointer into its own points).
 *
 * Pools (module-wide, single-threaded): up to 8 idle buffers, 6 double and
 * 10 integer arrays. An array handed out stays owned by its pool until it
 * is returned: meshpnts_terminate frees only idle buffers and arrays, and a
 * returned array is freed by the next terminate. Arrays not from a pool are
 * ignored on return. All memory comes from the host allocator.
 *
 * meshpnts_addIndexedPointsToPolygon cannot check its indices: they must lie
 * inside the caller's point array.
 *
 * 64-bit notes: counts are 32-bit, byte sizes size_t (a capacity beyond
 * INT32_MAX is a growth failure); the record's layout is not promised. */
#ifndef DEPTHMESH_MESHPNTS_H
#define DEPTHMESH_MESHPNTS_H

#include <stdint.h>

#include "depthmesh/zbarray.h"
#include "quillhost/geometry.h"
#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MeshPoints {
    int32_t count;     /* points in use */
    int32_t capacity;  /* slots in each array */
    int32_t overflow;  /* 1 once a growth failed */
    DPoint3d *points;
    DPoint2d *parameters;
    ZBPoint3i *ipoints;
    DPoint3d *points2; /* normals, or points in another space */
    int32_t *flags;
} MeshPoints;

/* A sample of the subdivider: the parameter first, then what the callback
 * computes. */
typedef struct MeshSample {
    DPoint2d parameter;
    DPoint3d point;
    DPoint3d dPdu, dPdv;
    ZBPoint3i ipoint;
    int32_t flags;
    double user[4];
} MeshSample;

/* code -1: evaluate the samples; -2: emit them; -3: answer nonzero when the
 * span (start, middle, end) is flat enough. A nonzero answer to -1 or -2
 * ends the subdivision and is its result. */
typedef int32_t (*MeshSubdivideFunction)(MeshSample **samples, int32_t count, void *context,
                                         int32_t code);

#define MESHPNTS_GROWTH_FAILED 2
#define MESHPNTS_NO_BUFFER 3

QH_EXPORT MeshPoints *meshpnts_grabPolygon(void);
QH_EXPORT void meshpnts_returnPolygon(MeshPoints *buffer);
QH_EXPORT void meshpnts_clearPolygon(MeshPoints *buffer);
QH_EXPORT int32_t meshpnts_expandPolygon(MeshPoints *buffer, int32_t n);
QH_EXPORT int32_t meshpnts_addPointToPolygon(MeshPoints *buffer, const DPoint3d *point);
QH_EXPORT int32_t meshpnts_addPointAndParameterToPolygon(MeshPoints *buffer, const DPoint3d *point,
                                                         const DPoint2d *parameter);
QH_EXPORT int32_t meshpnts_addIPointToPolygon(MeshPoints *buffer, const ZBPoint3i *point);
QH_EXPORT int32_t meshpnts_addPointsToPolygon(MeshPoints *buffer, const DPoint3d *points, int32_t n);
QH_EXPORT int32_t meshpnts_addIndexedPointsToPolygon(MeshPoints *buffer, const DPoint3d *points,
                                                     const int32_t *indices, int32_t n);
QH_EXPORT int32_t meshpnts_addPointsFromPolygon(MeshPoints *buffer, const MeshPoints *source,
                                                int32_t i0, int32_t i1);
QH_EXPORT void meshpnts_reversePointsInPolygon(MeshPoints *buffer);
QH_EXPORT double *meshpnts_grabDoubles(int32_t n);
QH_EXPORT void meshpnts_returnDoubles(double *array);
QH_EXPORT int32_t *meshpnts_grabInts(int32_t n);
QH_EXPORT void meshpnts_returnInts(int32_t *array);
QH_EXPORT void meshpnts_terminate(void);
QH_EXPORT int32_t meshpnts_subdivideOneD(const DPoint2d *start, const DPoint2d *end, int32_t n,
                                         int32_t ignored, MeshSubdivideFunction callback,
                                         void *context);

#ifdef __cplusplus
}
#endif

#endif
