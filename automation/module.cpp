// Module entry points and the small thread-state exports.
#include <type_traits>

#include "internal.h"

using namespace autoint;

// Each export is compared with the host's function type at compile time. A changed signature then
// stops the build instead of passing wrong arguments at run time.
static_assert(std::is_same_v<decltype(&oleDLM_init), OleDlmInitFn>);
static_assert(std::is_same_v<decltype(&oleDLM_term), OleDlmTermFn>);
static_assert(std::is_same_v<decltype(&oleDLM_getClientKelDesc), OleDlmGetClientKelDescFn>);
static_assert(std::is_same_v<decltype(&oleDLM_suspendThread), OleDlmSuspendThreadFn>);
static_assert(std::is_same_v<decltype(&oleDLM_resumeThread), OleDlmResumeThreadFn>);
static_assert(std::is_same_v<decltype(&oleDLM_isAutomationThread), OleDlmIsAutomationThreadFn>);
static_assert(std::is_same_v<decltype(&oleDLM_currTransFromThread), OleDlmCurrTransFromThreadFn>);
static_assert(std::is_same_v<decltype(&oleDLM_pendingCadInput), OleDlmPendingCadInputFn>);
static_assert(std::is_same_v<decltype(&oleDLM_setCadInputState), OleDlmSetCadInputStateFn>);

extern "C" {

// Nothing is set up here: the thread id and the events are fetched by the first call in ready().
int32_t initialize(void) { return 0; }
int32_t oleDLM_init(void) { return 0; }
void oleDLM_term(void) {}
// Asks the host each time and keeps no copy, so the answer follows the host's current descriptor.
KelDesc *oleDLM_getClientKelDesc(void) { return kelSystem_getCurrKelDesc(); }
void oleDLM_currTransFromThread(void) {}
int32_t oleDLM_pendingCadInput(void) { return state().cadInput.load(); }
int32_t oleDLM_setCadInputState(void *, int32_t s) {
    // Returns the state just stored, not the one before it.
    state().cadInput.store(s);
    return s;
}

}  // extern "C"

const QhAutomationExports &automationExports() {
    // The entries are matched to the structure by position. Suspend and resume have the same type,
    // so swapping them would still compile. The table is built on first use and the reference
    // stays valid.
    static const QhAutomationExports x = {
        oleDLM_init, oleDLM_term, qlAuto_initAutomation, oleDLM_protoBeginTable, oleDLM_protoAddFuncV,
        oleDLM_protoAddCmdV, oleDLM_protoAddEntryV, oleDLM_protoAddConstV, oleDLM_protoAddObj,
        oleDLM_protoAddObjProp, oleDLM_protoAddObjFuncV, oleDLM_protoAddObjCmdV, oleDLM_protoAddObjCollectionV,
        oleDLM_protoEndTable, oleDLM_unloadProtoTable, oleDLM_getClientKelDesc, oleDLM_suspendThread,
        oleDLM_resumeThread, oleDLM_isAutomationThread, oleDLM_currTransFromThread, oleDLM_pendingCadInput,
        oleDLM_setCadInputState, oleDLM_setRuntimeError, oleDLM_setString, oleDLM_verifyObjects,
    };
    return x;
}
