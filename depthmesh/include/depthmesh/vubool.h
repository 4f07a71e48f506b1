/* Loop merging, winding numbers and loop booleans over vertex-use graphs.
 *
 * Loops built in one graph (vu_makeLoopFromArray: counter-clockwise inside,
 * VUMASK_EXTERIOR on the outside, VUMASK_BOUNDARY on both sides) may cross,
 * overlap and touch. What callers may rely on:
 *
 * Sweep (vu_mergeOrUnionLoops, vu_unionLoops, vu_mergeLoops):
 * - Afterwards no two edges cross: every crossing splits both edges (at the
 *   point on the first), whatever the angle or where along the edges it
 *   lies; vertices closer than the vertex tolerance become one vertex loop,
 *   and an end point within the tolerance of another edge splits it there.
 *   Every node of a vertex loop carries the coordinates of the vertex that
 *   survived (for an end point on an edge, the end point's).
 * - Edges shorter than the vertex tolerance are removed.
 * - Coincident edges: union mode keeps both copies, which then bound one
 *   two-node face (the sides keep each loop's orientation, so windings
 *   flood across them); merge mode removes them in pairs (the odd rule: a
 *   third copy stays).
 * - Tolerances: the union sweep uses a squared tolerance of 1e-26 and a
 *   squared vertex tolerance of 4e-26, both multiplied by the squared
 *   diagonal of the bounding box (widened to hold the origin) when that
 *   exceeds 1. vu_mergeLoops uses the fixed squared tolerances 1e-16 and
 *   4e-16 (about 1e-8 in distance): right for unit parameter squares, but
 *   below one unit in the last place near 1e9, where only exact
 *   coincidences merge.
 * - Nothing is done while the error mask is nonzero. A graph found corrupt
 *   (a vertex or face loop longer than the graph) or a failed allocation
 *   stops the sweep and sets the set's failure flag.
 *
 * Winding numbers (vu_markWindingNumber) go into the user data of every
 * node (previous user data is overwritten): the face of most negative area
 * gets 0; crossing an edge from node n's face to its mate m's face adds
 * [n carries bits] + [m lacks bits] - 1. Components the flood cannot reach
 * start from the winding of a point on their outer face, counted along a
 * ray against the edges of the other components, so disconnected graphs
 * are numbered too. A graph with no face of negative area is emptied.
 *
 * Booleans (vu_orLoops: winding > 0; vu_andLoops: winding >= 2, i.e.
 * covered at least twice, a loop over itself too; vu_xorLoops: odd winding;
 * vu_andComplementLoops: winding > 0, the subtracted loops built clockwise)
 * union-sweep the graph, number it (parts apart from each other from ray
 * counts, without joining edges) and leave faces outside the result marked
 * VUMASK_EXTERIOR; both nodes of a two-node face count as inside. Every
 * edge that is not a boundary on both sides is removed (edges made by
 * vu_makePair or vu_join too), as is every edge with the result on both
 * sides. They return 0 when done, nonzero at once for an
 * empty graph, VU_FAILED (0x8000) with the graph unchanged while the error
 * mask is nonzero or when a step failed, and -116 when memory ran out.
 * vu_notLoops removes every edge with neither side exterior, then turns
 * VUMASK_EXTERIOR over on every node (the same answers).
 *
 * Parity marking (vu_markAlternatingExteriorBoundaries) toggles inside and
 * outside across every boundary edge from each exterior face; with byArea,
 * each component starts from the parity of a ray count against the
 * boundary edges of the components around it, so nested loops that are not
 * connected still alternate.
 *
 * The floods keep their scratch masks in module-wide variables: one graph
 * at a time. */
#ifndef DEPTHMESH_VUBOOL_H
#define DEPTHMESH_VUBOOL_H

#include "depthmesh/vu.h"

#ifdef __cplusplus
extern "C" {
#endif

QH_EXPORT void vu_mergeOrUnionLoops(VuSet *set, int32_t unionMode);
QH_EXPORT void vu_unionLoops(VuSet *set);
QH_EXPORT void vu_mergeLoops(VuSet *set);
QH_EXPORT void vu_markWindingNumber(VuSet *set, int32_t bits);
QH_EXPORT int32_t vu_orLoops(VuSet *set);
QH_EXPORT int32_t vu_andLoops(VuSet *set);
QH_EXPORT int32_t vu_xorLoops(VuSet *set);
QH_EXPORT int32_t vu_andComplementLoops(VuSet *set);
QH_EXPORT int32_t vu_notLoops(VuSet *set);
QH_EXPORT void vu_markExteriorFacesByArea(VuSet *set, int32_t keepSmall);
QH_EXPORT void vu_markAlternatingExteriorBoundaries(VuSet *set, int32_t byArea);

#ifdef __cplusplus
}
#endif

#endif
