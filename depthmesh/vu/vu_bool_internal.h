// Shared by the loop sweep and the loop booleans.
#pragma once
#include <cstdint>

#include "depthmesh/vubool.h"
#include "depthmesh/vutri.h"
#include "vu/vu_internal.h"

namespace vuint {

enum class SweepTolerance { Scaled, Fixed };

// The sweep behind vu_mergeOrUnionLoops and vu_mergeLoops. Returns 0,
// VU_FAILED (a corrupt graph or a missing scratch mask) or VU_ERR_NOMEMORY;
// the graph stays consistent either way.
int32_t sweepLoops(VuSet *s, bool unionMode, SweepTolerance tolerance);

// Winding numbers into the user data; same results as sweepLoops. With
// reachedAll given, a graph the flood cannot cover whole is left for the
// caller to connect (*reachedAll false); without, the parts apart start from
// ray counts.
int32_t markWinding(VuSet *s, uint32_t bits, bool *reachedAll);

// Moves every node of the list to the free list (pools untouched).
void emptyNodeList(VuSet *s);

// Nodes in the set's list.
size_t nodeCount(VuSet *s);

}  // namespace vuint
