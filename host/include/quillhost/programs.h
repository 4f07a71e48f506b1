/* Host applications loaded from files, and the host's expression
 * evaluator. On this host an application is a shared object: loading it is
 * dlopen of its path and registering a KelDesc under its task name (the
 * file name without folder and extension). */
#ifndef QUILLHOST_PROGRAMS_H
#define QUILLHOST_PROGRAMS_H

#include <stdint.h>

#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the application at `path` (a bare name is taken in the current
 * folder, never searched for). `args` is what the application is told, such
 * as "DISPLAY_ONLY". 0, or -1 when the file cannot be loaded, its task name is
 * not an identifier, or a task of that name runs already. */
QH_EXPORT int32_t kelSystem_loadKelProgram(const char *path, int32_t flags, const char *args);
/* 0 when task `task` is loaded (its statistics into `stats`, which may be
 * null), else -1. */
QH_EXPORT int32_t kelSystem_getTaskStatistics(void *stats, const char *task);
/* Unloads task `task`: 0, or -1 when it is not loaded. */
QH_EXPORT int32_t kelSystem_unloadKelProgram(const char *task);
/* The KelDesc of a loaded task, or null. */
QH_EXPORT KelDesc *kelSystem_findTask(const char *task);

#ifndef QUILLHOST_CEXPR_VALUE
#define QUILLHOST_CEXPR_VALUE
/* A value of the host's expression evaluator. */
typedef struct KelCExprValue {
    int32_t type;     /* KEL_CEXPR_... */
    int32_t reserved;
    intptr_t pointer; /* an address */
    double real;
    int64_t integer;
} KelCExprValue;
enum { KEL_CEXPR_INTEGER = 1, KEL_CEXPR_DOUBLE = 4, KEL_CEXPR_POINTER = 5 };
#endif

/* Evaluates `expression` in context 0, and only these forms: `&name` of a
 * variable the host publishes (qhExpr_publish), and `name` or `&name` of a
 * symbol a loaded application exports (a function's name is its address).
 * The value is a pointer; `wanted` is the caller's kind and does not change
 * it. 0, or -1. */
QH_EXPORT int32_t kelCExpression_getValue(KelCExprValue *value, int32_t context,
                                          const char *expression, int32_t wanted);
/* Publishes a host symbol to the evaluator (null address: withdraws it).
 * 0, or -1 for a name that is not an identifier. */
QH_EXPORT int32_t qhExpr_publish(const char *name, void *address);

#ifdef __cplusplus
}
#endif

#endif
