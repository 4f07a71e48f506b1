// Module entry point: the host calls initialize once after loading.
#include "quillhost/host.h"

extern "C" QH_EXPORT int32_t initialize(void) { return 0; }
