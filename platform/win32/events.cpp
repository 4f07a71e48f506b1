// Events over one 32-bit futex word each: bit 0 is the signalled state, the
// bits above count the sets of a manual-reset event. A waiter spins briefly
// (a hand-off's answer usually comes within microseconds), then sleeps in
// the kernel. Handles are checked against a registry, so a closed or made-up
// handle fails instead of touching freed memory; a waiter holds its event
// alive across a concurrent close.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "win32/win32.h"

namespace {

struct Event {
    // bit 0: signalled; bits 1..31: sets of a manual event (wrapping), so a
    // waiter that saw the event unsignalled leaves once they move, even if a
    // reset came first
    std::atomic<uint32_t> word{0};
    std::atomic<int32_t> waiters{0};
    bool manual = false;
};

struct Registry {
    std::mutex lock;
    std::unordered_map<void *, std::shared_ptr<Event>> live;
};

Registry &registry() {
    static Registry *r = new Registry;  // outlives every static destructor
    return *r;
}

// Failures go through SetLastError, not the word itself: another stand-in
// in the same program may export the same pair, and whichever the loader
// binds, setting and reading then meet.
thread_local DWORD tLastError = 0;

std::shared_ptr<Event> find(HANDLE h) {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.live.find(h);
    if (it == r.live.end()) return nullptr;
    return it->second;
}

long futex(std::atomic<uint32_t> *word, int op, uint32_t value, const timespec *timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), op | FUTEX_PRIVATE_FLAG, value, timeout, nullptr, 0);
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

constexpr int kSpins = 1000;

// Takes the event when it is there for this waiter: a manual event that is
// signalled or was set since `seen`; an auto event that is signalled (which
// this waiter then consumes).
bool take(Event &e, uint32_t seen) {
    uint32_t w = e.word.load();
    if (e.manual) return (w & 1) || (w >> 1) != (seen >> 1);
    while (w & 1)
        if (e.word.compare_exchange_weak(w, w & ~1u)) return true;
    return false;
}

}  // namespace

extern "C" {

HANDLE CreateEventA(void *attributes, BOOL manualReset, BOOL initialState, const char *name) {
    if (attributes || name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        auto e = std::make_shared<Event>();
        e->manual = manualReset != 0;
        e->word.store(initialState ? 1u : 0u);
        Registry &r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        r.live.emplace(e.get(), e);
        return e.get();
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL SetEvent(HANDLE h) {
    auto e = find(h);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (e->manual) {
        uint32_t w = e->word.load();
        while (!e->word.compare_exchange_weak(w, (w + 2) | 1)) {
        }
    } else {
        e->word.fetch_or(1);
    }
    // a waiter counts itself before it reads the word, so either it sees the
    // set or it is counted here
    if (e->waiters.load() > 0) futex(&e->word, FUTEX_WAKE, e->manual ? INT_MAX : 1, nullptr);
    return TRUE;
}

BOOL ResetEvent(HANDLE h) {
    auto e = find(h);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->word.fetch_and(~1u);
    return TRUE;
}

BOOL CloseHandle(HANDLE h) {
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (r.live.erase(h) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
    auto e = find(h);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    ++e->waiters;
    const uint32_t seen = e->word.load();
    struct Leave {
        Event &e;
        ~Leave() { --e.waiters; }
    } leave{*e};
    if (take(*e, seen)) return WAIT_OBJECT_0;
    if (milliseconds == 0) return WAIT_TIMEOUT;
    for (int i = 0; i < kSpins; ++i) {
        relax();
        if (take(*e, seen)) return WAIT_OBJECT_0;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const uint32_t w = e->word.load();
        if (take(*e, seen)) return WAIT_OBJECT_0;
        timespec ts{}, *tp = nullptr;
        if (milliseconds != INFINITE) {
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
            if (left <= 0) return WAIT_TIMEOUT;
            ts.tv_sec = static_cast<time_t>(left / 1000000000);
            ts.tv_nsec = static_cast<long>(left % 1000000000);
            tp = &ts;
        }
        // sleeps only while the word is still what was read: a set in
        // between changes it and the wait returns at once
        futex(&e->word, FUTEX_WAIT, w, tp);
    }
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
    return e->waiters.load();
}

}  // extern "C"
