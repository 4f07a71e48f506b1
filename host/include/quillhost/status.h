/* Status values that more than one module returns, with their names and the
 * texts messages show. Header only: modules use it without a host call.
 * A module's own status names (IMGERR_NOMEMORY, VU_ERR_NOMEMORY, ...) are
 * defined from these, so one value has one meaning everywhere. */
#ifndef QUILLHOST_STATUS_H
#define QUILLHOST_STATUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QH_STATUS_OK = 0,
    QH_STATUS_BADELEMENT = -102,  /* an element or record is malformed */
    QH_STATUS_NOMEMORY = -116,    /* memory ran out */
    QH_STATUS_UNSUPPORTED = -119, /* not supported (or the module is missing) */
    QH_STATUS_BADARG = -126,      /* an argument is out of range */
    QH_STATUS_STOPPED = -144,     /* the caller's stop function asked to stop */
    QH_STATUS_FAILED = 0x8000     /* failed for a reason reported elsewhere */
};

typedef struct QhStatusText {
    int32_t status;
    const char *name;
    const char *text;
} QhStatusText;

static const QhStatusText qhStatusTexts[] = {
    {QH_STATUS_OK, "QH_STATUS_OK", "success"},
    {QH_STATUS_BADELEMENT, "QH_STATUS_BADELEMENT", "malformed element"},
    {QH_STATUS_NOMEMORY, "QH_STATUS_NOMEMORY", "out of memory"},
    {QH_STATUS_UNSUPPORTED, "QH_STATUS_UNSUPPORTED", "not supported"},
    {QH_STATUS_BADARG, "QH_STATUS_BADARG", "argument out of range"},
    {QH_STATUS_STOPPED, "QH_STATUS_STOPPED", "stopped"},
    {QH_STATUS_FAILED, "QH_STATUS_FAILED", "failed"},
};

/* The entry of a shared status, or null for any other value. */
static inline const QhStatusText *qhStatus_find(int32_t status) {
    for (unsigned i = 0; i < sizeof qhStatusTexts / sizeof qhStatusTexts[0]; ++i)
        if (qhStatusTexts[i].status == status) return &qhStatusTexts[i];
    return 0;
}

/* The name and the message text of a shared status; null for others. */
static inline const char *qhStatus_name(int32_t status) {
    const QhStatusText *t = qhStatus_find(status);
    return t ? t->name : 0;
}
static inline const char *qhStatus_text(int32_t status) {
    const QhStatusText *t = qhStatus_find(status);
    return t ? t->text : 0;
}

#ifdef __cplusplus
}
#endif

#endif
