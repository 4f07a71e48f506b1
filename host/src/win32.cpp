// The host's window-system items: the automation hand-off events.
#include <atomic>

#include "quillhost/win32.h"
#include "script_internal.h"
#include "win32/win32.h"

namespace qhscript {

HandOffEvents &events() {
    // Auto-reset: each set is consumed by its one waiter, so a done the host
    // has not waited for yet cannot be wiped by the next call.
    static HandOffEvents e{CreateEventA(nullptr, FALSE, FALSE, nullptr),
                           CreateEventA(nullptr, FALSE, FALSE, nullptr),
                           CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    return e;
}

std::atomic<int32_t> suspendRequested{0};
std::atomic<int64_t> suspensions{0};
std::atomic<int32_t> withholdEvents{0};

}  // namespace qhscript

extern "C" intptr_t kelWin32_getInternalData(void *, int32_t, int32_t item, int32_t, int32_t) {
    using namespace qhscript;
    if (withholdEvents.load() && item >= KEL_WIN32_AUTOMATION_REQUEST && item <= KEL_WIN32_AUTOMATION_GRANT) return 0;
    switch (item) {
    case KEL_WIN32_AUTOMATION_REQUEST: return reinterpret_cast<intptr_t>(events().request);
    case KEL_WIN32_AUTOMATION_DONE: return reinterpret_cast<intptr_t>(events().done);
    case KEL_WIN32_AUTOMATION_GRANT: return reinterpret_cast<intptr_t>(events().grant);
    case KEL_WIN32_AUTOMATION_SUSPEND:
        suspendRequested.store(1);
        ++suspensions;
        return 0;
    default: return 0;
    }
}
