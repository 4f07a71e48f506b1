// Design files from untrusted bytes: every named file is refused, so the
// reader sees only the input.
#include <cstdint>

#include "quillhost/design.h"
#include "quillhost/testing.h"
#include "quillhost/view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    char err[512];
    if (qhDesign_loadBuffer(reinterpret_cast<const char *>(data), size, "fuzz.json", "", 0, err, sizeof err) == 0) {
        // walk what was loaded
        for (int32_t f = 0; f <= tcbP->refFileCount; ++f) {
            int32_t pos = 0, n = kelDesign_elementCount(f);
            while (pos >= 0 && pos < n) {
                ElementDescr *d = nullptr;
                int32_t next = pos + 1;
                if (kelElmdscr_read(&d, pos, f, 0, &next) != 0) break;
                kelElmdscr_validate(d, f);
                kelElmdscr_freeAll(&d);
                pos = next;
            }
        }
        DPoint3d lo, hi;
        kelSystem_computeDesignRange(&lo, &hi, 0, -1, 0, 0);
        // every view the design opened is drawn (windows are capped in size)
        for (int32_t v = 0; v < KEL_MAX_VIEWS; ++v) {
            KelWindow *w = kelWindow_viewWindowGet(v);
            if (w && w->open && w->content.x1 < 512 && w->content.y1 < 512) kelView_updateSingle(v);
        }
        LightSource *l = nullptr;
        kelView_readLightSources(&l);
        kelView_freeLightSources(&l);
    }
    qhDesign_reset();
    qhWindow_reset();
    return 0;
}
