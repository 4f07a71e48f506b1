// Client-side calls: name lookup and argument order.
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "ole/client.h"

using namespace qhole;

extern "C" {

HRESULT qhOle_idOfName(IDispatch *object, const char *name, DISPID *id) {
    if (!object || !name || !id) return E_INVALIDARG;
    try {
        std::u16string w;
        utf8ToUtf16(name, std::strlen(name), w, false);
        OLECHAR *names[1] = {w.data()};
        return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT qhOle_invoke(IDispatch *object, DISPID id, WORD flags, const VARIANT *args, UINT count,
                     VARIANT *result, EXCEPINFO *exception, UINT *argError) {
    if (!object || (count && !args)) return E_INVALIDARG;
    try {
        std::vector<VARIANT> rev(count);
        for (UINT i = 0; i < count; ++i) rev[i] = args[count - 1 - i];  // shallow: the caller keeps them
        DISPID putId = DISPID_PROPERTYPUT;
        DISPPARAMS p{rev.empty() ? nullptr : rev.data(), nullptr, count, 0};
        if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && count) {
            p.rgdispidNamedArgs = &putId;
            p.cNamedArgs = 1;
        }
        return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &p, result, exception, argError);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT qhOle_callByName(IDispatch *object, const char *name, WORD flags, const VARIANT *args,
                         UINT count, VARIANT *result, EXCEPINFO *exception, UINT *argError) {
    DISPID id;
    HRESULT hr = qhOle_idOfName(object, name, &id);
    if (FAILED(hr)) return hr;
    return qhOle_invoke(object, id, flags, args, count, result, exception, argError);
}

void qhOle_clearException(EXCEPINFO *e) {
    if (!e) return;
    SysFreeString(e->bstrSource);
    SysFreeString(e->bstrDescription);
    SysFreeString(e->bstrHelpFile);
    std::memset(e, 0, sizeof *e);
}

}  // extern "C"
