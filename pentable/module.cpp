// Module entry point and the variables through which the host and the pen
// table's owner application hand the table over. The filter reads host
// records whose layout belongs to one interface version, so any other
// version leaves the module unusable.
#include "pentable/pentable.h"

extern "C" {

QH_EXPORT KelFunction gReplaceTextElementOffset = nullptr;
QH_EXPORT KelFunction gAddLineStyleLinkageOffset = nullptr;
QH_EXPORT DlmGlobals dlmGlobals = {};
QH_EXPORT KelDesc *gPenTableKelDesc = nullptr;
QH_EXPORT char viewSpec[KEL_VIEWSPEC_BYTES] = {};
QH_EXPORT int32_t vsdlmId = 0;
QH_EXPORT int32_t gVersion = 0;

QH_EXPORT int32_t initialize(intptr_t, intptr_t, int32_t id, int32_t version) {
    if (version != PENTABLE_INTERFACE_VERSION) {
        dlmSystem_displayError("pentable: version of this DLM must be 0x%x.", PENTABLE_INTERFACE_VERSION);
        return -1;
    }
    vsdlmId = id;
    gVersion = version;
    return 0;
}

}  // extern "C"
