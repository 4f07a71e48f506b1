// Events over a mutex and condition variable per event. Handles are checked
// against a registry, so a closed or made-up handle fails instead of touching
// freed memory; a waiter holds its event alive across a concurrent close.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "win32/win32.h"

namespace {

struct Event {
    std::mutex lock;
    std::condition_variable changed;
    bool manual = false;
    bool signalled = false;
    // Bumped by every set of a manual event: a waiter that saw the event
    // unsignalled leaves once the count moves, even if a reset came first.
    uint64_t generation = 0;
    int32_t waiters = 0;
};

struct Registry {
    std::mutex lock;
    std::unordered_map<void *, std::shared_ptr<Event>> live;
};

Registry &registry() {
    static Registry *r = new Registry;  // outlives every static destructor
    return *r;
}

thread_local DWORD tLastError = 0;

std::shared_ptr<Event> find(HANDLE h) {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.live.find(h);
    if (it == r.live.end()) return nullptr;
    return it->second;
}

}  // namespace

extern "C" {

HANDLE CreateEventA(void *attributes, BOOL manualReset, BOOL initialState, const char *name) {
    if (attributes || name) {
        tLastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    try {
        auto e = std::make_shared<Event>();
        e->manual = manualReset != 0;
        e->signalled = initialState != 0;
        Registry &r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        r.live.emplace(e.get(), e);
        return e.get();
    } catch (...) {
        tLastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
}

BOOL SetEvent(HANDLE h) {
    auto e = find(h);
    if (!e) {
        tLastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(e->lock);
        e->signalled = true;
        if (e->manual) ++e->generation;
    }
    if (e->manual)
        e->changed.notify_all();
    else
        e->changed.notify_one();
    return TRUE;
}

BOOL ResetEvent(HANDLE h) {
    auto e = find(h);
    if (!e) {
        tLastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    std::lock_guard<std::mutex> g(e->lock);
    e->signalled = false;
    return TRUE;
}

BOOL CloseHandle(HANDLE h) {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (r.live.erase(h) == 0) {
        tLastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
    auto e = find(h);
    if (!e) {
        tLastError = ERROR_INVALID_HANDLE;
        return WAIT_FAILED;
    }
    std::unique_lock<std::mutex> g(e->lock);
    const uint64_t seen = e->generation;
    auto ready = [&] { return e->signalled || (e->manual && e->generation != seen); };
    ++e->waiters;
    bool got = true;
    if (milliseconds == INFINITE)
        e->changed.wait(g, ready);
    else
        got = e->changed.wait_for(g, std::chrono::milliseconds(milliseconds), ready);
    --e->waiters;
    if (!got) return WAIT_TIMEOUT;
    if (!e->manual) e->signalled = false;
    return WAIT_OBJECT_0;
}

DWORD GetCurrentThreadId(void) { return static_cast<DWORD>(syscall(SYS_gettid)); }

DWORD GetLastError(void) { return tLastError; }

void SetLastError(DWORD code) { tLastError = code; }

int64_t qhWin32_liveEvents(void) {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return static_cast<int64_t>(r.live.size());
}

int32_t qhWin32_waiters(HANDLE h) {
    auto e = find(h);
    if (!e) return -1;
    std::lock_guard<std::mutex> g(e->lock);
    return e->waiters;
}

}  // extern "C"
