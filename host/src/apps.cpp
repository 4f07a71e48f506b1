// Host applications and the calls modules make back into them.
#include <strings.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "quillhost/host.h"

namespace {
// Guards gApps and gNextId. The calls that switch currKelDescP do not take it.
std::mutex gLock;
int32_t gNextId = 1;
std::vector<KelDesc *> gApps;  // registered applications, for lookups by name

// A function-local static, built on the first call, so currKelDescP below can be initialised from
// it. It is not in gApps, so a lookup by name does not return it, and its id 0 stays apart from
// registered ids, which start at 1.
KelDesc *hostApp() {
    static KelDesc d = [] {
        KelDesc k{};
        std::strcpy(k.name, "quillhost");
        k.id = 0;
        return k;
    }();
    return &d;
}
}  // namespace

extern "C" {

KelDesc *currKelDescP = hostApp();

KelDesc *kelSystem_getCurrKelDesc(void) { return currKelDescP; }

// The previous application is kept on the stack, so nested calls unwind to the right one. A null
// desc runs the function under whichever application is current.
intptr_t dlmSystem_callKelFunction(KelDesc *desc, KelFunction function, intptr_t a1, intptr_t a2,
                                   intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6) {
    if (!function) return 0;
    KelDesc *saved = currKelDescP;
    if (desc) {
        currKelDescP = desc;
        desc->callCount++;
    }
    intptr_t r = function(a1, a2, a3, a4, a5, a6);
    currKelDescP = saved;
    return r;
}

KelDesc *kelSystem_registerApp(const char *name, void *userData) {
    auto *d = new KelDesc{};
    std::lock_guard<std::mutex> g(gLock);
    // The descriptor was zeroed, so stopping one short of the array leaves a terminator on long
    // names.
    if (name) std::strncpy(d->name, name, KEL_APPNAME_MAX - 1);
    d->id = gNextId++;
    d->userData = userData;
    try {
        gApps.push_back(d);
    } catch (...) {
        delete d;
        return nullptr;
    }
    return d;
}

void kelSystem_unregisterApp(KelDesc *desc) {
    if (!desc || desc == hostApp()) return;
    if (currKelDescP == desc) currKelDescP = hostApp();
    {
        std::lock_guard<std::mutex> g(gLock);
        for (size_t i = 0; i < gApps.size(); ++i)
            if (gApps[i] == desc) {
                gApps.erase(gApps.begin() + static_cast<ptrdiff_t>(i));
                break;
            }
    }
    delete desc;
}

KelDesc *kelSystem_findKelDesc(const char *name) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> g(gLock);
    for (KelDesc *d : gApps)
        if (strcasecmp(d->name, name) == 0) return d;
    return nullptr;
}

}  // extern "C"
