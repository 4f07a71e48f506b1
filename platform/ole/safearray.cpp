// Safe arrays: a header block with the element type in front of the public
// record, the bounds after it, and one zeroed data block.
#include <cstdlib>
#include <cstring>
#include <new>

#include "internal.h"

using namespace qhole;

namespace {

// Builds and manages arrays whose private header sits in front of the SAFEARRAY record that
// callers hold. Creation makes a zeroed header and a zeroed data block; later calls step back from
// the caller's pointer to the header and refuse it if the marker is wrong. Bounds are turned into
// counts and addresses by shared helpers, and a second pair of helpers copies and releases the
// element types that own something: strings, interface pointers and variants. A lock count in the
// record blocks destroying and resizing, so locks must be undone before either.
constexpr uint32_t kMagic = 0x53414652;  // marks our header blocks

// The record has to stay the last member: SafeArrayCreate allocates extra bytes behind it for the
// second and later bounds.
struct Block {
    uint32_t magic;
    VARTYPE vt;
    SAFEARRAY array;  // the bounds run on past the record
};

// Steps back from the public record to the header around it. The marker is read from memory in
// front of the pointer, so that memory has to be readable. Null gives null.
Block *blockOf(SAFEARRAY *a) {
    if (!a) return nullptr;
    Block *b = reinterpret_cast<Block *>(reinterpret_cast<char *>(a) - offsetof(Block, array));
    return b->magic == kMagic ? b : nullptr;
}

SAFEARRAYBOUND *bounds(SAFEARRAY *a) { return a->rgsabound; }

// Multiplies the element counts of all dimensions, so 3 by 2 gives 6 and a zero extent gives 0. On
// overflow it returns false and leaves count untouched, which is why callers that ignore the
// result start from 0.
bool total(const SAFEARRAY *a, size_t &count) {
    size_t n = 1;
    for (USHORT d = 0; d < a->cDims; ++d) {
        size_t e = a->rgsabound[d].cElements;
        // Testing for overflow by division needs a nonzero divisor, hence the check on e first.
        if (e != 0 && n > SIZE_MAX / e) return false;
        n *= e;
    }
    count = n;
    return true;
}

// Frees what elements [from, to) own.
void releaseElements(SAFEARRAY *a, VARTYPE vt, size_t from, size_t to) {
    // Slots keep their old bits for strings and interface pointers, so the caller must overwrite,
    // zero or free them afterwards. Null strings and null pointers are accepted, which lets
    // untouched zeroed slots pass through.
    char *data = static_cast<char *>(a->pvData);
    for (size_t i = from; i < to; ++i) {
        void *e = data + i * a->cbElements;
        if (vt == VT_BSTR) {
            BSTR s;
            std::memcpy(&s, e, sizeof s);
            SysFreeString(s);
        } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
            IUnknown *u;
            std::memcpy(&u, e, sizeof u);
            if (u) u->Release();
        } else if (vt == VT_VARIANT) {
            VariantClear(static_cast<VARIANT *>(e));
        }
    }
}

// The element at `indices`, or null when one lies outside its bounds.
void *element(SAFEARRAY *a, const LONG *indices) {
    // The first index varies fastest. With bounds of 3 from 0 and 2 from 1, the indices (2, 2)
    // give 2 in the first dimension, then 1 times a stride of 3, so offset 5.
    size_t offset = 0, stride = 1;
    for (USHORT d = 0; d < a->cDims; ++d) {
        const SAFEARRAYBOUND &b = a->rgsabound[d];
        // Widened to 64 bits because the difference of two LONGs can exceed 32, as with 2147483647
        // minus -2147483648.
        int64_t k = int64_t{indices[d]} - b.lLbound;
        if (k < 0 || k >= int64_t{b.cElements}) return nullptr;
        offset += static_cast<size_t>(k) * stride;
        stride *= b.cElements;
    }
    return static_cast<char *>(a->pvData) + offset * a->cbElements;
}

// Copies one element value into place (the old one already released).
HRESULT copyIn(VARTYPE vt, void *dst, const void *src) {
    // For strings and interfaces src is the pointer value itself; for variants it is the address
    // of the VARIANT. Callers keep plain types away from here, since those need just a memcpy.
    if (vt == VT_BSTR) {
        BSTR s = static_cast<BSTR>(const_cast<void *>(src)), c = nullptr;
        if (s) {
            // The stored length is used rather than a scan for NUL, so embedded NULs survive the
            // copy.
            c = SysAllocStringLen(s, SysStringLen(s));
            if (!c) return E_OUTOFMEMORY;
        }
        std::memcpy(dst, &c, sizeof c);
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        IUnknown *u = static_cast<IUnknown *>(const_cast<void *>(src));
        if (u) u->AddRef();
        std::memcpy(dst, &u, sizeof u);
    } else if (vt == VT_VARIANT) {
        VARIANT *d = static_cast<VARIANT *>(dst);
        // The destination is raw memory at this point, and VariantCopy clears its destination
        // first, so it must look empty before the call.
        VariantInit(d);
        return VariantCopy(d, static_cast<const VARIANT *>(src));
    } else {
        return E_INVALIDARG;
    }
    return S_OK;
}

}  // namespace

namespace qhole {

// Doubles as the validity test for SafeArrayCreate: a type outside this list, including one
// combined with VT_ARRAY or VT_BYREF, gives 0 and is refused.
size_t elementSize(VARTYPE vt) {
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void *);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

}  // namespace qhole

extern "C" {

SAFEARRAY *SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND *bs) {
    size_t es = elementSize(vt);
    if (!es || dims == 0 || dims > 64 || !bs) return nullptr;
    // The record already has room for one bound, so three dimensions need two more.
    size_t head = sizeof(Block) + (dims - 1) * sizeof(SAFEARRAYBOUND);
    Block *b = static_cast<Block *>(std::calloc(1, head));
    if (!b) return nullptr;
    b->magic = kMagic;
    b->vt = vt;
    SAFEARRAY *a = &b->array;
    a->cDims = static_cast<USHORT>(dims);
    a->cbElements = static_cast<ULONG>(es);
    a->fFeatures = FADF_HAVEVARTYPE | (vt == VT_BSTR ? FADF_BSTR : 0) |
                   (vt == VT_DISPATCH ? FADF_DISPATCH : 0) | (vt == VT_UNKNOWN ? FADF_UNKNOWN : 0) |
                   (vt == VT_VARIANT ? FADF_VARIANT : 0);
    // The bounds go in before the size check because total reads them from the record.
    for (UINT d = 0; d < dims; ++d) bounds(a)[d] = bs[d];
    size_t n;
    // Both the count and the byte size must fit. With a 64-bit size_t, two extents of 0xFFFFFFFF
    // still give a valid count, but multiplying that by 8-byte elements would overflow.
    if (!total(a, n) || n > SIZE_MAX / es) {
        std::free(b);
        return nullptr;
    }
    // An empty array still gets one element's worth of memory, so a null result can only mean
    // failure. The zero fill makes the elements null pointers or empty variants, which
    // releaseElements can handle at once.
    a->pvData = std::calloc(n ? n : 1, es);
    if (!a->pvData) {
        std::free(b);
        return nullptr;
    }
    ++liveArrays;
    return a;
}

SAFEARRAY *SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
    SAFEARRAYBOUND b{elements, lowerBound};
    return SafeArrayCreate(vt, 1, &b);
}

HRESULT SafeArrayDestroy(SAFEARRAY *a) {
    if (!a) return S_OK;
    Block *b = blockOf(a);
    if (!b) return E_INVALIDARG;
    // Refused before anything is released, so a locked array stays fully usable.
    if (a->cLocks) return DISP_E_ARRAYISLOCKED;
    size_t n = 0;
    total(a, n);
    releaseElements(a, b->vt, 0, n);
    std::free(a->pvData);
    b->magic = 0;
    std::free(b);
    --liveArrays;
    return S_OK;
}

// Resizes the last dimension only. That one varies slowest, so elements are added or dropped
// purely at the end of the data: going from 3 by 2 to 3 by 4 keeps the first 6 of 12 in place.
HRESULT SafeArrayRedim(SAFEARRAY *a, const SAFEARRAYBOUND *bound) {
    Block *b = blockOf(a);
    if (!b || !bound) return E_INVALIDARG;
    if (a->cLocks) return DISP_E_ARRAYISLOCKED;
    size_t oldCount = 0, newCount = 0;
    total(a, oldCount);
    SAFEARRAYBOUND &last = bounds(a)[a->cDims - 1];
    SAFEARRAYBOUND saved = last;
    // The new extent is put in briefly so that total can compute the new count, then taken out
    // again; the bounds change for good only once the memory has been resized.
    last.cElements = bound->cElements;
    if (!total(a, newCount) || newCount > SIZE_MAX / a->cbElements) {
        last = saved;
        return E_OUTOFMEMORY;
    }
    last = saved;
    // Must come before realloc, which would discard the pointers of the dropped elements.
    if (newCount < oldCount) releaseElements(a, b->vt, newCount, oldCount);
    void *p = std::realloc(a->pvData, (newCount ? newCount : 1) * a->cbElements);
    if (!p) {
        if (newCount < oldCount) {
            // the dropped elements are gone; keep the array consistent without them
            std::memset(static_cast<char *>(a->pvData) + newCount * a->cbElements, 0,
                        (oldCount - newCount) * a->cbElements);
        }
        return E_OUTOFMEMORY;
    }
    a->pvData = p;
    // realloc leaves the added bytes undefined, and a later release would treat them as pointers.
    if (newCount > oldCount)
        std::memset(static_cast<char *>(p) + oldCount * a->cbElements, 0,
                    (newCount - oldCount) * a->cbElements);
    last = *bound;
    return S_OK;
}

// Locks nest: two locks need two unlocks before the array can be resized or destroyed.
HRESULT SafeArrayLock(SAFEARRAY *a) {
    if (!blockOf(a)) return E_INVALIDARG;
    if (a->cLocks == UINT32_MAX) return E_UNEXPECTED;
    ++a->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY *a) {
    if (!blockOf(a)) return E_INVALIDARG;
    if (a->cLocks == 0) return E_UNEXPECTED;
    --a->cLocks;
    return S_OK;
}

// Success leaves the array locked until SafeArrayUnaccessData, which keeps the data pointer from
// being moved by a resize. On failure data is not written.
HRESULT SafeArrayAccessData(SAFEARRAY *a, void **data) {
    if (!data) return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(a);
    if (FAILED(hr)) return hr;
    *data = a->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY *a) { return SafeArrayUnlock(a); }

UINT SafeArrayGetDim(SAFEARRAY *a) { return blockOf(a) ? a->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY *a) { return blockOf(a) ? a->cbElements : 0; }

// Dimensions are numbered from 1, in the order the bounds were given at creation.
HRESULT SafeArrayGetLBound(SAFEARRAY *a, UINT dim, LONG *bound) {
    if (!blockOf(a) || !bound) return E_INVALIDARG;
    if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
    *bound = bounds(a)[dim - 1].lLbound;
    return S_OK;
}

// The bound is inclusive, so an empty dimension reports one less than its lower bound: lower 5
// with 0 elements gives 4.
HRESULT SafeArrayGetUBound(SAFEARRAY *a, UINT dim, LONG *bound) {
    if (!blockOf(a) || !bound) return E_INVALIDARG;
    if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND &b = bounds(a)[dim - 1];
    *bound = static_cast<LONG>(int64_t{b.lLbound} + int64_t{b.cElements} - 1);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY *a, VARTYPE *vt) {
    Block *b = blockOf(a);
    if (!b || !vt) return E_INVALIDARG;
    *vt = b->vt;
    return S_OK;
}

// The caller owns what it receives and must free the string, release the interface or clear the
// variant. Earlier contents of value are overwritten without being released.
HRESULT SafeArrayGetElement(SAFEARRAY *a, const LONG *indices, void *value) {
    Block *b = blockOf(a);
    if (!b || !indices || !value) return E_INVALIDARG;
    void *e = element(a, indices);
    if (!e) return DISP_E_BADINDEX;
    if (b->vt == VT_BSTR || b->vt == VT_DISPATCH || b->vt == VT_UNKNOWN || b->vt == VT_VARIANT) {
        void *src;
        // Variants are stored inline, so their address is passed on; for the others the slot holds
        // a pointer that has to be loaded first.
        if (b->vt == VT_VARIANT) {
            src = e;
        } else {
            std::memcpy(&src, e, sizeof src);
        }
        return copyIn(b->vt, value, src);
    }
    std::memcpy(value, e, a->cbElements);
    return S_OK;
}

// Stores a copy, so the caller keeps ownership of value. Strings and interfaces are passed as the
// pointer itself and may be null; other types are passed by address.
HRESULT SafeArrayPutElement(SAFEARRAY *a, const LONG *indices, const void *value) {
    Block *b = blockOf(a);
    if (!b || !indices) return E_INVALIDARG;
    void *e = element(a, indices);
    if (!e) return DISP_E_BADINDEX;
    VARTYPE vt = b->vt;
    if (vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN || vt == VT_VARIANT) {
        // copy first, so that a failed copy leaves the old element in place
        alignas(VARIANT) unsigned char fresh[sizeof(VARIANT)];
        if (vt == VT_VARIANT && !value) return E_INVALIDARG;
        HRESULT hr = copyIn(vt, fresh, value);
        if (FAILED(hr)) return hr;
        size_t i = static_cast<size_t>(static_cast<char *>(e) - static_cast<char *>(a->pvData)) / a->cbElements;
        releaseElements(a, vt, i, i + 1);
        // Ownership moves with the bytes from fresh into the slot, so fresh must not be released
        // afterwards.
        std::memcpy(e, fresh, a->cbElements);
        return S_OK;
    }
    if (!value) return E_INVALIDARG;
    std::memcpy(e, value, a->cbElements);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY *a, SAFEARRAY **out) {
    Block *b = blockOf(a);
    if (!b || !out) return E_INVALIDARG;
    *out = nullptr;
    SAFEARRAY *c = SafeArrayCreate(b->vt, a->cDims, a->rgsabound);
    if (!c) return E_OUTOFMEMORY;
    size_t n = 0;
    total(a, n);
    VARTYPE vt = b->vt;
    if (vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN || vt == VT_VARIANT) {
        // The new array starts zeroed, so if a copy fails partway, destroying it releases the
        // finished elements and finds nothing in the rest.
        for (size_t i = 0; i < n; ++i) {
            char *src = static_cast<char *>(a->pvData) + i * a->cbElements;
            char *dst = static_cast<char *>(c->pvData) + i * a->cbElements;
            void *v = src;
            if (vt != VT_VARIANT) std::memcpy(&v, src, sizeof v);
            if (FAILED(copyIn(vt, dst, v))) {
                // Resets the failed slot to empty so that the destroy below does not release a
                // half-made variant.
                if (vt == VT_VARIANT) VariantInit(reinterpret_cast<VARIANT *>(dst));
                SafeArrayDestroy(c);
                return E_OUTOFMEMORY;
            }
        }
    } else {
        std::memcpy(c->pvData, a->pvData, n * a->cbElements);
    }
    *out = c;
    return S_OK;
}

}  // extern "C"
