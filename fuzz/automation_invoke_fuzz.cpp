// Bytes decoded into calls against the host library while a host thread
// serves: dispids or names, flags, any variants as arguments (by reference,
// odd array bounds, odd string lengths, named), and a probe member whose
// host function calls the accessors with hostile argument numbers and
// element indices.
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "automation/automation.h"
#include "ole/client.h"
#include "quillhost/script.h"

namespace {

// A cursor over the input, which it does not own. Reading past the end gives 0 and moves nothing,
// so the decoders below need no length checks and a short input simply ends in zeros.
struct Bytes {
    const uint8_t *p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t u8() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    // High byte first: 00 00 01 02 gives 258. If the input runs out midway the low bytes become
    // zero, so a lone 01 gives 16777216.
    int32_t i32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = v << 8 | u8();
        return static_cast<int32_t>(v);
    }
    // Sign-extends one byte, FF becoming -1, so argument numbers and array bounds range from -128
    // to 127.
    int32_t small() { return static_cast<int8_t>(u8()); }
};

// Points at the Bytes local to the current input, so the probe carries on from where argument
// decoding stopped. There is no lock: this relies on the caller waiting inside Invoke while the
// probe reads.
Bytes *gOps = nullptr;  // what the probe's host function reads

// Ties the callback to the member's description; both registrations in Host must use the same
// number.
constexpr int32_t kProbeTable = 50;

// Ignores its four declared arguments and works through the context and accessor table passed
// after them. It makes up to seven accessor calls, with argument numbers that may be negative or
// beyond the four declared, and returns 0 or 1.
intptr_t probe(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t ctx, intptr_t acc) {
    auto *c = reinterpret_cast<CallContext *>(ctx);
    auto *a = reinterpret_cast<const ArgumentAccessors *>(acc);
    Bytes &b = *gOps;
    for (int k = b.u8() % 8; k > 0; --k) {
        const int32_t n = b.small();
        switch (b.u8() % 12) {
        case 0: a->getInt(c, n); break;
        case 1: a->getDouble(c, n); break;
        case 2: a->getObject(c, n); break;
        case 3: a->setLong(c, n, 5); break;
        case 4: a->setString(nullptr, c, n, "text"); break;
        case 5: a->freeString(a->getString(c, n)); break;
        case 6: {
            ArgumentArray *r = a->getArray(c, n);
            if (!r) break;
            if (b.u8() & 1) a->resizeArray(r, b.u8() % 5, "Point");
            // Fetched after the optional resize, so the calls below see the array as the resize
            // left it.
            auto *arr = reinterpret_cast<SAFEARRAY *>(a->firstWord(r));
            if (arr) {
                int32_t lo, hi;
                a->arrayBounds(arr, b.small(), &lo, &hi);
                if (a->lockArray(arr)) a->unlockArray(arr);
                a->arrayDims(arr);
                a->elementSize(arr);
                // The remainder keeps its sign, so the index runs from -15 to 15; -17 becomes -1.
                a->elementHandle(arr, b.i32() % 16);
                a->setElementHandle(arr, b.small(), 1);
            }
            a->freeArray(r);
            break;
        }
        case 7: a->setDouble(c, n, 0.5); break;
        case 8: a->setShort(c, n, 7); break;
        case 9: a->application(c); break;
        case 10: a->setRuntimeError(nullptr, 0, n, 0); break;
        default: SysFreeString(a->makeBstr("made")); break;
        }
    }
    return b.u8() & 1;
}

struct Host {
    IDispatch *app = nullptr;
    std::thread server;
    Host() {
        // The probe's callback and description are both in place before the serving thread starts.
        kelScript_setProtoTableCallback(kProbeTable, probe);
        qhAutomation_registerLibrary(&automationExports());
        qhAutomation_setElementLimit(64);  // arrays of a million objects only cost time
        char name[] = "Probe";
        // The 4 counts the argument types that follow it, so adding or removing a type means
        // changing it too.
        oleDLM_protoAddFuncV(nullptr, kProbeTable, 0, name, 1, KEL_PROTO_INT4, nullptr, 0, 4, KEL_PROTO_INT4,
                             KEL_PROTO_DOUBLE | KEL_PROTO_BYREF, KEL_PROTO_STRING,
                             KEL_PROTO_OBJECT | KEL_PROTO_ARRAY | KEL_PROTO_BYREF, "Point");
        qhAutomation_application(&automationExports(), &app);
        server = std::thread([] { qhAutomation_serve(&automationExports(), 60000); });
        // Stopping comes before the join, which waits for the serve call to return. The handler
        // may call host() because it runs at exit; calling it from this constructor would re-enter
        // the static's own initialisation.
        std::atexit([] {
            qhAutomation_stop();
            host().server.join();
        });
    }
    static Host &host() {
        // Deliberately not deleted, so no destructor runs at exit on a thread that is still
        // joinable.
        static Host *h = new Host;
        return *h;
    }
};

const char *const kNames[] = {"Add", "Hypot", "Echo", "Join", "Sum", "Fill", "Swap", "Fail", "WaitForInput",
                              "Nop", "MakePoints", "SumX", "Version", "MaxViews", "Pi", "Title", "Design",
                              "Point", "X", "Y", "Id", "Tag", "Length", "Move", "Name", "Count", "Probe",
                              "ErrBadValue", "nothing"};

// Argument storage for one call; freed after it.
struct Storage {
    // Slot i serves args[i]; eight slots cover the at most five arguments of a call. By-reference
    // variants point into these arrays, so the storage must outlive Invoke.
    int32_t i4[8]{};
    double r8[8]{};
    BSTR text[8]{};
    VARIANT var[8];
    SAFEARRAY *arr[8]{};
    Storage() {
        for (VARIANT &v : var) VariantInit(&v);
    }
    // Frees what the slots hold after the call, including values written through a reference.
    // Unused slots are null or empty, which these functions accept.
    ~Storage() {
        for (BSTR s : text) SysFreeString(s);
        for (VARIANT &v : var) VariantClear(&v);
        for (SAFEARRAY *a : arr) SafeArrayDestroy(a);
    }
};

// Makes 0 to 11 arbitrary 16-bit units, so embedded zeros and lone surrogates occur.
BSTR oddString(Bytes &b) {
    UINT len = b.u8() % 12;
    BSTR s = SysAllocStringLen(nullptr, len);
    for (UINT i = 0; s && i < len; ++i) s[i] = static_cast<OLECHAR>(b.u8() << 8 | b.u8());
    return s;
}

// Builds one or two dimensions of 0 to 5 and 0 to 2 elements, with lower bounds that may be
// negative. The caller owns the result, which is null if creation fails; objs must not be empty,
// as its size is a divisor.
SAFEARRAY *oddArray(Bytes &b, const std::vector<IDispatch *> &objs) {
    static const VARTYPE kinds[] = {VT_R8, VT_I4, VT_BSTR, VT_DISPATCH, VT_VARIANT, VT_I2};
    VARTYPE et = kinds[b.u8() % 6];
    UINT dims = 1 + b.u8() % 2;
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(b.u8() % 6), b.small()}, {static_cast<ULONG>(b.u8() % 3), b.small()}};
    SAFEARRAY *a = SafeArrayCreate(et, dims, bounds);
    if (!a) return nullptr;
    size_t count = bounds[0].cElements * (dims == 2 ? bounds[1].cElements : 1);
    for (size_t i = 0; i < count; ++i) {
        char *e = static_cast<char *>(a->pvData) + i * a->cbElements;
        if (et == VT_BSTR) {
            BSTR s = oddString(b);
            std::memcpy(e, &s, sizeof s);
        } else if (et == VT_DISPATCH) {
            IDispatch *d = (b.u8() & 1) ? objs[b.u8() % objs.size()] : nullptr;
            // Destroying the array releases its objects, so each stored pointer needs a reference
            // of its own.
            if (d) d->AddRef();
            std::memcpy(e, &d, sizeof d);
        } else if (et == VT_VARIANT) {
            auto *v = reinterpret_cast<VARIANT *>(e);
            v->vt = VT_I4, v->lVal = b.i32();
        } else {
            for (UINT k = 0; k < a->cbElements; ++k) e[k] = static_cast<char>(b.u8());
        }
    }
    return a;
}

// Strings and arrays passed by value are recorded in s as well, and objects are borrowed from objs
// without AddRef. The caller must therefore not clear v, or they would be released twice.
void argument(Bytes &b, VARIANT &v, Storage &s, int slot, const std::vector<IDispatch *> &objs) {
    VariantInit(&v);
    switch (b.u8() % 12) {
    case 0: break;
    case 1: v.vt = VT_I2, v.iVal = static_cast<SHORT>(b.i32()); break;
    case 2: v.vt = VT_I4, v.lVal = b.i32(); break;
    case 3: v.vt = VT_R4, v.fltVal = static_cast<float>(b.small()) / 3; break;
    case 4: {
        int32_t x = b.i32();
        double d;
        std::memcpy(&d, &x, sizeof x);  // half of it: odd doubles too
        v.vt = VT_R8, v.dblVal = (b.u8() & 1) ? d : x / 7.0;
        break;
    }
    // 3 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0).
    case 5: v.vt = VT_BOOL, v.boolVal = (b.u8() & 1) ? VARIANT_TRUE : 3; break;
    case 6: v.vt = VT_BSTR, v.bstrVal = s.text[slot] = oddString(b); break;
    // DISP_E_PARAMNOTFOUND is how Automation marks an omitted optional argument.
    case 7: v.vt = VT_ERROR, v.scode = (b.u8() & 1) ? DISP_E_PARAMNOTFOUND : b.i32(); break;
    case 8: v.vt = VT_DISPATCH, v.pdispVal = (b.u8() & 3) ? objs[b.u8() % objs.size()] : nullptr; break;
    case 9: v.vt = VT_ARRAY | VT_R8, v.parray = s.arr[slot] = oddArray(b, objs);
        // Replaces the provisional VT_R8 with the real element type, so a string array is tagged
        // VT_ARRAY | VT_BSTR.
        if (v.parray) SafeArrayGetVartype(v.parray, &v.vt), v.vt |= VT_ARRAY;
        break;
    case 10:
        switch (b.u8() % 4) {
        case 0: v.vt = VT_BYREF | VT_I4, v.plVal = &s.i4[slot]; break;
        case 1: v.vt = VT_BYREF | VT_R8, v.pdblVal = &s.r8[slot]; break;
        case 2: v.vt = VT_BYREF | VT_BSTR, s.text[slot] = oddString(b), v.pbstrVal = &s.text[slot]; break;
        default:
            v.vt = VT_BYREF | VT_VARIANT, v.pvarVal = &s.var[slot];
            if (b.u8() & 1) s.var[slot].vt = VT_I4, s.var[slot].lVal = b.i32();
            break;
        }
        break;
    default: {
        // The slot may stay null, passing a reference to an array not yet allocated; the type tag
        // then claims doubles or objects.
        s.arr[slot] = (b.u8() & 1) ? oddArray(b, objs) : nullptr;
        VARTYPE et = VT_R8;
        if (s.arr[slot]) SafeArrayGetVartype(s.arr[slot], &et);
        else if (b.u8() & 1) et = VT_DISPATCH;
        v.vt = static_cast<VARTYPE>(VT_BYREF | VT_ARRAY | et), v.pparray = &s.arr[slot];
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Host &h = Host::host();
    if (!h.app) return 0;
    Bytes b{data, size};
    gOps = &b;
    // Entry 0 is borrowed from Host and keeps the list non-empty for the modulo picks; later
    // entries own a reference.
    std::vector<IDispatch *> objs{h.app};
    for (int calls = 0; calls < 32 && !b.empty(); ++calls) {
        IDispatch *on = objs[b.u8() % objs.size()];
        DISPID id;
        const uint8_t how = b.u8();
        if (how & 1) {
            // An unknown name skips the call but still uses up one of the 32 rounds.
            if (FAILED(qhOle_idOfName(on, kNames[b.u8() % (sizeof kNames / sizeof kNames[0])], &id))) continue;
        } else {
            // Either any 32-bit id or one from 640 to 767.
            id = (how & 2) ? b.i32() : 640 + b.u8() % 128;
        }
        // Keeps the method, get, put and put-by-reference bits in any mix, including none.
        WORD flags = static_cast<WORD>(b.u8() & 0xF);
        Storage s;
        const UINT count = b.u8() % 6;
        VARIANT args[8];
        for (UINT i = 0; i < count; ++i) argument(b, args[i], s, static_cast<int>(i), objs);
        DISPID named[8];
        // Between 0 and count, so there are no more named arguments than arguments. The ids may
        // repeat or be negative.
        UINT nNamed = count ? b.u8() % (count + 1) : 0;
        for (UINT i = 0; i < nNamed; ++i) named[i] = (b.u8() & 1) ? DISPID_PROPERTYPUT : b.small();
        DISPPARAMS p{count ? args : nullptr, nNamed ? named : nullptr, count, nNamed};
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO ex{};
        UINT argErr = 0;
        on->Invoke(id, IID_NULL, 0, flags, &p, &result, &ex, &argErr);
        qhOle_clearException(&ex);
        // The list takes over the result's reference, and VariantInit keeps the clear below from
        // releasing it. Once eight objects are held, further ones are released by that clear.
        if (result.vt == VT_DISPATCH && result.pdispVal && objs.size() < 8) {
            objs.push_back(result.pdispVal);
            VariantInit(&result);
        }
        VariantClear(&result);
        // arguments by value that the call made (none) and stored ones are freed with s
        for (UINT i = 0; i < count; ++i)
            if (args[i].vt & VT_BYREF) VariantInit(&args[i]);
    }
    // Starts at 1 because the application object belongs to Host and serves the next input too.
    for (size_t i = 1; i < objs.size(); ++i) objs[i]->Release();
    gOps = nullptr;
    return 0;
}
