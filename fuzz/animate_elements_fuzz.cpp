// Element bytes from untrusted input: as a saved-view scan buffer, as an
// element and its four key elements through every reshaping (vertex
// counts, cell matrices, poles and weights), through cell placements, and
// as a path polyline walked to a distance.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "model.h"
#include "quillhost/design.h"

namespace {

// Splits the input at "KEYS" markers into up to five element buffers.
std::vector<std::vector<uint8_t>> pieces(const uint8_t *data, size_t size) {
    std::vector<std::vector<uint8_t>> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (i + 4 <= size && std::memcmp(data + i, "KEYS", 4) == 0 && out.size() < 5) {
            out.emplace_back();
            i += 3;
            continue;
        }
        out.back().push_back(data[i]);
    }
    return out;
}

ElementDescr *descriptor(const std::vector<uint8_t> &bytes) {
    ElementDescr *d = nullptr;
    if (bytes.size() < 4 || kelElmdscr_new(&d, bytes.data(), uint32_t(bytes.size())) != 0) return nullptr;
    // Components: what follows the first element, element after element.
    uint32_t used = kelElement_size(d);
    while (used + 4 <= bytes.size()) {
        uint32_t n = (uint32_t(bytes[used + 2]) | uint32_t(bytes[used + 3]) << 8) * 2 + 4;
        if (n > bytes.size() - used) break;
        if (kelElmdscr_appendElement(d, bytes.data() + used, n) != 0) break;
        used += n;
    }
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        qhDesign_reset();
        return true;
    }();
    (void)ready;
    if (size < 2) return 0;
    uint8_t mode = data[0];
    qhDesign_setDimension(mode & 1 ? 2 : 3);
    ++data;
    --size;

    // The scan buffer walk with a name taken from the first bytes.
    static std::vector<uint8_t> out(KEL_ELEMENT_MAX_BYTES);
    uint16_t r50[2] = {0, 0};
    if (size >= 4) std::memcpy(r50, data, 4);
    anim::findSavedView(out.data(), data, size, r50);

    auto parts = pieces(data, size);
    std::vector<ElementDescr *> d;
    for (auto &p : parts) d.push_back(descriptor(p));
    while (d.size() < 5) d.push_back(d.back() ? d[d.size() - 1] : nullptr);
    if (d[0]) {
        Transform w, l;
        kelTMatrix_fromCell(&w, &l, d[0]);
        const ElementDescr *keys[4] = {d[1] ? d[1] : d[0], d[2] ? d[2] : d[0], d[3] ? d[3] : d[0], d[4] ? d[4] : d[0]};
        for (int32_t method : {0, 1}) {
            ElementDescr *r = nullptr;
            anim::reshape(&r, d[0], keys, (mode >> 1 & 7) / 4.0 - 0.25, method);
            anim::freeChain(r);
        }
    }
    for (size_t i = 0; i < parts.size(); ++i) anim::freeChain(d[i]);

    // A polyline of the input's doubles walked to a distance.
    anim::PathRecord p{};
    std::vector<DPoint3d> pts(size / sizeof(DPoint3d));
    if (!pts.empty()) std::memcpy(pts.data(), data, pts.size() * sizeof(DPoint3d));
    for (auto &q : pts)
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) q = {0, 0, 0};
    std::vector<double> seg(pts.size() > 1 ? pts.size() - 1 : 0);
    for (size_t i = 0; i < seg.size(); ++i) {
        seg[i] = anim::norm(anim::sub(pts[i + 1], pts[i]));
        p.length += seg[i];
    }
    if (!pts.empty() && std::isfinite(p.length)) {
        p.count = int32_t(pts.size());
        p.points = pts.data();
        p.segments = seg.empty() ? nullptr : seg.data();
        for (double f : {0.0, 0.5, 1.0, 2.5, 1e300})
            anim::pointAlong(p, f * p.length);
    }
    return 0;
}
