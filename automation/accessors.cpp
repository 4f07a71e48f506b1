// The argument accessors handed to the host's callbacks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace autoint {

namespace {

// The cast relies on the CallContext lying at the start of a CallFrame; aGetArray reaches the
// method description this way.
CallFrame *frameOf(CallContext *c) { return reinterpret_cast<CallFrame *>(c); }
AutoClass *classOf(CallContext *c) { return static_cast<AutoClass *>(c->automationClass); }
// The number at which the passed arguments start; a class may set its own, and without a class it
// is 1.
int32_t firstArg(CallContext *c) { return classOf(c) ? classOf(c)->firstArg : 1; }

// Argument n converted to vt; the value is VT_EMPTY on failure (reported).
HRESULT fetch(CallContext *c, int32_t n, VARTYPE vt, VARIANT *out) {
    // Initialised before any test, so a caller finds a valid empty VARIANT on each failure path
    // and has nothing to clear.
    VariantInit(out);
    if (!c || !c->params) return DISP_E_PARAMNOTFOUND;
    // Positions count from the left, as DispGetParam expects: with firstArg 1, n = 1 is position
    // 0. The 64-bit subtraction cannot overflow for an extreme n.
    const int64_t position = int64_t{n} - firstArg(c);
    HRESULT hr = position < 0 ? DISP_E_PARAMNOTFOUND
                              : DispGetParam(c->params, static_cast<UINT>(position), vt, out, c->argError);
    if (FAILED(hr)) {
        std::printf("argument %d fails conversion with status %08x\n", n, static_cast<uint32_t>(hr));
        VariantClear(out);
    }
    return hr;
}

// The argument a setter writes into, or null when n is outside 0 .. cArgs-1.
VARIANT *target(CallContext *c, int32_t n) {
    if (!c->params) return nullptr;
    // rgvarg holds the arguments in reverse order: with 3 arguments and firstArg 1, n = 1 gives
    // index 2 and n = 3 gives index 0.
    const int64_t pos = int64_t{c->params->cArgs} + firstArg(c) - n - 1;
    if (pos < 0 || pos >= int64_t{c->params->cArgs}) return nullptr;
    return &c->params->rgvarg[pos];
}

// Stores `value` (of the setter's own type) into argument n or the result.
HRESULT store(CallContext *c, int32_t n, VARIANT &value) {
    // On a hand-over value is reset to empty, so the caller's later VariantClear does not free the
    // string a second time. On failure value still belongs to the caller.
    const bool text = value.vt == VT_BSTR;
    if (!c) return E_INVALIDARG;
    if (n == 0) {
        if (!c->result) return S_OK;
        VariantClear(c->result);
        *c->result = value;  // hand over what value owns
        VariantInit(&value);
        return S_OK;
    }
    VARIANT *arg = target(c, n);
    if (!arg) return DISP_E_BADINDEX;
    // Text that cannot be stored is reported as a mismatch, but a number is dropped with S_OK.
    // Success from a numeric setter therefore does not prove that the argument was written.
    const HRESULT other = text ? DISP_E_TYPEMISMATCH : S_OK;
    if (!(arg->vt & VT_BYREF) || !arg->byref) return other;
    const VARTYPE inner = static_cast<VARTYPE>(arg->vt & ~VT_BYREF);
    // A by-reference VARIANT takes a value of any type; its old content is released first.
    if (inner == VT_VARIANT) {
        VariantClear(arg->pvarVal);
        *arg->pvarVal = value;
        VariantInit(&value);
        return S_OK;
    }
    // Nothing is converted here: a VT_I2 value is not written into a VT_I4 argument.
    if (inner != value.vt) return other;
    switch (inner) {
    case VT_I2: *arg->piVal = value.iVal; break;
    case VT_I4: *arg->plVal = value.lVal; break;
    case VT_R8: *arg->pdblVal = value.dblVal; break;
    case VT_BSTR:
        // The caller's old string would leak if it were overwritten without being freed.
        SysFreeString(*arg->pbstrVal);
        *arg->pbstrVal = value.bstrVal;
        VariantInit(&value);
        break;
    default: return other;
    }
    return S_OK;
}

// A failed conversion gives 0, which the host cannot tell from a passed 0; aGetDouble does the
// same.
int32_t aGetInt(CallContext *c, int32_t n) {
    VARIANT v;
    return SUCCEEDED(fetch(c, n, VT_I4, &v)) ? v.lVal : 0;
}

double aGetDouble(CallContext *c, int32_t n) {
    VARIANT v;
    return SUCCEEDED(fetch(c, n, VT_R8, &v)) ? v.dblVal : 0.0;
}

// A number below firstArg means the object the method was called on; others are converted to an
// object argument. The answer is 0 where there is no object to take a handle from.
int32_t aGetObject(CallContext *c, int32_t n) {
    if (!c) return 0;
    if (n < firstArg(c)) {
        AutoDispatch *self = static_cast<AutoDispatch *>(c->object);
        return self ? self->hostHandle : 0;
    }
    VARIANT v;
    if (FAILED(fetch(c, n, VT_DISPATCH, &v))) return 0;
    AutoDispatch *d = asOurs(v.pdispVal);
    // The handle is read before VariantClear gives up the reference, which may be the object's
    // last.
    int32_t h = d ? d->hostHandle : 0;
    VariantClear(&v);
    return h;
}

HRESULT aSetShort(CallContext *c, int32_t n, int16_t x) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2, v.iVal = x;
    return store(c, n, v);
}

HRESULT aSetLong(CallContext *c, int32_t n, int32_t x) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4, v.lVal = x;
    return store(c, n, v);
}

HRESULT aSetDouble(CallContext *c, int32_t n, double x) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8, v.dblVal = x;
    return store(c, n, v);
}

// Accepts only n = 0, and writes to the called object itself, not to the call's result.
HRESULT aSetHandle(CallContext *c, int32_t n, int32_t handle) {
    if (!c || n != 0 || !c->object) return E_INVALIDARG;
    static_cast<AutoDispatch *>(c->object)->hostHandle = handle;
    return S_OK;
}

// Returns a malloc'ed copy that the host gives back through aFreeString, or null on failure. An
// empty argument yields an empty string, not null.
char *aGetString(CallContext *c, int32_t n) {
    VARIANT v;
    if (FAILED(fetch(c, n, VT_BSTR, &v))) return nullptr;
    const UINT len = SysStringLen(v.bstrVal);
    // sized from the converted text: a character may take up to 3 bytes
    int32_t bytes = len ? WideCharToMultiByte(CP_ACP, 0, v.bstrVal, static_cast<int32_t>(len), nullptr, 0, nullptr, nullptr) : 0;
    char *out = static_cast<char *>(std::malloc(size_t(bytes) + 1));
    if (out) {
        if (bytes) WideCharToMultiByte(CP_ACP, 0, v.bstrVal, static_cast<int32_t>(len), out, bytes, nullptr, nullptr);
        out[bytes] = '\0';
    }
    VariantClear(&v);
    return out;
}

intptr_t aIdentity(CallContext *, intptr_t v) { return v; }
void aFreeString(char *s) { std::free(s); }

BSTR aMakeBstr(const char *text) {
    if (!text) text = "";
    // The length -1 includes the terminator in n: "ab" gives 3, and 2 characters are allocated.
    // SysAllocStringLen adds room for the terminator, so writing n characters fits.
    int32_t n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    BSTR s = SysAllocStringLen(nullptr, static_cast<UINT>(n - 1));
    if (s) MultiByteToWideChar(CP_ACP, 0, text, -1, s, n);
    return s;
}

// The returned record belongs to the host until aFreeArray. Its array may be null, meaning that
// the argument can take an array but has none yet; aResizeArray then creates it.
ArgumentArray *aGetArray(CallContext *c, int32_t n) {
    if (!c || !c->params) return nullptr;
    const int64_t position = int64_t{n} - firstArg(c);
    if (position < 0 || position >= int64_t{c->params->cArgs}) return nullptr;
    VARIANT *arg = &c->params->rgvarg[c->params->cArgs - 1 - position];
    SAFEARRAY *array = nullptr;
    VARTYPE declared = VT_EMPTY;
    const METHODDATA *md = frameOf(c)->method;
    // The declared type is kept because an empty VARIANT does not say what elements a new array
    // should have.
    if (md && position < int64_t{md->cArgs}) declared = md->ppdata[position].vt & VT_TYPEMASK;
    if (arg->vt == (VT_BYREF | VT_VARIANT)) {
        VARIANT *inner = arg->pvarVal;
        if (!inner) return nullptr;
        // Only a plain array held directly in the VARIANT passes; a by-reference one has a further
        // flag and is refused. VT_EMPTY falls through with a null array.
        if (inner->vt == (VT_ARRAY | (inner->vt & VT_TYPEMASK)))
            array = inner->parray;
        else if (inner->vt != VT_EMPTY)
            return nullptr;
    } else if (arg->vt & VT_ARRAY) {
        if (arg->vt & VT_BYREF)
            array = arg->pparray ? *arg->pparray : nullptr;
        else
            array = arg->parray;
    } else {
        return nullptr;
    }
    auto *r = static_cast<ArrayRecord *>(std::malloc(sizeof(ArrayRecord)));
    if (!r) return nullptr;
    r->pub.array = array;
    r->pub.argument = arg;
    r->declared = declared;
    // aResizeArray and aFreeArray cast this pointer back to ArrayRecord, so pub must remain its
    // first member.
    return &r->pub;
}

intptr_t aFirstWord(const void *record) {
    intptr_t w = 0;
    if (record) std::memcpy(&w, record, sizeof w);
    return w;
}

void aNothing(CallContext *) {}

// Each successful lock needs an aUnlockArray: SafeArrayRedim refuses a locked array, so
// aResizeArray would fail.
void *aLockArray(SAFEARRAY *a) { return SUCCEEDED(SafeArrayLock(a)) ? a->pvData : nullptr; }
HRESULT aUnlockArray(SAFEARRAY *a) { return SafeArrayUnlock(a); }

// Resizes an existing one-dimensional array, or creates one in the argument when there is none.
// Returns 0 on success and an error code otherwise.
int32_t aResizeArray(ArgumentArray *rec, int32_t count, const char *className) {
    if (!rec) return kFailure;
    if (count < 0) return E_INVALIDARG;
    if (SAFEARRAY *a = rec->array) {
        if (SafeArrayGetDim(a) != 1) return kNotOneDimensional;
        // count is a number of elements, not an upper bound, and the lower bound is kept: 5
        // elements from 1 run to 5, from 0 to 4.
        SAFEARRAYBOUND b{static_cast<ULONG>(count), a->rgsabound[0].lLbound};
        HRESULT hr = SafeArrayRedim(a, &b);
        return SUCCEEDED(hr) ? 0 : hr;
    }
    VARIANT *arg = rec->argument;
    VARTYPE element;
    if (arg && (arg->vt & (VT_BYREF | VT_ARRAY)) == (VT_BYREF | VT_ARRAY) && arg->pparray)
        element = arg->vt & VT_TYPEMASK;
    else if (arg && arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal && arg->pvarVal->vt == VT_EMPTY)
        element = reinterpret_cast<ArrayRecord *>(rec)->declared;
    else
        return kFailure;
    // New arrays start at index 1, unlike resized ones, which keep their own lower bound.
    SAFEARRAY *a = SafeArrayCreateVector(element, 1, static_cast<ULONG>(count));
    if (!a) return E_OUTOFMEMORY;
    // Only a newly created array is filled with objects; slots added by a later resize stay null.
    // If the class is not found the slots are left null too.
    if (element == VT_DISPATCH) {
        AutoClass *cls = findClass(className);
        auto **objs = static_cast<IDispatch **>(a->pvData);
        for (int32_t i = 0; cls && i < count; ++i) objs[i] = newObject(cls);
    }
    // The array is stored in the caller's argument, which then owns it; the record only points to
    // it.
    if (arg->vt == (VT_BYREF | VT_VARIANT)) {
        arg->pvarVal->vt = static_cast<VARTYPE>(VT_ARRAY | element);
        arg->pvarVal->parray = a;
    } else {
        *arg->pparray = a;
    }
    // Lets a second call with the same record resize this array instead of creating another.
    rec->array = a;
    return 0;
}

UINT aArrayDims(SAFEARRAY *a) { return SafeArrayGetDim(a); }

// d counts from 0, while the SafeArray calls count from 1. An out-of-range d returns the number of
// dimensions, with both bounds 0; otherwise the upper bound is returned.
int32_t aArrayBounds(SAFEARRAY *a, int32_t d, int32_t *lower, int32_t *upper) {
    if (lower) *lower = 0;
    if (upper) *upper = 0;
    const int32_t dims = static_cast<int32_t>(SafeArrayGetDim(a));
    if (d < 0 || d >= dims) return dims;
    LONG lo = 0, hi = 0;
    SafeArrayGetLBound(a, static_cast<UINT>(d + 1), &lo);
    SafeArrayGetUBound(a, static_cast<UINT>(d + 1), &hi);
    if (lower) *lower = lo;
    if (upper) *upper = hi;
    return hi;
}

int32_t aZero(CallContext *) { return 0; }
UINT aElementSize(SAFEARRAY *a) { return SafeArrayGetElemsize(a); }
// Frees the record only; the array itself stays with the argument.
void aFreeArray(ArgumentArray *r) { std::free(reinterpret_cast<ArrayRecord *>(r)); }

// Element i of a one-dimensional array of objects, checked against its bounds.
AutoDispatch *objectAt(SAFEARRAY *a, int32_t i, HRESULT &hr) {
    // hr tells a bad array or index from a valid slot without a usable object: the latter returns
    // null with S_OK.
    VARTYPE vt = 0;
    hr = E_INVALIDARG;
    if (!a || FAILED(SafeArrayGetVartype(a, &vt)) || vt != VT_DISPATCH || SafeArrayGetDim(a) != 1) return nullptr;
    // With a lower bound of 1, i = 1 is slot 0. The subtraction is done in 64 bits so that it
    // cannot wrap round into the valid range.
    const int64_t k = int64_t{i} - a->rgsabound[0].lLbound;
    if (k < 0 || k >= int64_t{a->rgsabound[0].cElements}) {
        hr = DISP_E_BADINDEX;
        return nullptr;
    }
    hr = S_OK;
    return asOurs(static_cast<IDispatch **>(a->pvData)[k]);
}

int32_t aElementHandle(SAFEARRAY *a, int32_t i) {
    HRESULT hr;
    AutoDispatch *d = objectAt(a, i, hr);
    return d ? d->hostHandle : 0;
}

// Changes the handle of the object already in the slot; an empty slot is an error and no object is
// created for it.
HRESULT aSetElementHandle(SAFEARRAY *a, int32_t i, int32_t handle) {
    HRESULT hr;
    AutoDispatch *d = objectAt(a, i, hr);
    if (FAILED(hr)) return hr;
    if (!d) return E_INVALIDARG;
    d->hostHandle = handle;
    return S_OK;
}

HRESULT aApplication(CallContext *c) {
    AutoClass *app = application(false);
    AutoDispatch *d = app ? app->cached : nullptr;
    if (!d) return kFailure;
    if (c && c->result) {
        // The reference is taken before the old result is cleared, since that result may hold this
        // same object. The caller receives the added reference.
        d->AddRef();
        VariantClear(c->result);
        c->result->vt = VT_DISPATCH;
        c->result->pdispVal = d;
    }
    return S_OK;
}

// Matched to the members of ArgumentAccessors by position. Entries with the same signature, such
// as aArrayDims and aElementSize, could be swapped without a compile error.
const ArgumentAccessors kAccessors = {
    aGetInt,        aGetInt,         aGetDouble,    aGetObject,     aSetShort,       aSetLong,
    aSetDouble,     aSetHandle,      aGetString,    aIdentity,      aFreeString,     oleDLM_setString,
    aMakeBstr,      aGetArray,       aFirstWord,    aNothing,       aLockArray,      aUnlockArray,
    aResizeArray,   aArrayDims,      aArrayBounds,  aZero,          aElementSize,    aFreeArray,
    aElementHandle, aSetElementHandle, oleDLM_setRuntimeError, aApplication,
};

}  // namespace

const ArgumentAccessors &accessors() { return kAccessors; }

}  // namespace autoint

using namespace autoint;

// These stop the build if an exported function and its published pointer type drift apart.
static_assert(std::is_same_v<decltype(&oleDLM_setString), OleDlmSetStringFn>);
static_assert(std::is_same_v<decltype(&oleDLM_setRuntimeError), OleDlmSetRuntimeErrorFn>);

extern "C" {

// Null counts as empty text. Short text is converted straight into buf; longer text goes through a
// heap buffer sized for all of it and is then cut.
HRESULT oleDLM_setString(void *, CallContext *c, int32_t n, const char *text) {
    if (!c) return E_INVALIDARG;
    if (!text) text = "";
    size_t bytes = std::strlen(text);
    // The conversion takes a signed 32-bit length, so the cast below must not turn negative.
    if (bytes > INT32_MAX) bytes = INT32_MAX;
    OLECHAR buf[kStringMaxChars + 2];
    UINT len = 0;
    if (bytes) {
        // up to 511 characters, never half a surrogate pair
        int32_t need = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int32_t>(bytes), nullptr, 0);
        if (need <= 0) return E_INVALIDARG;
        OLECHAR *w = need <= static_cast<int32_t>(kStringMaxChars) ? buf : static_cast<OLECHAR *>(std::malloc(size_t(need) * 2));
        if (!w) return E_OUTOFMEMORY;
        MultiByteToWideChar(CP_ACP, 0, text, static_cast<int32_t>(bytes), w, need);
        len = static_cast<UINT>(need) < kStringMaxChars ? static_cast<UINT>(need) : static_cast<UINT>(kStringMaxChars);
        // Only a cut can split a pair: if the last unit kept is a leading surrogate, its partner
        // is gone and it is dropped as well.
        if (len < static_cast<UINT>(need) && w[len - 1] >= 0xD800 && w[len - 1] <= 0xDBFF) --len;
        if (w != buf) {
            std::memcpy(buf, w, len * sizeof(OLECHAR));
            std::free(w);
        }
    }
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(buf, len);
    if (!v.bstrVal) return E_OUTOFMEMORY;
    HRESULT hr = store(c, n, v);
    // Does nothing after a hand-over, as store has emptied v; otherwise it frees the string.
    VariantClear(&v);
    return hr;
}

// Only records the three values in the shared state, replacing those of an earlier call; nothing
// is raised at this point.
void oleDLM_setRuntimeError(void *, int32_t a, int32_t code, int32_t c) {
    State &s = state();
    s.errorA = a;
    s.errorCode = code;
    s.errorC = c;
}

}  // extern "C"
