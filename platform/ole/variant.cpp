// Variants: life, copies and the conversions between their types.
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>

#include "internal.h"

using namespace qhole;

namespace {

using Int = __int128;

// Only these six ASCII blanks count. A no-break space (U+00A0) is not trimmed, and trimmedAscii
// then refuses the whole text.
bool isBlank(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A value on its way between types.
struct Value {
    // Tells which field below holds the value: i for Integer, d for Real, text and length for
    // Text. Empty and Fail use none of them. Starting at Fail means that a type valueOf has no
    // case for comes out as a failure.
    enum Kind { Empty, Integer, Real, Text, Fail } kind = Fail;
    Int i = 0;
    double d = 0;
    // Borrowed from the source string, not copied, so the source must outlive the Value.
    // VariantChangeType keeps to this by finishing convert before it clears dest.
    const char16_t *text = nullptr;
    size_t length = 0;
};

// The text between leading and trailing blanks, as ASCII; false when
// anything else is in it.
bool trimmedAscii(const char16_t *s, size_t n, std::string &out) {
    // Both loops stop where a meets b, so empty or all-blank text gives an empty string and true.
    // decimalSyntax then refuses it for want of a digit.
    size_t a = 0, b = n;
    while (a < b && isBlank(s[a])) ++a;
    while (b > a && isBlank(s[b - 1])) --b;
    out.clear();
    for (size_t k = a; k < b; ++k) {
        if (s[k] > 0x7F) return false;
        out.push_back(static_cast<char>(s[k]));
    }
    return true;
}

// [+-] digits [. digits] [e [+-] digits], at least one digit in the
// mantissa. `integral` tells whether there was neither point nor exponent.
bool decimalSyntax(const std::string &t, bool &integral) {
    // Checking the syntax first keeps out words such as "inf" and "nan", which from_chars would
    // accept. ".5", "5." and "1e3" pass; ".", "1e" and "1 2" do not.
    size_t i = 0, n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    integral = true;
    if (i < n && t[i] == '.') {
        integral = false;
        ++i;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        integral = false;
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        size_t ed = 0;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++ed;
        if (ed == 0) return false;
    }
    return i == n;
}

locale_t cLocale() {
    // Made once, on first use, and kept while the process runs. With it strtod_l reads '.' as the
    // decimal point whatever locale the program has set.
    static locale_t l = newlocale(LC_ALL_MASK, "C", nullptr);
    return l;
}

// Text to a number: an exact integer when the text is one, else a double.
HRESULT parseNumber(const char16_t *s, size_t n, Value &v) {
    std::string t;
    bool integral = false;
    if (!trimmedAscii(s, n, t) || !decimalSyntax(t, integral)) return DISP_E_TYPEMISMATCH;
    const char *p = t.c_str(), *end = p + t.size();
    // from_chars takes a leading minus but no plus. decimalSyntax has already made sure that a
    // number follows the sign.
    if (*p == '+') ++p;
    if (integral) {
        bool neg = *p == '-';
        const char *q = neg ? p + 1 : p;
        while (q < end - 1 && *q == '0') ++q;
        // Leading zeros were skipped above, except a last one, so "000" still has a digit. A
        // number of 36 digits is below 10^36 and so far inside 128 bits that x cannot overflow.
        // For "0042", q starts at the 4 and x becomes 4, then 42.
        if (end - q <= 36) {
            Int x = 0;
            for (; q < end; ++q) x = x * 10 + (*q - '0');
            if (neg && x == 0) {  // keeps the sign of "-0" for floating-point targets
                v.kind = Value::Real, v.d = -0.0;
                return S_OK;
            }
            v.kind = Value::Integer;
            v.i = neg ? -x : x;
            return S_OK;
        }
        // longer integers go through the double path and overflow every
        // integer type there
    }
    double d = 0;
    auto r = std::from_chars(p, end, d, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars refuses both ends of the range; underflow is still a number
        d = strtod_l(p, nullptr, cLocale());
        // Infinity means the text was too large, such as "1e400". A tiny number such as "1e-400"
        // comes back as zero or close to it and is kept.
        if (std::isinf(d)) return DISP_E_OVERFLOW;
    } else if (r.ec != std::errc() || r.ptr != end) {
        return DISP_E_TYPEMISMATCH;
    }
    v.kind = Value::Real;
    v.d = d;
    return S_OK;
}

// Only a is folded, and only its ASCII letters, so b must be given in lower case.
bool equalsIgnoringCase(const std::string &a, const char *b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// The value of a scalar source; Fail for types that carry no number or text.
Value valueOf(const VARIANT &src, VARTYPE vt, const void *p) {
    Value v;
    // The argument only names the type to read. memcpy is used because p may be a caller's
    // by-reference pointer, which need not be aligned for that type.
    auto as = [&](auto t) {
        decltype(t) x;
        std::memcpy(&x, p, sizeof x);
        return x;
    };
    switch (vt) {
    case VT_EMPTY: v.kind = Value::Empty; break;
    case VT_I1: v.kind = Value::Integer, v.i = as(int8_t{}); break;
    case VT_UI1: v.kind = Value::Integer, v.i = as(uint8_t{}); break;
    case VT_I2:
    case VT_BOOL: v.kind = Value::Integer, v.i = as(int16_t{}); break;
    case VT_UI2: v.kind = Value::Integer, v.i = as(uint16_t{}); break;
    case VT_I4:
    case VT_INT: v.kind = Value::Integer, v.i = as(int32_t{}); break;
    case VT_UI4:
    case VT_UINT: v.kind = Value::Integer, v.i = as(uint32_t{}); break;
    case VT_I8: v.kind = Value::Integer, v.i = as(int64_t{}); break;
    case VT_UI8: v.kind = Value::Integer, v.i = as(uint64_t{}); break;
    case VT_R4: v.kind = Value::Real, v.d = as(float{}); break;
    case VT_R8: v.kind = Value::Real, v.d = as(double{}); break;
    case VT_BSTR: {
        BSTR s = as(BSTR{});
        // A null BSTR counts as the empty string. SysStringLen gives 0 for it, and the literal
        // keeps text from being null.
        v.kind = Value::Text, v.text = s ? s : u"", v.length = SysStringLen(s);
        break;
    }
    default: break;
    }
    (void)src;
    return v;
}

// Rounds half to even into [lo, hi]; false when the value lies outside.
bool toInteger(const Value &v, Int lo, Int hi, Int &out) {
    Int x;
    // Any kind but Integer is read as Real here, so convert must turn Empty and Text into one of
    // the two before calling.
    if (v.kind == Value::Integer) {
        x = v.i;
    } else {
        if (!std::isfinite(v.d)) return false;
        double r = std::nearbyint(v.d);  // the default mode rounds half to even
        if (r < -1.8e19 || r > 1.8e19) return false;
        x = static_cast<Int>(r);
    }
    // The range is checked after rounding: for VT_UI1, 255.4 becomes 255 and fits, while 255.5
    // becomes 256 and is refused.
    if (x < lo || x > hi) return false;
    out = x;
    return true;
}

// Needs the source type besides the value, because Value no longer tells a Boolean from a number,
// unsigned from signed or single from double precision.
HRESULT textOf(const Value &v, VARTYPE from, USHORT flags, BSTR &out) {
    char buf[64];
    const char *text = buf;
    size_t n = 0;
    if (v.kind == Value::Empty) {
        // Nothing is read from buf when n is 0. The result is an allocated string of length zero,
        // not a null one.
        n = 0;
    } else if (from == VT_BOOL) {
        bool t = v.i != 0;
        text = (flags & VARIANT_ALPHABOOL) ? (t ? "True" : "False") : (t ? "-1" : "0");
        n = std::strlen(text);
    } else if (v.kind == Value::Integer) {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v.i));
        // VT_UI8 is formatted again as unsigned, since the signed form would show
        // 18446744073709551615 as -1.
        if (from == VT_UI8) r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned long long>(v.i));
        n = static_cast<size_t>(r.ptr - buf);
    } else {
        // single precision shows the digits it holds, double precision 15
        int digits = from == VT_R4 ? 7 : 15;
        // The general format drops trailing zeros and ignores the locale. With 7 digits a float
        // 0.1 prints as "0.1"; with 15 it would show 0.100000001490116.
        auto r = std::to_chars(buf, buf + sizeof buf, v.d, std::chars_format::general, digits);
        n = static_cast<size_t>(r.ptr - buf);
    }
    OLECHAR w[64];
    // The characters are plain ASCII, so widening each one is enough.
    for (size_t k = 0; k < n; ++k) w[k] = static_cast<unsigned char>(text[k]);
    out = SysAllocStringLen(w, static_cast<UINT>(n));
    return out ? S_OK : E_OUTOFMEMORY;
}

struct IntRange {
    VARTYPE vt;
    // Both ends belong to the range. The 128-bit type can hold INT64_MIN and the largest uint64_t
    // alike, so one comparison in toInteger serves all rows.
    Int lo, hi;
};
constexpr Int kU64Max = static_cast<Int>(std::numeric_limits<uint64_t>::max());
const IntRange kIntRanges[] = {
    {VT_I1, INT8_MIN, INT8_MAX},       {VT_UI1, 0, UINT8_MAX},         {VT_I2, INT16_MIN, INT16_MAX},
    {VT_UI2, 0, UINT16_MAX},           {VT_I4, INT32_MIN, INT32_MAX},  {VT_INT, INT32_MIN, INT32_MAX},
    {VT_UI4, 0, UINT32_MAX},           {VT_UINT, 0, UINT32_MAX},       {VT_I8, INT64_MIN, INT64_MAX},
    {VT_UI8, 0, kU64Max},
};

// The caller has already checked x against kIntRanges, so the casts lose nothing. The 64-bit
// member is zeroed first so that a narrow value leaves no old bytes beside it.
void storeInteger(VARIANT &d, VARTYPE vt, Int x) {
    d.ullVal = 0;
    switch (vt) {
    case VT_I1: d.cVal = static_cast<int8_t>(x); break;
    case VT_UI1: d.bVal = static_cast<uint8_t>(x); break;
    case VT_I2: d.iVal = static_cast<int16_t>(x); break;
    case VT_UI2: d.uiVal = static_cast<uint16_t>(x); break;
    case VT_I4:
    case VT_INT: d.lVal = static_cast<int32_t>(x); break;
    case VT_UI4:
    case VT_UINT: d.ulVal = static_cast<uint32_t>(x); break;
    case VT_I8: d.llVal = static_cast<int64_t>(x); break;
    default: d.ullVal = static_cast<uint64_t>(x); break;
    }
}

// Converts into `out` (VT_EMPTY on entry, owned by the caller on success).
HRESULT convert(const VARIANT &src, USHORT flags, VARTYPE vt, VARIANT &out) {
    VARTYPE from = src.vt;
    // p is where the payload lies: inside src, or in the caller's memory for a by-reference
    // source. The code below reads through p and need not know which.
    const void *p = &src.llVal;
    if (from & VT_BYREF) {
        if (!src.byref) return E_INVALIDARG;
        from = static_cast<VARTYPE>(from & ~VT_BYREF);
        p = src.byref;
        if (from == VT_VARIANT) {
            const VARIANT *inner = static_cast<const VARIANT *>(src.byref);
            // Refusing a reference inside a reference ends the recursion after one step, so
            // variants that point at each other cannot loop.
            if (inner->vt & VT_BYREF) return DISP_E_TYPEMISMATCH;
            return convert(*inner, flags, vt, out);
        }
    }
    if (vt & (VT_BYREF)) return DISP_E_BADVARTYPE;
    if ((from & VT_ARRAY) || (vt & VT_ARRAY)) {
        // Compares the array flag and the element type together: arrays are copied, but their
        // elements are not converted. A null array gives a null array.
        if (from != vt) return DISP_E_TYPEMISMATCH;
        SAFEARRAY *a = nullptr;
        std::memcpy(&a, p, sizeof a);
        SAFEARRAY *copy = nullptr;
        if (a) {
            HRESULT hr = SafeArrayCopy(a, &copy);
            if (FAILED(hr)) return hr;
        }
        out.vt = vt;
        out.parray = copy;
        return S_OK;
    }
    switch (from) {
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        // An IDispatch is also an IUnknown, so that direction needs only a new reference. The
        // other would need QueryInterface and is refused, even for a null pointer.
        if (vt != VT_DISPATCH && vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
        if (vt == VT_DISPATCH && from == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
        IUnknown *u = nullptr;
        std::memcpy(&u, p, sizeof u);
        if (u) u->AddRef();
        out.vt = vt;
        out.punkVal = u;
        return S_OK;
    }
    case VT_ERROR:
        if (vt != VT_ERROR) return DISP_E_TYPEMISMATCH;
        out.vt = VT_ERROR;
        std::memcpy(&out.scode, p, sizeof out.scode);
        return S_OK;
    default: break;
    }
    Value v = valueOf(src, from, p);
    if (v.kind == Value::Fail) {
        // The conversion has failed already; this switch only picks the error. A listed target
        // with a source type up to VT_HRESULT is a mismatch, anything else a bad type.
        switch (vt) {
        case VT_EMPTY: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_INT:
        case VT_UI4: case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_BOOL:
        case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: case VT_ERROR:
            return from <= VT_HRESULT ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
        default: return DISP_E_BADVARTYPE;
        }
    }
    switch (vt) {
    case VT_EMPTY:
        if (v.kind != Value::Empty) return DISP_E_TYPEMISMATCH;
        return S_OK;
    case VT_BSTR: {
        if (v.kind == Value::Text) {
            // The length is passed on, so zero characters inside the string survive the copy.
            BSTR s = SysAllocStringLen(v.text, static_cast<UINT>(v.length));
            if (!s) return E_OUTOFMEMORY;
            out.vt = VT_BSTR, out.bstrVal = s;
            return S_OK;
        }
        BSTR s = nullptr;
        HRESULT hr = textOf(v, from, flags, s);
        if (FAILED(hr)) return hr;
        out.vt = VT_BSTR, out.bstrVal = s;
        return S_OK;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_ERROR: return DISP_E_TYPEMISMATCH;
    default: break;
    }
    if (v.kind == Value::Empty) {
        v.kind = Value::Integer, v.i = 0;
    } else if (v.kind == Value::Text) {
        if (vt == VT_BOOL) {
            std::string t;
            // The words are tried first. Other text, such as "12" or "0", goes through parseNumber
            // and is compared with zero below.
            if (trimmedAscii(v.text, v.length, t) && (equalsIgnoringCase(t, "true") || equalsIgnoringCase(t, "false"))) {
                out.vt = VT_BOOL, out.ullVal = 0;
                out.boolVal = equalsIgnoringCase(t, "true") ? VARIANT_TRUE : VARIANT_FALSE;
                return S_OK;
            }
        }
        Value n;
        HRESULT hr = parseNumber(v.text, v.length, n);
        if (FAILED(hr)) return hr;
        v = n;
    }
    // From here on v is Integer or Real.
    out.ullVal = 0;
    switch (vt) {
    case VT_BOOL:
        out.vt = VT_BOOL;
        // No rounding takes place: 0.4 gives VARIANT_TRUE, though the same value becomes 0 as
        // VT_I4.
        out.boolVal = (v.kind == Value::Integer ? v.i != 0 : v.d != 0 || std::isnan(v.d)) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    case VT_R8:
        out.vt = VT_R8;
        out.dblVal = v.kind == Value::Integer ? static_cast<double>(v.i) : v.d;
        return S_OK;
    case VT_R4: {
        double d = v.kind == Value::Integer ? static_cast<double>(v.i) : v.d;
        // A finite value too large for a float, such as 1e39, is an error and does not turn into
        // infinity. Infinity and NaN themselves pass through.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
        out.vt = VT_R4;
        out.fltVal = static_cast<float>(d);
        return S_OK;
    }
    default: break;
    }
    for (const IntRange &r : kIntRanges) {
        if (r.vt != vt) continue;
        Int x;
        // out.vt is still VT_EMPTY here, so the caller's VariantClear finds nothing to free.
        if (!toInteger(v, r.lo, r.hi, x)) return DISP_E_OVERFLOW;
        out.vt = vt;
        storeInteger(out, vt, x);
        return S_OK;
    }
    return DISP_E_BADVARTYPE;
}

}  // namespace

extern "C" {

// Treats the memory as uninitialized and frees nothing. A variant that already owns a string,
// array or interface needs VariantClear instead.
void VariantInit(VARIANT *v) {
    if (!v) return;
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->record.pvRecord = v->record.pRecInfo = nullptr;
}

HRESULT VariantClear(VARIANT *v) {
    if (!v) return E_INVALIDARG;
    VARTYPE vt = v->vt;
    // A by-reference variant does not own what it points to, so it is only reset.
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            if (v->parray) {
                HRESULT hr = SafeArrayDestroy(v->parray);
                // On failure v keeps its type and array, so the caller still owns them.
                if (FAILED(hr)) return hr;
            }
        } else {
            switch (vt) {
            case VT_BSTR: SysFreeString(v->bstrVal); break;
            case VT_DISPATCH:
            case VT_UNKNOWN:
                if (v->punkVal) v->punkVal->Release();
                break;
            default:
                if (vt > VT_HRESULT) return DISP_E_BADVARTYPE;
                break;
            }
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT *dest, const VARIANT *src) {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    // The new value is built completely in tmp before dest is touched, so a failed copy leaves
    // dest as it was.
    VARIANT tmp;
    VariantInit(&tmp);
    VARTYPE vt = src->vt;
    if (vt & VT_BYREF) {
        // A reference is copied as a pointer: both variants then refer to the same memory.
        tmp = *src;
    } else if (vt & VT_ARRAY) {
        tmp.vt = vt;
        if (src->parray) {
            HRESULT hr = SafeArrayCopy(src->parray, &tmp.parray);
            if (FAILED(hr)) return hr;
        }
    } else if (vt == VT_BSTR) {
        tmp.vt = VT_BSTR;
        if (src->bstrVal) {
            // A null string stays null here, while VariantChangeType to VT_BSTR turns it into an
            // allocated empty one.
            tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
            if (!tmp.bstrVal) return E_OUTOFMEMORY;
        }
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        tmp = *src;
        if (tmp.punkVal) tmp.punkVal->AddRef();
    } else if (vt > VT_HRESULT) {
        return DISP_E_BADVARTYPE;
    } else {
        tmp = *src;
    }
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        // dest could not take the value, so the copy held by tmp has to be released here.
        VariantClear(&tmp);
        return hr;
    }
    *dest = tmp;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, USHORT flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    VARIANT out;
    VariantInit(&out);
    HRESULT hr;
    // No exception may leave a C function. The std::string used while parsing can throw when
    // memory runs out.
    try {
        hr = convert(*src, flags, vt, out);
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        VariantClear(&out);
        return hr;
    }
    // dest may be src: clear it only once the new value exists
    hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&out);
        return hr;
    }
    *dest = out;
    return S_OK;
}

}  // extern "C"
