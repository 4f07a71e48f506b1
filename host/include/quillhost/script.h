/* The host's macro-language tables as the automation module sees them: the
 * callback of each proto table, the proto type codes, the call context and
 * argument accessors handed to a callback, and the types of the module's
 * registration and thread exports. C++ only (the automation types are). */
#ifndef QUILLHOST_SCRIPT_H
#define QUILLHOST_SCRIPT_H

#include <stdint.h>

#include "ole/oleauto.h"
#include "quillhost/host.h"

extern "C" {

/* The callback that runs the functions of proto table `table`: 0 when there
 * is one (stored in *callback), else nonzero. The callback is called as
 * callback(thread id, table, member index, last argument number, context,
 * accessors) through dlmSystem_callKelFunction and answers 0 or nonzero (a
 * runtime error). */
QH_EXPORT int32_t kelScript_getProtoTableCallback(KelFunction *callback, int32_t table);
/* Installs (or, with null, removes) a table's callback. */
QH_EXPORT void kelScript_setProtoTableCallback(int32_t table, KelFunction callback);

}

/* Proto type codes: a base type, plus the array and by-reference bits. Codes
 * whose low four bits are 7 or 8 are followed by a type name in argument
 * lists. A negative code is "no value". */
enum {
    KEL_PROTO_NONE = -1,
    KEL_PROTO_INT2 = 1,
    KEL_PROTO_INT4 = 2,
    KEL_PROTO_STRING = 3,
    KEL_PROTO_DOUBLE = 5,
    KEL_PROTO_STRUCT = 7,
    KEL_PROTO_OBJECT = 8,
    KEL_PROTO_BYREF = 0x400,
    KEL_PROTO_ARRAY = 0x4000,
};
/* A property accessor index that does not exist (read-only / write-only). */
#define KEL_PROTO_NO_ACCESSOR 0xFFFF

/* What a table callback gets for one call. `automationClass` and `object`
 * are the module's (an AutoClass and an AutoDispatch). Create and destroy
 * calls have null params, result and argError. */
struct CallContext {
    DISPPARAMS *params;
    VARIANT *result;
    UINT *argError;
    void *automationClass;
    void *object;
};

/* Entry 13's record: the array, and the argument it came from. */
struct ArgumentArray {
    SAFEARRAY *array;
    VARIANT *argument;
};

/* The argument accessors, in table order. Argument n counts from 1 as the
 * host numbers arguments (an object's method has the object as argument 1);
 * n = 0 is the call's result. */
struct ArgumentAccessors {
    int32_t (*getInt)(CallContext *, int32_t n);                          /*  0 */
    int32_t (*getInt2)(CallContext *, int32_t n);                         /*  1 = 0 */
    double (*getDouble)(CallContext *, int32_t n);                        /*  2 */
    int32_t (*getObject)(CallContext *, int32_t n);                       /*  3 host handle */
    HRESULT (*setShort)(CallContext *, int32_t n, int16_t value);         /*  4 */
    HRESULT (*setLong)(CallContext *, int32_t n, int32_t value);          /*  5 */
    HRESULT (*setDouble)(CallContext *, int32_t n, double value);         /*  6 */
    HRESULT (*setHandle)(CallContext *, int32_t n, int32_t handle);       /*  7 n = 0 */
    char *(*getString)(CallContext *, int32_t n);                         /*  8 malloc'd UTF-8 */
    intptr_t (*identity)(CallContext *, intptr_t value);                  /*  9 */
    void (*freeString)(char *text);                                       /* 10 */
    HRESULT (*setString)(void *, CallContext *, int32_t n, const char *); /* 11 */
    BSTR (*makeBstr)(const char *text);                                   /* 12 */
    ArgumentArray *(*getArray)(CallContext *, int32_t n);                 /* 13 */
    intptr_t (*firstWord)(const void *record);                            /* 14 */
    void (*nothing)(CallContext *);                                       /* 15 */
    void *(*lockArray)(SAFEARRAY *array);                                 /* 16 */
    HRESULT (*unlockArray)(SAFEARRAY *array);                             /* 17 */
    int32_t (*resizeArray)(ArgumentArray *, int32_t count, const char *className); /* 18 */
    UINT (*arrayDims)(SAFEARRAY *array);                                  /* 19 */
    int32_t (*arrayBounds)(SAFEARRAY *array, int32_t d, int32_t *lower, int32_t *upper); /* 20 */
    int32_t (*zero)(CallContext *);                                       /* 21 */
    UINT (*elementSize)(SAFEARRAY *array);                                /* 22 */
    void (*freeArray)(ArgumentArray *record);                             /* 23 */
    int32_t (*elementHandle)(SAFEARRAY *array, int32_t i);                /* 24 */
    HRESULT (*setElementHandle)(SAFEARRAY *array, int32_t i, int32_t handle); /* 25 */
    void (*setRuntimeError)(void *, int32_t a, int32_t code, int32_t c);  /* 26 */
    HRESULT (*application)(CallContext *);                                /* 27 result = "Application" */
};
static_assert(sizeof(ArgumentAccessors) == 28 * sizeof(void *), "28 accessors");

/* The module's exports that the host calls. */
typedef int32_t (*OleDlmInitFn)(void);
typedef void (*OleDlmTermFn)(void);
typedef HRESULT (*QlAutoInitAutomationFn)(IUnknown *outer, REFIID iid, void **out);
typedef int32_t (*OleDlmProtoBeginTableFn)(void *, int32_t table);
typedef int32_t (*OleDlmProtoAddFuncVFn)(void *, int32_t table, int32_t, char *name, int32_t index,
                                        int32_t returnType, const char *returnTypeName,
                                        int32_t required, int32_t count, ...);
typedef int32_t (*OleDlmProtoAddCmdVFn)(void *, int32_t table, int32_t, char *name, int32_t index,
                                       int32_t required, int32_t count, ...);
typedef int32_t (*OleDlmProtoAddEntryVFn)(void *, ...);
typedef int32_t (*OleDlmProtoAddConstVFn)(void *, int32_t, char *name, int32_t type,
                                         const char *typeName, const void *value);
typedef int32_t (*OleDlmProtoAddObjFn)(void *, int32_t table, char *name, int32_t value);
typedef int32_t (*OleDlmProtoAddObjPropFn)(void *, int32_t table, char *name, int32_t setter,
                                          int32_t getter, int32_t type, const char *typeName);
typedef int32_t (*OleDlmProtoAddObjCollectionVFn)(void *, int32_t table, int32_t index,
                                                 int32_t returnType, char *name,
                                                 int32_t required, int32_t count, ...);
typedef int32_t (*OleDlmProtoEndTableFn)(void);
typedef int32_t (*OleDlmUnloadProtoTableFn)(void);
typedef KelDesc *(*OleDlmGetClientKelDescFn)(void);
typedef int32_t (*OleDlmSuspendThreadFn)(void);
typedef int32_t (*OleDlmResumeThreadFn)(void);
typedef int32_t (*OleDlmIsAutomationThreadFn)(DWORD threadId);
typedef void (*OleDlmCurrTransFromThreadFn)(void);
typedef int32_t (*OleDlmPendingCadInputFn)(void);
typedef int32_t (*OleDlmSetCadInputStateFn)(void *, int32_t state);
typedef void (*OleDlmSetRuntimeErrorFn)(void *, int32_t a, int32_t code, int32_t c);
typedef HRESULT (*OleDlmSetStringFn)(void *, CallContext *context, int32_t n, const char *text);
typedef void (*OleDlmVerifyObjectsFn)(void);

/* The module's exports as one table: the host program fills it from the
 * loaded module; tests, fuzz targets and benchmarks from the module core
 * they link, so that nothing talks to a second copy of the module. */
struct QhAutomationExports {
    OleDlmInitFn init;
    OleDlmTermFn term;
    QlAutoInitAutomationFn initAutomation;
    OleDlmProtoBeginTableFn protoBeginTable;
    OleDlmProtoAddFuncVFn protoAddFuncV;
    OleDlmProtoAddCmdVFn protoAddCmdV;
    OleDlmProtoAddEntryVFn protoAddEntryV;
    OleDlmProtoAddConstVFn protoAddConstV;
    OleDlmProtoAddObjFn protoAddObj;
    OleDlmProtoAddObjPropFn protoAddObjProp;
    OleDlmProtoAddFuncVFn protoAddObjFuncV;
    OleDlmProtoAddCmdVFn protoAddObjCmdV;
    OleDlmProtoAddObjCollectionVFn protoAddObjCollectionV;
    OleDlmProtoEndTableFn protoEndTable;
    OleDlmUnloadProtoTableFn unloadProtoTable;
    OleDlmGetClientKelDescFn getClientKelDesc;
    OleDlmSuspendThreadFn suspendThread;
    OleDlmResumeThreadFn resumeThread;
    OleDlmIsAutomationThreadFn isAutomationThread;
    OleDlmCurrTransFromThreadFn currTransFromThread;
    OleDlmPendingCadInputFn pendingCadInput;
    OleDlmSetCadInputStateFn setCadInputState;
    OleDlmSetRuntimeErrorFn setRuntimeError;
    OleDlmSetStringFn setString;
    OleDlmVerifyObjectsFn verifyObjects;
};

/* ---- Controls for the host program and tests ------------------------------- */
extern "C" {

/* Fills `x` from the loaded module "automation"; 0, or -1 naming the
 * missing export through qhModule_lastError-style text in `missing`. */
QH_EXPORT int32_t qhAutomation_exportsFromModule(QhAutomationExports *x, const char **missing);
/* Registers the host's macro library (its tables "Application", "Design",
 * "Point") through `x`; 0 or the first failing registration's status. */
QH_EXPORT int32_t qhAutomation_registerLibrary(const QhAutomationExports *x);
/* The Application dispatch (qlAuto_initAutomation(NULL, IID_IDispatch)). */
QH_EXPORT HRESULT qhAutomation_application(const QhAutomationExports *x, IDispatch **out);
/* Serves one hand-off on the calling thread: waits up to `waitMs` for a
 * request, grants it and waits up to `doneMs` for done (-1: as long as the
 * call runs). 1 served, 2 served
 * a call that suspended its thread (not yet resumed), 0 no request, -1 a
 * failed wait, -2 no done in time. */
QH_EXPORT int32_t qhAutomation_serveOne(const QhAutomationExports *x, int32_t waitMs, int32_t doneMs);
/* Serves until qhAutomation_stop, resuming suspended calls at once. A
 * hand-off that fails or whose done does not come within `doneMs` is
 * counted (qhAutomation_failedHandOffs) and serving goes on; 0. */
QH_EXPORT int32_t qhAutomation_serve(const QhAutomationExports *x, int32_t doneMs);
QH_EXPORT void qhAutomation_stop(void);
QH_EXPORT int64_t qhAutomation_failedHandOffs(void);
/* Knob: items 131-133 answer 0 (no events) while set. */
QH_EXPORT void qhAutomation_withholdEvents(int32_t on);
/* Counters since the last reset, and the reset (also of the stop request,
 * the library's objects and its last echo). */
QH_EXPORT int64_t qhAutomation_callsServed(void);
QH_EXPORT int64_t qhAutomation_suspensions(void);
QH_EXPORT int64_t qhAutomation_cursorOffs(void);
QH_EXPORT void qhAutomation_reset(void);
/* The most elements Fill and MakePoints make (1,000,000 by default and at
 * most; reset restores it). Fuzzing keeps it small. */
QH_EXPORT void qhAutomation_setElementLimit(int32_t n);
/* Live objects of the library's Point table (create calls minus destroys). */
QH_EXPORT int32_t qhAutomation_livePoints(void);

}

#endif
