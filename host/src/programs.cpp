// Loaded host applications and the expression evaluator's symbol lookup.
#include "quillhost/programs.h"

#include "internal.h"

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// One loaded application: its dlopen handle and the descriptor registered for that handle. An
// entry is stored after both steps succeed, so neither pointer in a stored entry is null.
struct Task {
    void *handle = nullptr;
    KelDesc *desc = nullptr;
};

std::mutex gLock;
std::map<std::string, Task> &tasks() {
    static std::map<std::string, Task> t;
    return t;
}

// Accepts ASCII letters, digits and underscores with no digit in front, independent of the locale:
// "_a9" passes, "9a" and an empty name do not.
bool identifier(const char *s, size_t n) {
    if (n == 0) return false;
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!alpha(s[0])) return false;
    for (size_t i = 1; i < n; ++i)
        if (!alpha(s[i]) && !(s[i] >= '0' && s[i] <= '9')) return false;
    return true;
}

// The task name of a path: the file name without its extension.
std::string taskOf(const char *path) {
    char name[KEL_MAXPATH] = {};
    if (kelFile_parseName(path, nullptr, nullptr, name, nullptr) != 0) return {};
    return name;
}

}  // namespace

extern "C" {

int32_t kelSystem_loadKelProgram(const char *path, int32_t, const char *) {
    if (!path || !*path) return -1;
    const std::string task = taskOf(path);
    if (!identifier(task.c_str(), task.size())) return -1;
    // A path without a folder would make the loader search the library path.
    std::string file = std::strchr(path, '/') ? path : std::string("./") + path;
    // The lock is held from the duplicate check to the insertion, so two threads cannot both load
    // the same task name. The library's static initialisers run inside dlopen under this lock and
    // must not call back into the functions here that take it.
    std::lock_guard<std::mutex> g(gLock);
    if (tasks().count(task)) return -1;
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL keeps
    // one application's symbols from resolving another's, which is why qhProgram_symbol asks each
    // handle in turn.
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return -1;
    KelDesc *desc = kelSystem_registerApp(task.c_str(), handle);
    if (!desc) {
        dlclose(handle);
        return -1;
    }
    tasks()[task] = Task{handle, desc};
    return 0;
}

int32_t kelSystem_getTaskStatistics(void *, const char *task) {
    if (!task) return -1;
    std::lock_guard<std::mutex> g(gLock);
    return tasks().count(task) ? 0 : -1;
}

KelDesc *kelSystem_findTask(const char *task) {
    if (!task) return nullptr;
    std::lock_guard<std::mutex> g(gLock);
    auto it = tasks().find(task);
    return it == tasks().end() ? nullptr : it->second.desc;
}

int32_t kelSystem_unloadKelProgram(const char *task) {
    if (!task) return -1;
    Task t;
    {
        std::lock_guard<std::mutex> g(gLock);
        auto it = tasks().find(task);
        if (it == tasks().end()) return -1;
        t = it->second;
        tasks().erase(it);
    }
    // Runs after the lock is released, so shutdown code in the application may call the lookups
    // above without deadlock. The descriptor goes before the library it was registered for.
    kelSystem_unregisterApp(t.desc);
    dlclose(t.handle);
    return 0;
}

}  // extern "C"

void *qhProgram_symbol(const char *name) {
    if (!name || !identifier(name, std::strlen(name))) return nullptr;
    std::lock_guard<std::mutex> g(gLock);
    // The map is ordered by task name, so when two applications export the same symbol, the one
    // whose name sorts first wins.
    for (auto &t : tasks())
        if (void *address = dlsym(t.second.handle, name)) return address;
    return nullptr;
}
