// The current-transform stack: nested contexts of callers that take
// coordinates through the host (depth buffers keep one open for their life).
#include <vector>

#include "internal.h"
#include "quillhost/numeric.h"

namespace {

struct Entry {
    Transform t;
    bool identity;
};

std::vector<Entry> &stack() {
    static std::vector<Entry> s;
    return s;
}

Transform identity() {
    Transform t{};
    t.form3d[0][0] = t.form3d[1][1] = t.form3d[2][2] = 1;
    return t;
}

}  // namespace

const Transform *qhCurrTrans_top() {
    auto &s = stack();
    if (s.empty() || s.back().identity) return nullptr;
    return &s.back().t;
}

extern "C" {

int32_t kelCurrTrans_begin(void) {
    stack().push_back({identity(), true});
    return 0;
}

int32_t kelCurrTrans_clear(void) {
    auto &s = stack();
    if (s.empty()) return 0x8000;
    s.back() = {identity(), true};
    return 0;
}

int32_t kelCurrTrans_end(void) {
    auto &s = stack();
    if (s.empty()) return 0x8000;
    s.pop_back();
    return 0;
}

int32_t kelCurrTrans_masterUnitsIdentity(int32_t) {
    auto &s = stack();
    if (s.empty()) return 0x8000;
    double k = tcbP->uorPerMaster > 0 ? tcbP->uorPerMaster : 1.0;
    Transform t{};
    t.form3d[0][0] = t.form3d[1][1] = t.form3d[2][2] = k;
    s.back() = {t, k == 1.0};
    return 0;
}

int32_t kelCurrTrans_transformPointArray(DPoint3d *out, const DPoint3d *in, int32_t count) {
    if (count < 0 || (count > 0 && (!out || !in))) return 0x8000;
    const Transform *t = qhCurrTrans_top();
    for (int32_t i = 0; i < count; ++i) {
        if (t)
            kelTMatrix_transformPoint(&out[i], t, &in[i]);
        else
            out[i] = in[i];
    }
    return 0;
}

int32_t kelCurrTrans_get(Transform *out) {
    if (!out) return 0x8000;
    const Transform *t = qhCurrTrans_top();
    *out = t ? *t : identity();
    return 0;
}

int32_t kelCurrTrans_depth(void) { return static_cast<int32_t>(stack().size()); }

}  // extern "C"
