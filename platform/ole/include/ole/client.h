/* Calls on a dispatch object as a client makes them: by name or by id, with
 * the arguments in reading order. */
#ifndef QH_OLE_CLIENT_H
#define QH_OLE_CLIENT_H

#include "ole/oleauto.h"

extern "C" {

/* The dispid of member `name` (UTF-8). */
QH_OLE_API HRESULT qhOle_idOfName(IDispatch *object, const char *name, DISPID *id);

/* Invokes `id` with `count` arguments, args[0] leftmost. A property put
 * (flags DISPATCH_PROPERTYPUT or ...PUTREF) passes its last argument as the
 * named DISPID_PROPERTYPUT one. `result`, `exception` and `argError` may be
 * null; the arguments stay the caller's. */
QH_OLE_API HRESULT qhOle_invoke(IDispatch *object, DISPID id, WORD flags, const VARIANT *args,
                                UINT count, VARIANT *result, EXCEPINFO *exception,
                                UINT *argError);

/* GetIDsOfNames, then Invoke. */
QH_OLE_API HRESULT qhOle_callByName(IDispatch *object, const char *name, WORD flags,
                                    const VARIANT *args, UINT count, VARIANT *result,
                                    EXCEPINFO *exception, UINT *argError);

/* Frees the strings of an exception record and zeroes it. */
QH_OLE_API void qhOle_clearException(EXCEPINFO *exception);

}

#endif
