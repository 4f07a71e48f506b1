/* The automation services the modules and their clients use: status codes,
 * strings (BSTR), variants, safe arrays, dispatch interfaces and dispatch
 * type information built from interface descriptions. One shared library
 * (libqhole.so), so module, host and clients share one string allocator.
 * C++ only: the interfaces are abstract classes in COM method order. */
#ifndef QH_OLE_OLEAUTO_H
#define QH_OLE_OLEAUTO_H

#include <stddef.h>
#include <stdint.h>

#include "win32/win32.h"

#define QH_OLE_API __attribute__((visibility("default")))

typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef int32_t DISPID;
typedef DISPID MEMBERID;
typedef uint32_t LCID;
typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef char16_t OLECHAR;
typedef OLECHAR *BSTR;
typedef OLECHAR *LPOLESTR;
typedef const OLECHAR *LPCOLESTR;

#define SUCCEEDED(hr) ((HRESULT)(hr) >= 0)
#define FAILED(hr) ((HRESULT)(hr) < 0)

/* ---- Status codes --------------------------------------------------------- */
#define QH_HR(x) ((HRESULT)(uint32_t)(x))
#define S_OK QH_HR(0x00000000)
#define S_FALSE QH_HR(0x00000001)
#define E_NOTIMPL QH_HR(0x80004001)
#define E_NOINTERFACE QH_HR(0x80004002)
#define E_POINTER QH_HR(0x80004003)
#define E_ABORT QH_HR(0x80004004)
#define E_FAIL QH_HR(0x80004005)
#define E_UNEXPECTED QH_HR(0x8000FFFF)
#define E_ACCESSDENIED QH_HR(0x80070005)
#define E_OUTOFMEMORY QH_HR(0x8007000E)
#define E_INVALIDARG QH_HR(0x80070057)
#define DISP_E_UNKNOWNINTERFACE QH_HR(0x80020001)
#define DISP_E_MEMBERNOTFOUND QH_HR(0x80020003)
#define DISP_E_PARAMNOTFOUND QH_HR(0x80020004)
#define DISP_E_TYPEMISMATCH QH_HR(0x80020005)
#define DISP_E_UNKNOWNNAME QH_HR(0x80020006)
#define DISP_E_NONAMEDARGS QH_HR(0x80020007)
#define DISP_E_BADVARTYPE QH_HR(0x80020008)
#define DISP_E_EXCEPTION QH_HR(0x80020009)
#define DISP_E_OVERFLOW QH_HR(0x8002000A)
#define DISP_E_BADINDEX QH_HR(0x8002000B)
#define DISP_E_UNKNOWNLCID QH_HR(0x8002000C)
#define DISP_E_ARRAYISLOCKED QH_HR(0x8002000D)
#define DISP_E_BADPARAMCOUNT QH_HR(0x8002000E)
#define DISP_E_PARAMNOTOPTIONAL QH_HR(0x8002000F)
#define DISP_E_BADCALLEE QH_HR(0x80020010)
#define DISP_E_NOTACOLLECTION QH_HR(0x80020011)
#define TYPE_E_ELEMENTNOTFOUND QH_HR(0x8002802B)
#define CLASS_E_NOAGGREGATION QH_HR(0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE QH_HR(0x80040111)

/* The symbolic name of a status ("DISP_E_TYPEMISMATCH"), or null. */
extern "C" QH_OLE_API const char *qhOle_statusName(HRESULT hr);

/* ---- Interface ids ---------------------------------------------------------- */
typedef struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef const IID &REFIID;
inline bool operator==(const GUID &a, const GUID &b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
inline bool operator!=(const GUID &a, const GUID &b) { return !(a == b); }
extern "C" QH_OLE_API const IID IID_NULL;
extern "C" QH_OLE_API const IID IID_IUnknown;
extern "C" QH_OLE_API const IID IID_IDispatch;
extern "C" QH_OLE_API const IID IID_ITypeInfo;

/* ---- Strings ------------------------------------------------------------------ */
/* A BSTR points just past a 32-bit byte length; a NUL follows the text, which
 * may itself hold NULs. A null BSTR is the empty string. */
extern "C" {
QH_OLE_API BSTR SysAllocString(const OLECHAR *text);
/* `length` characters from `text`, or zeroed ones when `text` is null. */
QH_OLE_API BSTR SysAllocStringLen(const OLECHAR *text, UINT length);
QH_OLE_API void SysFreeString(BSTR s);
QH_OLE_API UINT SysStringLen(BSTR s);
QH_OLE_API UINT SysStringByteLen(BSTR s);
}

/* ---- Variants ------------------------------------------------------------------ */
enum VARENUM {
    VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6,
    VT_DATE = 7, VT_BSTR = 8, VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12,
    VT_UNKNOWN = 13, VT_DECIMAL = 14, VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19,
    VT_I8 = 20, VT_UI8 = 21, VT_INT = 22, VT_UINT = 23, VT_VOID = 24, VT_HRESULT = 25,
    VT_ARRAY = 0x2000, VT_BYREF = 0x4000, VT_TYPEMASK = 0x0FFF
};
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
/* VariantChangeType flag: booleans become "True" / "False" instead of "-1" / "0". */
#define VARIANT_ALPHABOOL 0x0002

class IUnknown;
class IDispatch;
struct SAFEARRAY;
struct VARIANT;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        int64_t llVal;
        uint64_t ullVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        SHORT iVal;
        USHORT uiVal;
        int8_t cVal;
        uint8_t bVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown *punkVal;
        IDispatch *pdispVal;
        SAFEARRAY *parray;
        SHORT *piVal;
        LONG *plVal;
        float *pfltVal;
        double *pdblVal;
        VARIANT_BOOL *pboolVal;
        SCODE *pscode;
        BSTR *pbstrVal;
        IUnknown **ppunkVal;
        IDispatch **ppdispVal;
        SAFEARRAY **pparray;
        VARIANT *pvarVal;
        void *byref;
        struct {
            void *pvRecord;
            void *pRecInfo;
        } record;
    };
};
typedef VARIANT VARIANTARG;
static_assert(sizeof(VARIANT) == 24, "VARIANT is 24 bytes");

extern "C" {
QH_OLE_API void VariantInit(VARIANT *v);
/* Frees what the variant owns (string, array, interface reference) and makes
 * it VT_EMPTY; references (VT_BYREF) are not followed. */
QH_OLE_API HRESULT VariantClear(VARIANT *v);
/* A deep copy: strings and arrays copied, interfaces given a reference. */
QH_OLE_API HRESULT VariantCopy(VARIANT *dest, const VARIANT *src);
/* Converts `src` (followed through VT_BYREF) to `vt` into `dest` (which may
 * be `src`). Text to number needs the whole text, blanks around it allowed,
 * to be a decimal number; integers round half to even; out of range is
 * DISP_E_OVERFLOW; true is -1; numbers to text with '.', at most 15
 * significant digits. No locale is consulted. */
QH_OLE_API HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, USHORT flags, VARTYPE vt);
}

/* ---- Safe arrays ------------------------------------------------------------------ */
struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};
#define FADF_HAVEVARTYPE 0x0080
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800
/* Bound i describes dimension i + 1; element indices are given in the same
 * order, the first varying fastest in memory. */
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void *pvData;
    SAFEARRAYBOUND rgsabound[1];
};

extern "C" {
/* Element types: VT_I2, VT_I4, VT_R4, VT_R8, VT_BOOL, VT_BSTR, VT_DISPATCH,
 * VT_ERROR, VT_VARIANT, VT_UNKNOWN and the other fixed-size integers. */
QH_OLE_API SAFEARRAY *SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND *bounds);
QH_OLE_API SAFEARRAY *SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
QH_OLE_API HRESULT SafeArrayDestroy(SAFEARRAY *a);
/* New bound of the last dimension; elements dropped are freed, new ones
 * zeroed. */
QH_OLE_API HRESULT SafeArrayRedim(SAFEARRAY *a, const SAFEARRAYBOUND *bound);
QH_OLE_API HRESULT SafeArrayLock(SAFEARRAY *a);
QH_OLE_API HRESULT SafeArrayUnlock(SAFEARRAY *a);
QH_OLE_API HRESULT SafeArrayAccessData(SAFEARRAY *a, void **data);
QH_OLE_API HRESULT SafeArrayUnaccessData(SAFEARRAY *a);
QH_OLE_API UINT SafeArrayGetDim(SAFEARRAY *a);
QH_OLE_API UINT SafeArrayGetElemsize(SAFEARRAY *a);
/* Dimension `dim` counts from 1. */
QH_OLE_API HRESULT SafeArrayGetLBound(SAFEARRAY *a, UINT dim, LONG *bound);
QH_OLE_API HRESULT SafeArrayGetUBound(SAFEARRAY *a, UINT dim, LONG *bound);
QH_OLE_API HRESULT SafeArrayGetVartype(SAFEARRAY *a, VARTYPE *vt);
/* Copies out (strings copied, interfaces referenced, variants deep-copied) /
 * in (the old element freed first). */
QH_OLE_API HRESULT SafeArrayGetElement(SAFEARRAY *a, const LONG *indices, void *value);
QH_OLE_API HRESULT SafeArrayPutElement(SAFEARRAY *a, const LONG *indices, const void *value);
QH_OLE_API HRESULT SafeArrayCopy(SAFEARRAY *a, SAFEARRAY **out);
}

/* ---- Dispatch ------------------------------------------------------------------------ */
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_USER_DEFAULT 0x0400u

struct DISPPARAMS {
    VARIANTARG *rgvarg;          /* arguments, last first */
    DISPID *rgdispidNamedArgs;   /* ids of the first cNamedArgs entries of rgvarg */
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void *pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO *);
    SCODE scode;
};

enum CALLCONV { CC_FASTCALL = 0, CC_CDECL = 1, CC_PASCAL = 2, CC_STDCALL = 4 };

struct PARAMDATA {
    OLECHAR *szName;
    VARTYPE vt;
};
struct METHODDATA {
    OLECHAR *szName;
    PARAMDATA *ppdata;
    DISPID dispid;
    UINT iMeth;
    CALLCONV cc;
    UINT cArgs;
    WORD wFlags;
    VARTYPE vtReturn;
};
struct INTERFACEDATA {
    METHODDATA *pmethdata;
    UINT cMembers;
};

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void **out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

/* Type information of one dispatch interface, reduced to what dispatch by
 * name needs: member count, each member's description, names by id and ids
 * by name. */
class ITypeInfo : public IUnknown {
public:
    virtual HRESULT GetFuncCount(UINT *count) = 0;
    /* The description of member `index` (owned by the type information). */
    virtual HRESULT GetMethodData(UINT index, const METHODDATA **out) = 0;
    /* Name of the member, then of its parameters; *got names are new BSTRs. */
    virtual HRESULT GetNames(MEMBERID id, BSTR *names, UINT maxNames, UINT *got) = 0;
    virtual HRESULT GetIDsOfNames(LPOLESTR *names, UINT count, MEMBERID *ids) = 0;
};

class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(UINT *count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo **out) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR *names, UINT count, LCID locale,
                                  DISPID *ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS *params,
                           VARIANT *result, EXCEPINFO *exception, UINT *argError) = 0;
};

extern "C" {
/* Argument `position` (0 = leftmost; a named argument with that id first),
 * converted to `vt`. Past the end: DISP_E_PARAMNOTFOUND. A failed conversion
 * stores the argument's index in rgvarg as *argError. */
QH_OLE_API HRESULT DispGetParam(DISPPARAMS *params, UINT position, VARTYPE vt, VARIANT *result,
                                UINT *argError);
/* Type information from a description, deep-copied. */
QH_OLE_API HRESULT CreateDispTypeInfo(INTERFACEDATA *data, LCID locale, ITypeInfo **out);
/* The member's id for names[0], then its parameters' positions for the
 * rest; names compare ignoring case. Unknown names: DISPID_UNKNOWN and
 * DISP_E_UNKNOWNNAME. */
QH_OLE_API HRESULT DispGetIDsOfNames(ITypeInfo *info, LPOLESTR *names, UINT count, DISPID *ids);

/* ---- Text conversion ------------------------------------------------------------------ */
/* CP_ACP and CP_UTF8 are UTF-8. Ill-formed input becomes one U+FFFD per
 * maximal ill-formed subsequence (a lone surrogate: one U+FFFD), unless
 * MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS asks for failure. A length of
 * -1 takes the text up to and including its NUL. With an output size of 0
 * the needed size is returned; too small an output gives 0 and
 * ERROR_INSUFFICIENT_BUFFER. */
#define CP_ACP 0u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u
QH_OLE_API int32_t MultiByteToWideChar(UINT codePage, DWORD flags, const char *text,
                                       int32_t bytes, OLECHAR *out, int32_t outChars);
QH_OLE_API int32_t WideCharToMultiByte(UINT codePage, DWORD flags, const OLECHAR *text,
                                       int32_t chars, char *out, int32_t outBytes,
                                       const char *defaultChar, BOOL *usedDefault);

/* ---- Accounting for tests ---------------------------------------------------------- */
QH_OLE_API int64_t qhOle_liveStrings(void);
QH_OLE_API int64_t qhOle_liveArrays(void);
QH_OLE_API int64_t qhOle_liveTypeInfos(void);
}

#endif
