/* The automation bridge's exports: registration of the host's proto tables,
 * the Application object, and the thread and call services. The types of
 * the exports the host calls are in quillhost/script.h; the definitions are
 * checked against them. */
#ifndef AUTOMATION_AUTOMATION_H
#define AUTOMATION_AUTOMATION_H

#include <stdint.h>

#include "ole/oleauto.h"
#include "quillhost/script.h"

/* {142FBCB2-7F2E-11CE-B7DC-02608CDC24FA}: the Application object's own id. */
extern "C" QH_EXPORT const IID IID_QLApp;

extern "C" {
QH_EXPORT int32_t initialize(void);
QH_EXPORT int32_t oleDLM_init(void);
QH_EXPORT void oleDLM_term(void);
QH_EXPORT HRESULT qlAuto_initAutomation(IUnknown *outer, REFIID iid, void **out);
QH_EXPORT int32_t oleDLM_protoBeginTable(void *, int32_t table);
QH_EXPORT int32_t oleDLM_protoAddFuncV(void *, int32_t table, int32_t, char *name, int32_t index,
                                       int32_t returnType, const char *returnTypeName,
                                       int32_t required, int32_t count, ...);
QH_EXPORT int32_t oleDLM_protoAddCmdV(void *, int32_t table, int32_t, char *name, int32_t index,
                                      int32_t required, int32_t count, ...);
QH_EXPORT int32_t oleDLM_protoAddEntryV(void *, ...);
QH_EXPORT int32_t oleDLM_protoAddConstV(void *, int32_t, char *name, int32_t type,
                                        const char *typeName, const void *value);
QH_EXPORT int32_t oleDLM_protoAddObj(void *, int32_t table, char *name, int32_t value);
QH_EXPORT int32_t oleDLM_protoAddObjProp(void *, int32_t table, char *name, int32_t setter,
                                         int32_t getter, int32_t type, const char *typeName);
QH_EXPORT int32_t oleDLM_protoAddObjFuncV(void *, int32_t table, int32_t, char *name,
                                          int32_t index, int32_t returnType,
                                          const char *returnTypeName, int32_t required,
                                          int32_t count, ...);
QH_EXPORT int32_t oleDLM_protoAddObjCmdV(void *, int32_t table, int32_t, char *name, int32_t index,
                                         int32_t required, int32_t count, ...);
QH_EXPORT int32_t oleDLM_protoAddObjCollectionV(void *, int32_t table, int32_t index,
                                                int32_t returnType, char *name, int32_t required,
                                                int32_t count, ...);
QH_EXPORT int32_t oleDLM_protoEndTable(void);
QH_EXPORT int32_t oleDLM_unloadProtoTable(void);
QH_EXPORT KelDesc *oleDLM_getClientKelDesc(void);
QH_EXPORT int32_t oleDLM_suspendThread(void);
QH_EXPORT int32_t oleDLM_resumeThread(void);
QH_EXPORT int32_t oleDLM_isAutomationThread(DWORD threadId);
QH_EXPORT void oleDLM_currTransFromThread(void);
QH_EXPORT int32_t oleDLM_pendingCadInput(void);
QH_EXPORT int32_t oleDLM_setCadInputState(void *, int32_t state);
QH_EXPORT void oleDLM_setRuntimeError(void *, int32_t a, int32_t code, int32_t c);
QH_EXPORT HRESULT oleDLM_setString(void *, CallContext *context, int32_t n, const char *text);
QH_EXPORT void oleDLM_verifyObjects(void);
}

/* The module's exports as the host's table (for tests, fuzzing and
 * benchmarks that link the module core). */
const QhAutomationExports &automationExports();

#endif
