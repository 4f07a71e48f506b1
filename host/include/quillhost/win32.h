/* The host's window-system data that modules ask for by item number. */
#ifndef QUILLHOST_WIN32_H
#define QUILLHOST_WIN32_H

#include <stdint.h>

#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Items of the automation hand-off. */
enum {
    KEL_WIN32_AUTOMATION_REQUEST = 131, /* event: the automation thread asks to run */
    KEL_WIN32_AUTOMATION_DONE = 132,    /* event: the call is over */
    KEL_WIN32_AUTOMATION_GRANT = 133,   /* event: the host's main thread stands still */
    KEL_WIN32_AUTOMATION_SUSPEND = 134, /* the automation thread suspends; answer 0 */
};

/* Items 131-133 return the three events (auto-reset, made at start-up) as
 * pointer-sized handles; 134 records the suspension and answers 0; other
 * items answer 0. The other arguments are not used. */
QH_EXPORT intptr_t kelWin32_getInternalData(void *window, int32_t a, int32_t item, int32_t b,
                                            int32_t c);

#ifdef __cplusplus
}
#endif

#endif
