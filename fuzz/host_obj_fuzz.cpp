// OBJ meshes from untrusted bytes.
#include <cstdint>

#include "quillhost/design.h"

// Imports inputs of up to 1 MiB as an OBJ buffer; only an import that returns 0 has its descriptor
// validated and then freed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    ElementDescr *d = nullptr;
    char err[512];
    int64_t ignored = 0;
    if (qhDesign_importObjBuffer(&d, reinterpret_cast<const char *>(data), size, "fuzz.obj", 1, 0, &ignored, err,
                                 sizeof err) == 0) {
        kelElmdscr_validate(d, 0);
        kelElmdscr_freeAll(&d);
    }
    return 0;
}
