// Module entry point. The filter reads host records whose layout belongs to
// one interface version, so any other version leaves the module unusable.
#include "quillhost/host.h"

namespace {
constexpr int32_t kInterfaceVersion = 1360;
}

extern "C" QH_EXPORT int32_t initialize(int32_t version) {
    if (version != kInterfaceVersion) {
        dlmSystem_displayError("pentable: version of this DLM must be 0x%x.", kInterfaceVersion);
        return -1;
    }
    return 0;
}
