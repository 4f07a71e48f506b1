// Element bytes from untrusted input: a descriptor through kelElmdscr_new,
// the rest of the input appended as components, then every accessor and
// extractor, a duplicate, a transform and validation.
#include <cstdint>
#include <cstring>
#include <vector>

#include "quillhost/design.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"

namespace {
// The input is turned into one descriptor tree, which is read and drawn, then copied, and the copy
// is transformed, validated and read again. probe calls the readers on a single element whatever
// its type and mostly ignores their results, while walk carries it through siblings and nested
// components. The design dimension has to be set before the descriptor is built, because the
// element bytes are read in that dimension. Both trees are freed before the entry point returns.
void probe(const ElementDescr *d) {
    int32_t a, b, c;
    kelElement_getType(d);
    kelElement_getSymbology(&a, &b, &c, d);
    kelElement_getProperties(&a, &b, &c, nullptr, nullptr, nullptr, nullptr, nullptr, d);
    kelElement_getFillColor(d);
    char name[KEL_LINESTYLE_NAME_MAX];
    KelLineStyleParams lp;
    kelElement_getLineStyle(name, &lp, d, 0, nullptr);
    static std::vector<uint16_t> words(KEL_ELEMENT_MAX_WORDS);
    kelElement_extractAttributes(&a, words.data(), d);
    for (int32_t n : {KEL_LINKAGE_CAMERA, KEL_LINKAGE_ACTOR, KEL_LINKAGE_ASSOC, KEL_LINKAGE_MESHDATA}) {
        const uint8_t *data;
        uint32_t bytes;
        if (kelElement_findLinkage(&data, &bytes, d, n) == 0 && bytes) {
            // The volatile read of the last byte can't be optimised away, so a length that runs
            // past the element shows up under a memory checker. The test for a nonzero length
            // keeps bytes - 1 from wrapping round.
            volatile uint8_t x = data[bytes - 1];
            (void)x;
        }
    }
    kelElement_getAssocTag(d);
    KelArc arc;
    kelArc_extract(&arc, d);
    KelCone cone;
    kelCone_extract(&cone, d);
    DPoint3d pts[KEL_MAX_VERTICES];
    kelLinear_extract(pts, &a, d, 0);
    KelText t;
    kelText_extract(&t, d);
    char s[KEL_TEXT_MAX + 1];
    kelText_extractString(s, d);
    char cn[KEL_SHAREDNAME_MAX];
    DPoint3d o;
    RotMatrix m;
    kelCell_extract(&o, &m, cn, d);
    uint16_t lv[4];
    kelCell_getLevelUsage(lv, d);
    KelRasterHeader rh;
    kelRaster_extractHeader(&rh, d);
    const uint8_t *rd;
    uint32_t rb;
    if (kelRaster_extractComponent(&a, &b, &c, &rd, &rb, d) == 0 && rb) {
        volatile uint8_t x = rd[rb - 1];
        (void)x;
    }
    KelBsplineData bs;
    kelBspline_extractData(&bs, d);
    DPoint3d e;
    uint32_t fl;
    CameraInfo ci;
    kelView_extractSavedView(&o, &e, &m, &fl, &a, &ci, &b, d);
    kelElmdscr_isGroupedHole(d);
    ElementDescr *prof = nullptr;
    double sw;
    kelElmdscr_extractSurfaceOfRevolution(&prof, &o, &e, &sw, d);
    kelElmdscr_freeAll(&prof);
}

void walk(const ElementDescr *d, int depth) {
    for (; d; d = d->next) {
        probe(d);
        // The limit bounds the recursion: elements at depth 20 are still probed, but their
        // components are not.
        if (depth < 20) walk(d->components, depth + 1);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size > (1u << 18)) return 0;
    // the first byte chooses the dimension the element is read in
    qhDesign_setDimension((data[0] & 1) ? 3 : 2);
    ++data;
    --size;
    ElementDescr *d = nullptr;
    if (kelElmdscr_new(&d, data, static_cast<uint32_t>(size)) != 0) return 0;
    size_t used = kelElement_size(d);
    // what follows becomes components while it parses as elements
    while (used + 4 <= size) {
        if (kelElmdscr_appendElement(d, data + used, static_cast<uint32_t>(size - used)) != 0) break;
        // The little-endian word at offset 2 counts the 16-bit words after the first four bytes,
        // so 1E 00 gives 2 * 30 + 4 = 64 bytes. The step is at least 4, which makes the loop end.
        used += 2u * (data[used + 2] | data[used + 3] << 8) + 4u;
    }
    walk(d, 0);
    // drawn into a small view window, parallel and through a camera
    static bool window = qhWindow_openView(0, 0, 0, 0, 64, 48) != nullptr;
    if (window) {
        tcbP->viewFlags[0] = KEL_VIEW_OPEN;
        kelElmdscr_displayInSelectedViews(d, 0, 0, 1);
        DPoint3d eye{500, -800, 400}, target{0, 0, 0};
        if (kelView_setCameraParameters(&eye, &target, nullptr, 0.9, 0.75, nullptr, 50, 3000, 0) == 0)
            kelElmdscr_displayInSelectedViews(d, 0, 0, 1);
        qhView_resetRecord(0);
    }
    ElementDescr *c = nullptr;
    if (kelElmdscr_duplicate(&c, d) == 0) {
        // Row 0 scales, shears and shifts x while y and z stay as they are: (1, 2, 3) becomes (2 +
        // 1 + 10, 2, 3) = (13, 2, 3).
        Transform t{};
        t.form3d[0][0] = 2;
        t.form3d[1][1] = t.form3d[2][2] = 1;
        t.form3d[0][1] = 0.5;
        t.form3d[0][3] = 10;
        kelElmdscr_transform(c, &t);
        kelElmdscr_validate(c, 0);
        walk(c, 0);
    }
    kelElmdscr_freeAll(&c);
    kelElmdscr_freeAll(&d);
    return 0;
}
