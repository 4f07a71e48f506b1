/* Kernel services the modules take from the window system: event objects,
 * waits, thread ids and the per-thread error word. One shared library
 * (libqhwin32.so), so module, host and clients share one set of events. */
#ifndef QH_WIN32_WIN32_H
#define QH_WIN32_WIN32_H

#include <stdint.h>

#define QH_WIN32_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef void *HANDLE;
typedef uint32_t DWORD;
typedef int32_t BOOL;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

#define ERROR_SUCCESS 0u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_NO_UNICODE_TRANSLATION 1113u

/* An event: manual reset (stays signalled until reset; a set releases every
 * thread waiting at that moment, even when a reset follows at once) or auto
 * reset (a set releases one waiter, which consumes it). Attributes and names
 * are not supported: both must be null. */
QH_WIN32_API HANDLE CreateEventA(void *attributes, BOOL manualReset, BOOL initialState,
                                 const char *name);
QH_WIN32_API BOOL SetEvent(HANDLE event);
QH_WIN32_API BOOL ResetEvent(HANDLE event);
/* Waiters still inside a wait finish it; the handle is invalid afterwards. */
QH_WIN32_API BOOL CloseHandle(HANDLE handle);
/* WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED for a handle that is not a
 * live event (GetLastError: ERROR_INVALID_HANDLE). */
QH_WIN32_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

/* The kernel's thread id. */
QH_WIN32_API DWORD GetCurrentThreadId(void);
QH_WIN32_API DWORD GetLastError(void);
QH_WIN32_API void SetLastError(DWORD code);

/* For tests: live events, and threads blocked in a wait on an event (-1
 * for a bad handle). */
QH_WIN32_API int64_t qhWin32_liveEvents(void);
QH_WIN32_API int32_t qhWin32_waiters(HANDLE event);

#ifdef __cplusplus
}
#endif

#endif
