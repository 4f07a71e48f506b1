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

/* The expression evaluator, kelCExpression_getValue (quillhost/expression.h),
 * also answers `name` and `&name` of a symbol a loaded application exports:
 * its address as a pointer value. */

#ifdef __cplusplus
}
#endif

#endif
