// The holder and dispatch objects, their shared type information, and the
// Application object handed to clients.
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "internal.h"
#include "quillhost/screens.h"

extern "C" const IID IID_QLApp = {0x142FBCB2, 0x7F2E, 0x11CE, {0xB7, 0xDC, 0x02, 0x60, 0x8C, 0xDC, 0x24, 0xFA}};

namespace autoint {

namespace {

// Covers the live() set only, and is held just for a single lookup, insert, erase or count, not
// across a call to the host.
std::mutex gLiveLock;
// Our dispatches by the address of their IDispatch (which is their IUnknown).
std::unordered_set<const void *> &live() {
    // Never deleted, so an object released while the process exits still finds a valid set.
    static auto *s = new std::unordered_set<const void *>;
    return *s;
}

void forgetTypeInfo(AutoClass *c) {
    if (--c->typeInfoUsers == 0 && c->typeInfo) {
        // released with its last user: the next object gets a fresh one
        c->typeInfo->Release();
        c->typeInfo = nullptr;
    }
}

// A holder with its dispatch, no reference yet; null when either cannot be made.
AutoHolder *makeHolder(AutoClass *cls, IUnknown *outer) {
    if (!cls) return nullptr;
    if (!cls->typeInfo) {
        ITypeInfo *ti = nullptr;
        // The type information is built from the class's member table when its first object is
        // made, and is then shared by all its live objects.
        if (FAILED(CreateDispTypeInfo(&cls->idata, LOCALE_SYSTEM_DEFAULT, &ti))) return nullptr;
        cls->typeInfo = ti;
    }
    // Counted before the allocations, so each failure path below can undo it with forgetTypeInfo,
    // which also drops type information that was made just now.
    ++cls->typeInfoUsers;
    void *hm = allocate(sizeof(AutoHolder)), *dm = allocate(sizeof(AutoDispatch));
    if (!hm || !dm) {
        release(hm);
        release(dm);
        forgetTypeInfo(cls);
        return nullptr;
    }
    auto *h = new (hm) AutoHolder;
    auto *d = new (dm) AutoDispatch;
    // The insert can throw when memory runs out. The lock is released on the way to the handler,
    // which then undoes everything done so far.
    try {
        std::lock_guard<std::mutex> g(gLiveLock);
        live().insert(static_cast<const void *>(static_cast<IDispatch *>(d)));
    } catch (...) {
        d->~AutoDispatch();
        h->~AutoHolder();
        release(hm);
        release(dm);
        forgetTypeInfo(cls);
        return nullptr;
    }
    // The count starts at zero; newObject's AddRef or the QueryInterface in qlAuto_initAutomation
    // takes the first reference.
    h->refs = 0;
    h->outer = outer;
    h->dispatch = d;
    d->holder = h;
    d->outer = outer;
    d->ownRefs = 0;
    d->cls = cls;
    d->idata = &cls->idata;
    d->typeInfo = cls->typeInfo;
    d->hostHandle = 0;
    // The newest object replaces the former one. The pointer holds no reference, so freeObject has
    // to clear it.
    cls->cached = d;
    return h;
}

void freeObject(AutoHolder *h) {
    AutoDispatch *d = h->dispatch;
    AutoClass *c = d->cls;
    {
        // Taken out of the set before the memory goes, so asOurs cannot recognise an address that
        // has been freed.
        std::lock_guard<std::mutex> g(gLiveLock);
        live().erase(static_cast<const void *>(static_cast<IDispatch *>(d)));
    }
    forgetTypeInfo(c);
    if (c->cached == d) c->cached = nullptr;  // for every class, not only single-instance ones
    d->~AutoDispatch();
    h->~AutoHolder();
    release(d);
    release(h);
}

}  // namespace

AutoDispatch *newObject(AutoClass *cls) {
    AutoHolder *h = makeHolder(cls, nullptr);
    if (!h) return nullptr;
    h->dispatch->AddRef();
    return h->dispatch;
}

AutoDispatch *asOurs(IUnknown *p) {
    if (!p) return nullptr;
    std::lock_guard<std::mutex> g(gLiveLock);
    // by address only: `p` may be any client's interface
    if (!live().count(static_cast<const void *>(p))) return nullptr;
    // The cast is sound because the set holds only addresses of our own dispatches.
    return static_cast<AutoDispatch *>(static_cast<IDispatch *>(p));
}

int32_t liveObjects() {
    std::lock_guard<std::mutex> g(gLiveLock);
    return static_cast<int32_t>(live().size());
}

HRESULT AutoHolder::QueryInterface(REFIID iid, void **out) {
    if (!out) return E_POINTER;
    // The holder is the object's own IUnknown and counts for itself, which is what an aggregating
    // outer object needs to control its lifetime.
    if (iid == IID_IUnknown) {
        *out = static_cast<IUnknown *>(this);
        AddRef();
        return S_OK;
    }
    if (iid == IID_IDispatch || iid == IID_QLApp) {
        *out = static_cast<IDispatch *>(dispatch);
        // Counted through the dispatch, so that in an aggregate the reference goes to the outer
        // object.
        dispatch->AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG AutoHolder::AddRef() { return ++refs; }

ULONG AutoHolder::Release() {
    if (refs == 0) return 0;
    ULONG r = --refs;
    if (r) return r;
    refs = 1;  // held while the destroy call runs, so that it cannot free us twice
    // Phase 2 tells the host that the object is going. Its status is ignored, since the object is
    // freed in either case.
    if (dispatch->cls->hasTable) lifeCall(dispatch, 2);
    freeObject(this);
    return 0;
}

HRESULT AutoDispatch::QueryInterface(REFIID iid, void **out) {
    // In an aggregate the outer object answers, so that a client sees one identity whichever
    // interface it asks.
    return outer ? outer->QueryInterface(iid, out) : holder->QueryInterface(iid, out);
}

ULONG AutoDispatch::AddRef() {
    // A tally of references taken through this interface; the lifetime follows the count of the
    // outer object or the holder.
    ++ownRefs;
    return outer ? outer->AddRef() : holder->AddRef();
}

ULONG AutoDispatch::Release() {
    if (ownRefs) --ownRefs;
    return outer ? outer->Release() : holder->Release();
}

HRESULT AutoDispatch::GetTypeInfoCount(UINT *count) {
    if (!count) return E_INVALIDARG;
    *count = 1;
    return S_OK;
}

HRESULT AutoDispatch::GetTypeInfo(UINT, LCID, ITypeInfo **out) {
    if (!out) return E_INVALIDARG;
    *out = typeInfo;
    if (typeInfo) typeInfo->AddRef();
    return typeInfo ? S_OK : E_FAIL;
}

HRESULT AutoDispatch::GetIDsOfNames(REFIID iid, LPOLESTR *names, UINT count, LCID, DISPID *ids) {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return DispGetIDsOfNames(typeInfo, names, count, ids);
}

HRESULT AutoDispatch::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS *params, VARIANT *result,
                             EXCEPINFO *exception, UINT *argError) {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    // C++ exceptions must not cross a COM interface, so any that gets here is turned into an error
    // code.
    try {
        return call(this, id, flags, params, result, exception, argError);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace autoint

using namespace autoint;

static_assert(std::is_same_v<decltype(&qlAuto_initAutomation), QlAutoInitAutomationFn>);

extern "C" HRESULT qlAuto_initAutomation(IUnknown *outer, REFIID iid, void **out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // COM: an aggregating outer object may ask only for the inner unknown
    if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    AutoClass *app = application(true);
    AutoHolder *h = app ? makeHolder(app, outer) : nullptr;
    if (!h) return E_OUTOFMEMORY;
    HRESULT hr = h->QueryInterface(iid, out);
    // A failed query has taken no reference, so Release would return at once with its count of
    // zero. The object is freed directly, without a destroy call.
    if (FAILED(hr)) freeObject(h);
    return hr;
}
