// Loop text files through the reader, the merge sweep, regularisation,
// triangulation and a flip pass: the graph must stay consistent, with one
// point per vertex, and every scratch item returned.
#include <cstdio>
#include <cstdlib>

#include "../tools/loop_mesh.h"
#include "vu/vu_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<loopmesh::Loop> loops;
    std::string err;
    if (!loopmesh::parseLoops(reinterpret_cast<const char *>(data), size, loops, err, 2000))
        return 0;
    VuSet *kept = nullptr;
    loopmesh::Flip flip = size % 3 == 0 ? loopmesh::Flip::Quadratic
                          : size % 3 == 1 ? loopmesh::Flip::UAspect
                                          : loopmesh::Flip::None;
    auto r = loopmesh::triangulateLoops(loopmesh::directApi(), loops, flip, 1, 1, &kept);
    if (const char *why = kept ? vuint::checkGraph(kept, true, true) : nullptr) {
        std::fprintf(stderr, "%s\n", why);
        std::abort();
    }
    (void)r;
    vu_freeVuSet(kept);
    return 0;
}
