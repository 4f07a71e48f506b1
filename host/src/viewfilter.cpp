// Host element entries: named functions a view filter hands elements to.
// Entries are registered for the life of the process and never removed, so
// a section may hold an entry's address.
#include "quillhost/viewfilter.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "quillhost/testing.h"

// Maps names to functions that can alter an element before it is drawn. The registry starts with
// "outline"; qhElementEntry_register adds to it under a lock, kelElementEntry_find looks a name
// up, and basicUpdateHook_executeElementEntry runs the entry found. A null entry simply yields the
// draw result.
struct KelElementEntry {
    std::string name;
    KelElementEntryFunction function;
};

namespace {

int32_t outlineEntry(intptr_t argument, ElementDescr **descriptor, intptr_t, const KelFileInfo *,
                     int32_t *) {
    if (!descriptor || !*descriptor) return PEN_RESULT_DRAW;
    kelElement_setFillColor(*descriptor, -1);
    // An argument outside 0 to 31 leaves the element's line weight as it is.
    if (argument >= 0 && argument <= 31) {
        int32_t weight = static_cast<int32_t>(argument);
        kelElement_setSymbology(*descriptor, nullptr, &weight, nullptr);
    }
    return PEN_RESULT_DRAW;
}

struct Registry {
    std::mutex lock;
    std::vector<KelElementEntry *> entries;
    Registry() { entries.push_back(new KelElementEntry{"outline", outlineEntry}); }
};

Registry &registry() {
    // Allocated once and not destroyed, so entry addresses stay valid even while the process
    // exits.
    static auto *r = new Registry;
    return *r;
}

}  // namespace

extern "C" {

const KelElementEntry *kelElementEntry_find(const char *name) {
    if (!name) return nullptr;
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (const KelElementEntry *e : r.entries)
        if (e->name == name) return e;
    return nullptr;
}

const char *kelElementEntry_name(const KelElementEntry *entry) {
    return entry ? entry->name.c_str() : nullptr;
}

int32_t basicUpdateHook_executeElementEntry(const KelElementEntry *entry, intptr_t entryArgument,
                                            ElementDescr **descriptor, intptr_t hostValue,
                                            const KelFileInfo *fileInfo, int32_t *priorityOut) {
    if (!entry || !entry->function) return PEN_RESULT_DRAW;
    return entry->function(entryArgument, descriptor, hostValue, fileInfo, priorityOut);
}

const KelElementEntry *qhElementEntry_register(const char *name, KelElementEntryFunction function) {
    if (!name || !*name || !function) return nullptr;
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (KelElementEntry *e : r.entries)
        if (e->name == name) {
            // Registering a known name swaps the function inside the existing entry, so holders of
            // its address get the new one.
            e->function = function;
            return e;
        }
    // Allocation failures become a null result, because an exception must not leave a C interface.
    try {
        r.entries.push_back(new KelElementEntry{name, function});
    } catch (...) {
        return nullptr;
    }
    return r.entries.back();
}

}  // extern "C"
