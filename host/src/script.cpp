// Proto-table callbacks and the host's side of the automation hand-off.
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "quillhost/screens.h"
#include "quillhost/script.h"
#include "quillhost/testing.h"
#include "script_internal.h"

namespace {

// Guards the callback table alone; the flags and counters below are atomics because the serving
// thread and others use them without a lock.
std::mutex gLock;
std::unordered_map<int32_t, KelFunction> &callbacks() {
    static auto *m = new std::unordered_map<int32_t, KelFunction>;
    return *m;
}

// Stays set once qhAutomation_stop has raised it, so a later qhAutomation_serve returns at once
// until qhAutomation_reset clears it.
std::atomic<bool> gStop{false};
std::atomic<int64_t> gServed{0}, gFailed{0};

}  // namespace

namespace qhscript {
std::atomic<int64_t> cursorOffs{0};
}

extern "C" {

// Leaves the output untouched when the table has no callback. Stored callbacks are never null,
// because setting null erases the entry.
int32_t kelScript_getProtoTableCallback(KelFunction *callback, int32_t table) {
    if (!callback) return -1;
    std::lock_guard<std::mutex> g(gLock);
    auto it = callbacks().find(table);
    if (it == callbacks().end()) return -1;
    *callback = it->second;
    return 0;
}

void kelScript_setProtoTableCallback(int32_t table, KelFunction callback) {
    std::lock_guard<std::mutex> g(gLock);
    if (callback)
        callbacks()[table] = callback;
    else
        callbacks().erase(table);
}

void kelWindow_cursorTurnOff(void) { ++qhscript::cursorOffs; }

// Looks up each export by name and stores its address in the matching member. It stops at the
// first name not found, so on failure the members before it are already filled and the rest keep
// their old values. The reported name is a string literal and must not be freed. A new export
// needs both a member and a row here.
int32_t qhAutomation_exportsFromModule(QhAutomationExports *x, const char **missing) {
    if (!x) return -1;
    struct Entry {
        const char *name;
        // Each member is written through a void pointer slot, which relies on function pointers
        // having the size and representation of void *, as they do where dlsym-style lookup works.
        void **slot;
    } entries[] = {
        {"oleDLM_init", reinterpret_cast<void **>(&x->init)},
        {"oleDLM_term", reinterpret_cast<void **>(&x->term)},
        {"qlAuto_initAutomation", reinterpret_cast<void **>(&x->initAutomation)},
        {"oleDLM_protoBeginTable", reinterpret_cast<void **>(&x->protoBeginTable)},
        {"oleDLM_protoAddFuncV", reinterpret_cast<void **>(&x->protoAddFuncV)},
        {"oleDLM_protoAddCmdV", reinterpret_cast<void **>(&x->protoAddCmdV)},
        {"oleDLM_protoAddEntryV", reinterpret_cast<void **>(&x->protoAddEntryV)},
        {"oleDLM_protoAddConstV", reinterpret_cast<void **>(&x->protoAddConstV)},
        {"oleDLM_protoAddObj", reinterpret_cast<void **>(&x->protoAddObj)},
        {"oleDLM_protoAddObjProp", reinterpret_cast<void **>(&x->protoAddObjProp)},
        {"oleDLM_protoAddObjFuncV", reinterpret_cast<void **>(&x->protoAddObjFuncV)},
        {"oleDLM_protoAddObjCmdV", reinterpret_cast<void **>(&x->protoAddObjCmdV)},
        {"oleDLM_protoAddObjCollectionV", reinterpret_cast<void **>(&x->protoAddObjCollectionV)},
        {"oleDLM_protoEndTable", reinterpret_cast<void **>(&x->protoEndTable)},
        {"oleDLM_unloadProtoTable", reinterpret_cast<void **>(&x->unloadProtoTable)},
        {"oleDLM_getClientKelDesc", reinterpret_cast<void **>(&x->getClientKelDesc)},
        {"oleDLM_suspendThread", reinterpret_cast<void **>(&x->suspendThread)},
        {"oleDLM_resumeThread", reinterpret_cast<void **>(&x->resumeThread)},
        {"oleDLM_isAutomationThread", reinterpret_cast<void **>(&x->isAutomationThread)},
        {"oleDLM_currTransFromThread", reinterpret_cast<void **>(&x->currTransFromThread)},
        {"oleDLM_pendingCadInput", reinterpret_cast<void **>(&x->pendingCadInput)},
        {"oleDLM_setCadInputState", reinterpret_cast<void **>(&x->setCadInputState)},
        {"oleDLM_setRuntimeError", reinterpret_cast<void **>(&x->setRuntimeError)},
        {"oleDLM_setString", reinterpret_cast<void **>(&x->setString)},
        {"oleDLM_verifyObjects", reinterpret_cast<void **>(&x->verifyObjects)},
    };
    for (const Entry &e : entries) {
        void *p = qhModule_symbol("automation", e.name);
        if (!p) {
            if (missing) *missing = e.name;
            return -1;
        }
        *e.slot = p;
    }
    return 0;
}

// Passes on the module's own HRESULT; E_INVALIDARG also covers a table whose initAutomation was
// not filled.
HRESULT qhAutomation_application(const QhAutomationExports *x, IDispatch **out) {
    if (!x || !x->initAutomation || !out) return E_INVALIDARG;
    return x->initAutomation(nullptr, IID_IDispatch, reinterpret_cast<void **>(out));
}

// Serves one hand-off in the order request, grant, done. Returns 0 when no request came within
// waitMs, 1 when one was served, 2 when it was served and a suspension was asked for, -2 when done
// did not come within doneMs and -1 when a wait failed.
int32_t qhAutomation_serveOne(const QhAutomationExports *, int32_t waitMs, int32_t doneMs) {
    qhscript::HandOffEvents &e = qhscript::events();
    DWORD r = WaitForSingleObject(e.request, static_cast<DWORD>(waitMs));
    if (r == WAIT_TIMEOUT) return 0;
    if (r != WAIT_OBJECT_0) return -1;
    // From here until done is signalled the calling thread just waits, which leaves the host to
    // the requester for that time.
    SetEvent(e.grant);
    r = WaitForSingleObject(e.done, static_cast<DWORD>(doneMs));
    if (r == WAIT_TIMEOUT) return -2;
    if (r != WAIT_OBJECT_0) return -1;
    ++gServed;
    // Reading and clearing in one atomic step reports each suspension request once and cannot lose
    // one that arrives in between.
    return qhscript::suspendRequested.exchange(0) ? 2 : 1;
}

int32_t qhAutomation_serve(const QhAutomationExports *x, int32_t doneMs) {
    while (!gStop.load()) {
        // The 20 ms limit bounds how long an idle loop takes to notice the stop flag; a hand-off
        // in progress can add up to doneMs. A failed hand-off is counted and the loop goes on.
        int32_t r = qhAutomation_serveOne(x, 20, doneMs);
        if (r < 0) ++gFailed;
        // Result 2 means a suspension was requested during the call, so the thread is resumed here
        // once the hand-off is complete.
        if (r == 2 && x && x->resumeThread) x->resumeThread();
    }
    return 0;
}

void qhAutomation_stop(void) { gStop.store(true); }
int64_t qhAutomation_failedHandOffs(void) { return gFailed.load(); }
void qhAutomation_withholdEvents(int32_t on) { qhscript::withholdEvents.store(on); }

int64_t qhAutomation_callsServed(void) { return gServed.load(); }
int64_t qhAutomation_suspensions(void) { return qhscript::suspensions.load(); }
int64_t qhAutomation_cursorOffs(void) { return qhscript::cursorOffs.load(); }
int32_t qhAutomation_livePoints(void) { return qhscript::livePoints(); }

// Call this after qhAutomation_serve has returned: clearing the stop flag earlier could hide it
// from a loop that has not polled it yet. Registered proto-table callbacks are kept.
void qhAutomation_reset(void) {
    gStop.store(false);
    gServed.store(0);
    gFailed.store(0);
    qhscript::withholdEvents.store(0);
    qhscript::suspensions.store(0);
    qhscript::suspendRequested.store(0);
    qhscript::cursorOffs.store(0);
    qhscript::resetLibrary();
}

}  // extern "C"
