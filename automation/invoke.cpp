// A call from the automation thread: the hand-off to the host's main thread,
// the checks against the member's description, the host callback, constants
// and object constants, exceptions, suspension and resumption.
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "quillhost/screens.h"
#include "quillhost/win32.h"

namespace autoint {

namespace {

// Sets done exactly once, however the call leaves after the grant.
class DoneGuard {
public:
    explicit DoneGuard(HANDLE done) : done_(done) {}
    ~DoneGuard() { now(); }
    void now() {
        // The flag keeps the destructor from setting the event again after checkedCall has already
        // let the host go for a suspended call.
        if (!set_) SetEvent(done_);
        set_ = true;
    }
    DoneGuard(const DoneGuard &) = delete;
    DoneGuard &operator=(const DoneGuard &) = delete;

private:
    HANDLE done_;
    bool set_ = false;
};

// Counts by scope, so every return path and an exception bring callDepth back down. lifeCall reads
// it to learn that the hand-off is already held and must not be asked for again.
struct Depth {
    Depth() { ++state().callDepth; }
    ~Depth() { --state().callDepth; }
};

HANDLE item(int32_t n) { return reinterpret_cast<HANDLE>(kelWin32_getInternalData(nullptr, 0, n, 0, 0)); }

// The thread state of the first call, fetched again while it is missing.
bool ready() {
    State &s = state();
    DWORD me = GetCurrentThreadId(), none = 0;
    // The exchange succeeds only while the stored id is 0, so the first calling thread is recorded
    // and later callers leave it as it is.
    s.thread.compare_exchange_strong(none, me);
    // Manual-reset and signalled from the start: the wait at the end of checkedCall passes
    // straight through unless oleDLM_suspendThread has reset the event.
    if (!s.resume.load()) s.resume.store(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    if (!s.request) s.request = item(KEL_WIN32_AUTOMATION_REQUEST);
    if (!s.done) s.done = item(KEL_WIN32_AUTOMATION_DONE);
    if (!s.grant) s.grant = item(KEL_WIN32_AUTOMATION_GRANT);
    return s.resume.load() && s.request && s.done && s.grant;
}

// This is how COM marks an optional argument that the client left out.
bool omitted(const VARIANT &v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// Whether an argument fits its declared type, by the conversion the
// accessors will use.
bool fits(const VARIANT &arg, VARTYPE declared) {
    // A by-reference parameter needs a place to write back to, so a plain value is refused even
    // when its type would convert.
    if ((declared & VT_BYREF) && !(arg.vt & VT_BYREF)) return false;
    const VARIANT *val = &arg;
    VARTYPE av = static_cast<VARTYPE>(arg.vt & ~VT_BYREF);
    // A script variable passed by reference: the type that counts is that of the variant inside,
    // and a second level of reference is refused.
    if (arg.vt == (VT_BYREF | VT_VARIANT)) {
        if (!arg.pvarVal) return false;
        val = arg.pvarVal;
        av = val->vt;
        if (av & VT_BYREF) return false;
    } else if ((arg.vt & VT_BYREF) && !arg.byref) {
        return false;
    }
    if (declared & VT_ARRAY) {
        // a by-reference variable that is still empty receives a new array
        if (av == VT_EMPTY && (declared & VT_BYREF) && val != &arg) return true;
        // Arrays are not converted, so the element types must match exactly: an array of VT_I2
        // does not fit a declared array of VT_I4.
        return (av & VT_ARRAY) && (av & VT_TYPEMASK) == (declared & VT_TYPEMASK);
    }
    if (av & VT_ARRAY) return false;
    const VARTYPE base = declared & VT_TYPEMASK;
    // A declared base of VT_EMPTY takes any type that is not an array, since arrays were turned
    // away just above.
    if (base == VT_EMPTY || av == base) return true;
    // Objects match only by identical type. They must not reach VariantChangeType, which would
    // read an object's default property to get a value.
    if (base == VT_DISPATCH || av == VT_DISPATCH || av == VT_UNKNOWN) return false;
    VARIANT tmp;
    VariantInit(&tmp);
    // A trial conversion whose result is thrown away: the string "12" fits VT_I4, while "abc"
    // fails here and becomes a type mismatch.
    HRESULT hr = VariantChangeType(&tmp, val, 0, base);
    VariantClear(&tmp);
    return SUCCEEDED(hr);
}

BSTR wide(const char *text) {
    // With a length of -1 the count includes the terminating null. "Line Object" gives 12, so 11
    // characters are asked for and SysAllocStringLen adds the room for the null that the second
    // conversion writes.
    int32_t n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    BSTR s = SysAllocStringLen(nullptr, static_cast<UINT>(n - 1));
    if (s) MultiByteToWideChar(CP_ACP, 0, text, -1, s, n);
    return s;
}

void fillException(EXCEPINFO *ex, AutoClass *cls) {
    State &s = state();
    // The code is taken and cleared before the null check, so a client that passes no EXCEPINFO
    // does not leave it behind for the next failure.
    const int32_t code = s.errorCode;
    s.errorCode = 0;  // consumed: a later failure without a code says E_FAIL
    if (!ex) return;
    std::memset(ex, 0, sizeof *ex);
    ex->scode = code ? code : E_FAIL;
    char src[64];
    // A class name of at most 32 characters plus " Object" makes 39, which fits the buffer without
    // being cut.
    std::snprintf(src, sizeof src, "%s Object", cls->name);
    ex->bstrSource = wide(src);
    // The description is the name of the first integer constant of the Application class whose
    // value equals the code. Without a match it stays null.
    if (AutoClass *app = application(false)) {
        for (UINT i = 0; i < app->idata.cMembers; ++i) {
            const MemberEntry &e = app->members[i];
            const METHODDATA &md = app->idata.pmethdata[i];
            VARTYPE vt = md.vtReturn;
            if (e.flags != kConstant || (vt != VT_I2 && vt != VT_I4)) continue;
            // A VT_I2 constant is sign-extended from its low 16 bits, so a stored word of 0xFFFF
            // compares equal to the code -1.
            int32_t v = vt == VT_I2 ? static_cast<int16_t>(e.value.word) : static_cast<int32_t>(e.value.word);
            if (v == code) {
                ex->bstrDescription = SysAllocString(md.szName);
                break;
            }
        }
    }
}

// Hands `obj` (one reference) to the result, or drops it without one.
void giveResult(VARIANT *result, AutoDispatch *obj) {
    if (!result) {
        obj->Release();
        return;
    }
    VariantClear(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = obj;
}

HRESULT constant(AutoClass *cls, const MemberEntry &e, const METHODDATA &md, bool put, VARIANT *result,
                 EXCEPINFO *ex) {
    // For an object constant the member's name is also the name of the class to hand out. The
    // shared table gives the live instance of a single-instance class where there is one; the
    // other table makes a new object on each access.
    if (e.table == kConstTableShared || e.table == kConstTableNew) {
        AutoClass *target = findClassByWide(md.szName);
        if (!target) return DISP_E_MEMBERNOTFOUND;
        // The cached pointer holds no reference of its own, so the client's is added here. This
        // path runs no create call.
        if (e.table == kConstTableShared) {
            AutoDispatch *obj = target->single ? target->cached : nullptr;
            if (obj)
                obj->AddRef();
            else
                obj = newObject(target);  // cached as the class's instance by its making
            if (!obj) return E_OUTOFMEMORY;
            giveResult(result, obj);
            return S_OK;
        }
        AutoDispatch *obj = newObject(target);
        if (!obj) return E_OUTOFMEMORY;
        // Phase 0 lets the host set up the object, and a non-zero status refuses it. The exception
        // is filled before the release, because that release runs the destroy call, which could
        // set another error code.
        if (target->hasTable && lifeCall(obj, 0) != 0) {
            fillException(ex, target);
            obj->Release();
            return DISP_E_EXCEPTION;
        }
        giveResult(result, obj);
        return S_OK;
    }
    (void)cls;
    // Writing to a plain constant succeeds and changes nothing, as does reading one without a
    // place for the result.
    if (put || !result) return S_OK;
    VariantClear(result);
    switch (md.vtReturn) {
    case VT_I2: result->vt = VT_I2, result->iVal = static_cast<int16_t>(e.value.word); break;
    case VT_I4: result->vt = VT_I4, result->lVal = static_cast<int32_t>(e.value.word); break;
    case VT_R8: result->vt = VT_R8, result->dblVal = e.value.real; break;
    case VT_BSTR: result->vt = VT_BSTR, result->bstrVal = nullptr; break;  // its text is not carried
    case VT_ERROR: result->vt = VT_ERROR, result->scode = static_cast<SCODE>(e.value.word); break;
    default: break;
    }
    return S_OK;
}

// Runs between the grant and the setting of done. It finds the member, settles which half of a
// property is meant and checks the arguments; only then does it answer a constant, make a
// collection's object or call the host, so a rejected call has no side effects.
HRESULT checkedCall(AutoDispatch *self, DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result,
                    EXCEPINFO *ex, UINT *argError, DoneGuard &done) {
    State &s = state();
    static DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    if (params->cNamedArgs > params->cArgs || (params->cArgs && !params->rgvarg) ||
        (params->cNamedArgs && !params->rgdispidNamedArgs))
        return E_INVALIDARG;
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (params->cNamedArgs && !put) return DISP_E_NONAMEDARGS;

    AutoClass *cls = self->cls;
    const UINT members = cls->idata.cMembers;
    UINT k = 0;
    while (k < members && cls->idata.pmethdata[k].dispid != id) ++k;
    if (k == members) return S_OK;  // unknown dispids succeed doing nothing

    // A shallow copy: the property branch can drop the named argument without changing the
    // caller's structure, while the argument array itself stays shared.
    DISPPARAMS local = *params;
    const MemberEntry *e = &cls->members[k];
    // kCollection contains the kProperty and kNoSetter bits (0x8005), so it has to be excluded by
    // its full value or it would be taken for a read-only property.
    if ((e->flags & kProperty) && e->flags != kCollection) {
        if (put) {
            if (e->flags & kNoSetter) return DISP_E_MEMBERNOTFOUND;
            if (params->cNamedArgs != 1) return DISP_E_PARAMNOTOPTIONAL;
            local.cNamedArgs = 0;  // the named value is taken as positional
            local.rgdispidNamedArgs = nullptr;
        } else {
            if (e->flags & kNoGetter) return DISP_E_MEMBERNOTFOUND;
            // A property with both halves has two adjacent entries with one dispid, setter first.
            // The search stops at the setter, so a read moves on to the next entry and checks that
            // it has the same dispid.
            if (!(e->flags & kNoSetter)) {
                if (k + 1 >= members || cls->idata.pmethdata[k + 1].dispid != id) return DISP_E_MEMBERNOTFOUND;
                ++k;
                e = &cls->members[k];
            }
        }
    }
    const METHODDATA *md = &cls->idata.pmethdata[k];

    // omitted optional arguments at the end do not count
    const UINT total = local.cArgs;
    // COM stores arguments last to first, so rgvarg[total - count] is the last one still counted.
    // With three arguments, one required and the last two omitted, the loop looks at rgvarg[0] and
    // rgvarg[1] and ends with a count of 1.
    UINT count = total;
    while (count > e->required && omitted(local.rgvarg[total - count])) --count;
    for (UINT p = 0; p < count && p < e->required; ++p)
        if (omitted(local.rgvarg[total - 1 - p])) return DISP_E_PARAMNOTOPTIONAL;
    if (count < e->required) return DISP_E_PARAMNOTOPTIONAL;
    // Compared after the trimming, so surplus arguments at the end do no harm if they are marked
    // as omitted.
    if (count > md->cArgs) return DISP_E_BADPARAMCOUNT;
    for (UINT p = 0; p < count; ++p) {
        const VARIANT &arg = local.rgvarg[total - 1 - p];
        if (p >= e->required && omitted(arg)) continue;
        if (!fits(arg, md->ppdata[p].vt)) {
            // The position is reported as an index into the reversed array: of three arguments, a
            // bad first one gives 2.
            if (argError) *argError = total - 1 - p;
            return DISP_E_TYPEMISMATCH;
        }
    }

    if (e->flags == kConstant) return constant(cls, *e, *md, put, result, ex);

    AutoDispatch *object = self;
    AutoDispatch *made = nullptr;  // a collection's new object while there is no result to hold it
    if (e->flags == kCollection) {
        AutoClass *target = findClassByWide(md->szName);
        if (!target) return DISP_E_MEMBERNOTFOUND;
        AutoDispatch *obj = newObject(target);
        if (!obj) return E_OUTOFMEMORY;
        // The result takes the new object's only reference. Without a result, made keeps it alive
        // until the callback has returned, and each early return below must release it.
        if (result)
            giveResult(result, obj);
        else
            made = obj;
        object = obj;
    }
    // These tables have no host callback. A collection's new object is already in the result, so
    // there is nothing left to do.
    if (e->table >= kFirstModuleTable) {
        if (made) made->Release();
        return S_OK;
    }

    KelFunction callback = nullptr;
    if (kelScript_getProtoTableCallback(&callback, e->table) != 0 || !callback) {
        if (made) made->Release();
        if (e->flags == kCollection && result) VariantClear(result);
        return DISP_E_MEMBERNOTFOUND;
    }
    UINT scratch = 0;
    CallFrame frame{{&local, result, argError ? argError : &scratch, cls, object}, md};
    // The position of the last argument: with firstArg 2 and three arguments it is 4, and with
    // none it is 1, one below the first.
    const int32_t last = cls->firstArg + static_cast<int32_t>(count) - 1;
    // Cleared before the callback, so that a set flag afterwards means a suspension asked for
    // since this point.
    s.suspended.store(0);
    const auto status = static_cast<int32_t>(dlmSystem_callKelFunction(
        currKelDescP, callback, static_cast<intptr_t>(s.thread.load()), e->table, e->index, last,
        reinterpret_cast<intptr_t>(&frame.context), reinterpret_cast<intptr_t>(&accessors())));
    HRESULT hr = S_OK;
    if (status != 0) {
        fillException(ex, cls);
        // The result holds the collection's new object; clearing it drops that reference, so a
        // failed call returns no object.
        if (e->flags == kCollection && result) VariantClear(result);
        hr = DISP_E_EXCEPTION;
    }
    if (made) made->Release();
    if (s.suspended.load()) done.now();  // the host goes on while this thread waits
    // Passes at once in an ordinary call. After a suspension it holds the client's call open until
    // oleDLM_resumeThread sets the event.
    WaitForSingleObject(s.resume.load(), INFINITE);
    return hr;
}

}  // namespace

HRESULT call(AutoDispatch *self, DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result, EXCEPINFO *ex,
             UINT *argError) {
    State &s = state();
    if (!ready()) return E_FAIL;  // without the host's events nothing holds the host
    SetEvent(s.request);
    if (WaitForSingleObject(s.grant, INFINITE) != WAIT_OBJECT_0) return E_FAIL;
    ResetEvent(s.request);
    // Made only after the grant, so a failed wait does not set done. Depth is declared later and
    // therefore destroyed first: callDepth has dropped before the host is let go.
    DoneGuard done(s.done);
    Depth depth;
    kelWindow_cursorTurnOff();
    return checkedCall(self, id, flags, params, result, ex, argError, done);
}

int32_t lifeCall(AutoDispatch *object, int32_t phase) {
    State &s = state();
    AutoClass *cls = object->cls;
    KelFunction callback = nullptr;
    // A class whose table has no callback counts as a success, so its objects can still be made
    // and destroyed.
    if (kelScript_getProtoTableCallback(&callback, cls->table) != 0 || !callback) return 0;
    CallFrame frame{{nullptr, nullptr, nullptr, cls, object}, nullptr};
    auto run = [&] {
        return static_cast<int32_t>(dlmSystem_callKelFunction(
            currKelDescP, callback, static_cast<intptr_t>(s.thread.load()), cls->table, cls->value, phase,
            reinterpret_cast<intptr_t>(&frame.context), reinterpret_cast<intptr_t>(&accessors())));
    };
    // On the automation thread outside a call the host's main thread runs
    // freely, so the call takes the hand-off; inside a call, or on the host's
    // own thread, it is already safe.
    const DWORD me = GetCurrentThreadId();
    // The events are tested because ready() fetches them only on a client's call; before that the
    // host is called directly.
    if (me != s.thread.load() || s.callDepth.load() > 0 || !s.request || !s.grant || !s.done) return run();
    SetEvent(s.request);
    if (WaitForSingleObject(s.grant, INFINITE) != WAIT_OBJECT_0) return kFailure;
    ResetEvent(s.request);
    DoneGuard done(s.done);
    Depth depth;
    return run();
}

}  // namespace autoint

using namespace autoint;

extern "C" {

// Does not stop the thread on the spot. The reset event blocks it at the end of checkedCall, and
// the flag makes it set done before it waits there.
int32_t oleDLM_suspendThread(void) {
    State &s = state();
    if (HANDLE r = s.resume.load()) ResetEvent(r);
    s.suspended.store(1);
    return static_cast<int32_t>(kelWin32_getInternalData(nullptr, 0, KEL_WIN32_AUTOMATION_SUSPEND, 0, 0));
}

int32_t oleDLM_resumeThread(void) {
    State &s = state();
    // The event stays signalled, so later calls pass too. The suspended flag is left for the next
    // call to clear.
    if (HANDLE r = s.resume.load()) SetEvent(r);
    return 0;
}

int32_t oleDLM_isAutomationThread(DWORD id) {
    DWORD t = state().thread.load();
    // The stored id is 0 until the first call, so an id of 0 must be refused or it would match.
    return id != 0 && id == t;
}

}  // extern "C"
