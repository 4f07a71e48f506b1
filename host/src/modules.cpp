// Loading modules with dlopen and calling their initialize.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "pentable/pentable.h"
#include "quillhost/testing.h"

namespace {
// Recursive because qhModule_load calls qhModule_find and qhModule_defaultDir with the lock held,
// and a module's initialize may call back in on the same thread.
std::recursive_mutex gLock;
// A fixed array, so the entry pointers handed out stay valid as more modules load.
QhModule gModules[QH_MAX_MODULES];
int32_t gCount = 0;
std::string gLastError;

std::string selfDir() {
    Dl_info info{};
    // Asks the loader which binary contains this code; its directory is the fallback place to look
    // for modules.
    if (dladdr(reinterpret_cast<void *>(&qhModule_defaultDir), &info) && info.dli_fname) {
        std::string p(info.dli_fname);
        size_t s = p.find_last_of('/');
        if (s != std::string::npos) return p.substr(0, s);
    }
    return ".";
}

// Modules whose initialize takes the host's interface version.
bool takesVersion(const char *name) { return std::strcmp(name, "pentable") == 0; }
// Identifiers handed to view-filter modules, from 1.
int32_t gNextViewFilterId = 1;
}  // namespace

extern "C" {

const char *qhModule_defaultDir(void) {
    static std::string dir;
    std::lock_guard<std::recursive_mutex> g(gLock);
    const char *env = std::getenv("QUILLHOST_MODULE_PATH");
    // Evaluated anew on each call, so a changed environment takes effect. An empty variable counts
    // as unset. The returned pointer refers to the shared string that the next call rewrites.
    dir = env && *env ? env : selfDir();
    return dir.c_str();
}

const QhModule *qhModule_find(const char *name) {
    std::lock_guard<std::recursive_mutex> g(gLock);
    for (int32_t i = 0; i < gCount; ++i)
        if (name && std::strcmp(gModules[i].name, name) == 0) return &gModules[i];
    return nullptr;
}

const QhModule *qhModule_load(const char *name, const char *dir) {
    std::lock_guard<std::recursive_mutex> g(gLock);
    if (!name || !*name || std::strlen(name) >= sizeof gModules[0].name ||
        std::strchr(name, '/')) {
        gLastError = "bad module name";
        return nullptr;
    }
    if (const QhModule *m = qhModule_find(name)) return m;
    if (gCount >= QH_MAX_MODULES) {
        gLastError = "too many modules";
        return nullptr;
    }
    std::string path = std::string(dir ? dir : qhModule_defaultDir()) + "/lib" + name + ".so";
    if (path.size() >= KEL_MAXPATH) {
        gLastError = "module path too long";
        return nullptr;
    }
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *e = dlerror();
        gLastError = e ? e : "dlopen failed";
        return nullptr;
    }
    void *init = dlsym(h, "initialize");
    if (!init) {
        gLastError = path + ": no initialize export";
        dlclose(h);
        return nullptr;
    }
    QhModule &m = gModules[gCount];
    std::memset(&m, 0, sizeof m);
    std::strcpy(m.name, name);
    std::strcpy(m.path, path.c_str());
    m.handle = h;
    ++gCount;
    // a module that fetches its own texts gets the handle of its resources
    if (auto *rsc = static_cast<int32_t *>(dlsym(h, "appRscFileHandle"))) *rsc = gCount;
    if (takesVersion(name))
        // A view-filter module: (unused, unused, the id the host gives it, version).
        m.initResult = reinterpret_cast<decltype(&initialize)>(init)(0, 0, gNextViewFilterId++,
                                                                     QH_INTERFACE_VERSION);
    else
        m.initResult = reinterpret_cast<int32_t (*)()>(init)();
    return &m;
}

const char *qhModule_lastError(void) {
    std::lock_guard<std::recursive_mutex> g(gLock);
    return gLastError.c_str();
}

void *qhModule_symbol(const char *name, const char *symbol) {
    const QhModule *m = qhModule_find(name);
    if (!m || !symbol) return nullptr;
    return dlsym(m->handle, symbol);
}

void *qhModule_findSymbol(const char *symbol) {
    std::lock_guard<std::recursive_mutex> g(gLock);
    for (int32_t i = 0; symbol && i < gCount; ++i)
        if (void *p = dlsym(gModules[i].handle, symbol)) return p;
    return nullptr;
}

}  // extern "C"
