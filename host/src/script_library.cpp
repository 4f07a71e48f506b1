// The host's macro library as automation clients see it: an Application
// table, a single-instance Design and Point objects kept in a host table
// (handles are indices + 1), covering every kind of member.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quillhost/script.h"
#include "script_internal.h"

namespace {

// Serves the members that scripts call on an application table, a Design object and Point objects.
// qhAutomation_registerLibrary declares the members and binds libraryCallback, which passes a call
// by table number to application, pointMember or designMember; these read arguments and store
// results through the accessors, with the result in slot 0. Member numbers in the registration
// must match the switch cases. Points live in gPoints, which the handlers share, and a script
// holds a point as a handle whose slot counts its users in refs. Handlers return 0 on success and
// 1 on failure.
enum Table : int32_t { kApplication = 10, kPoint = 11, kDesign = 12 };
// kPointValue lies outside Point's member numbers 1 to 8, but kDesignValue equals the number of
// Name, so designMember needs a second test to tell them apart.
enum { kPointValue = 100, kDesignValue = 1 };
enum { kErrOverflow = 6, kErrBadIndex = 9, kErrBadValue = 17 };
// The largest array Fill and MakePoints make (a runtime error beyond).
constexpr int32_t kMaxElements = 1000000;
int32_t gElementLimit = kMaxElements;

// A slot with refs 0 is free for newPoint to take over. Single slots are not erased, because a
// handle is a position in the vector and later handles would shift.
struct PointSlot {
    double x = 0, y = 0;
    std::string tag;
    int32_t refs = 0;  // objects that show this point
};
// Growth can move the slots, so a PointSlot pointer must not be kept across a call to newPoint.
std::vector<PointSlot> gPoints;
// Kept by address for WaitForInput, so the table must outlive the scripts' calls.
const QhAutomationExports *gExports = nullptr;

// Takes the first free slot before growing the vector, and counts one reference for the caller.
// With slots 0 and 2 in use and slot 1 free, the new handle is 2.
int32_t newPoint(double x, double y) {
    for (size_t i = 0; i < gPoints.size(); ++i)
        if (gPoints[i].refs == 0) {
            // Replacing the whole slot also clears the tag of the point that was there before.
            gPoints[i] = PointSlot{x, y, {}, 1};
            return static_cast<int32_t>(i + 1);
        }
    gPoints.push_back(PointSlot{x, y, {}, 1});
    return static_cast<int32_t>(gPoints.size());
}
PointSlot *point(int32_t h) {
    if (h < 1 || static_cast<size_t>(h) > gPoints.size() || gPoints[h - 1].refs == 0) return nullptr;
    return &gPoints[h - 1];
}
// At 0 the slot becomes free. Handles that point() refuses are ignored, so a count can't fall
// below 0.
void dropPoint(int32_t h) {
    if (PointSlot *p = point(h)) --p->refs;
}

// Returns 1 so that a member can raise its error and end in one statement.
int32_t fail(const ArgumentAccessors *a, int32_t code) {
    a->setRuntimeError(nullptr, 0, code, 0);
    return 1;
}

// A string argument as a std::string (empty when it fails).
std::string text(CallContext *c, const ArgumentAccessors *a, int32_t n) {
    char *s = a->getString(c, n);
    std::string r = s ? s : "";
    // r holds its own copy by now, so the accessor's string can be given back.
    a->freeString(s);
    return r;
}

// last is the highest argument number passed, which tells Join whether its optional argument is
// there. The setters report failure as a negative value, and the < 0 tests turn that into the
// handler's 1.
int32_t application(int32_t index, int32_t last, CallContext *c, const ArgumentAccessors *a) {
    switch (index) {
    case 1: {  // Add(Integer*4, Integer*4)
        // Adding in 64 bits lets the range test see the true sum: 2147483647 + 1 gives 2147483648
        // and raises error 6 instead of wrapping.
        int64_t s = int64_t{a->getInt(c, 1)} + a->getInt(c, 2);
        if (s < INT32_MIN || s > INT32_MAX) return fail(a, kErrOverflow);
        return a->setLong(c, 0, static_cast<int32_t>(s)) < 0;
    }
    case 2: return a->setDouble(c, 0, std::hypot(a->getDouble(c, 1), a->getDouble(c, 2))) < 0;
    case 3: {  // Echo(String)
        std::string s = text(c, a, 1);
        // The text is an argument, not the format, so percent signs in it print as they are.
        kelOutput_printf(0, "%s", s.c_str());
        return 0;
    }
    case 4: {  // Join(String, optional String)
        std::string s = text(c, a, 1);
        if (last >= 2) {
            s.push_back(' ');
            s += text(c, a, 2);
        }
        return a->setString(nullptr, c, 0, s.c_str()) < 0;
    }
    case 5: {  // Sum(Double Array)
        ArgumentArray *r = a->getArray(c, 1);
        if (!r) return fail(a, kErrBadValue);
        SAFEARRAY *arr = reinterpret_cast<SAFEARRAY *>(a->firstWord(r));
        int32_t lo = 0, hi = 0;
        double sum = 0;
        // An array with more dimensions or another element size is not read, and its sum is 0.
        if (a->arrayDims(arr) == 1 && a->elementSize(arr) == sizeof(double)) {
            a->arrayBounds(arr, 0, &lo, &hi);
            const double *d = static_cast<const double *>(a->lockArray(arr));
            // The data is indexed from 0 whatever the lower bound: bounds 5 to 7 read d[0] to
            // d[2]. Counting in 64 bits keeps hi - lo from overflowing.
            for (int64_t i = 0; d && i <= int64_t{hi} - lo; ++i) sum += d[i];
            a->unlockArray(arr);
        }
        a->freeArray(r);
        return a->setDouble(c, 0, sum) < 0;
    }
    case 6: {  // Fill(Double Array by reference, count): 1, 2, ... count
        ArgumentArray *r = a->getArray(c, 1);
        if (!r) return fail(a, kErrBadValue);
        int32_t n = a->getInt(c, 2);
        // The count is tested before the resize, so a refused count leaves the array at its old
        // size.
        if (n < 0 || n > gElementLimit || a->resizeArray(r, n, nullptr) != 0) {
            a->freeArray(r);
            return fail(a, kErrBadValue);
        }
        SAFEARRAY *arr = reinterpret_cast<SAFEARRAY *>(a->firstWord(r));
        if (double *d = static_cast<double *>(a->lockArray(arr))) {
            for (int32_t i = 0; i < n; ++i) d[i] = i + 1;
            a->unlockArray(arr);
        }
        a->freeArray(r);
        return 0;
    }
    case 7: {  // Swap(Integer*4 by reference, Integer*4 by reference)
        // Both values are read before either is written, so 3 and 7 become 7 and 3. The single |
        // runs both writes even if one fails.
        int32_t x = a->getInt(c, 1), y = a->getInt(c, 2);
        return (a->setLong(c, 1, y) < 0) | (a->setLong(c, 2, x) < 0);
    }
    case 8: return fail(a, a->getInt(c, 1));  // Fail(code)
    case 9:                                   // WaitForInput(): 1 once resumed
        // The result is stored before the thread suspends, so it is already in place when the call
        // resumes.
        a->setLong(c, 0, 1);
        if (gExports && gExports->suspendThread) gExports->suspendThread();
        return 0;
    case 10: return 0;  // Nop()
    case 11: {          // MakePoints(Point Array by reference, count)
        ArgumentArray *r = a->getArray(c, 1);
        if (!r) return fail(a, kErrBadValue);
        int32_t n = a->getInt(c, 2);
        if (n < 0 || n > gElementLimit || a->resizeArray(r, n, "Point") != 0) {
            a->freeArray(r);
            return fail(a, kErrBadValue);
        }
        SAFEARRAY *arr = reinterpret_cast<SAFEARRAY *>(a->firstWord(r));
        int32_t lo = 0, hi = 0;
        a->arrayBounds(arr, 0, &lo, &hi);
        // A point's x is its array index: bounds 0 to 2 give 0, 1 and 2, which SumX adds up to 3.
        // The reference counted by newPoint belongs to the array element.
        for (int64_t i = lo; i <= hi; ++i)
            if (a->setElementHandle(arr, static_cast<int32_t>(i), newPoint(static_cast<double>(i), 0)) < 0)
                dropPoint(static_cast<int32_t>(gPoints.size()));
        a->freeArray(r);
        return 0;
    }
    case 12: {  // SumX(Point Array)
        ArgumentArray *r = a->getArray(c, 1);
        if (!r) return fail(a, kErrBadValue);
        SAFEARRAY *arr = reinterpret_cast<SAFEARRAY *>(a->firstWord(r));
        int32_t lo = 0, hi = 0;
        a->arrayBounds(arr, 0, &lo, &hi);
        double sum = 0;
        for (int64_t i = lo; i <= hi; ++i)
            if (PointSlot *p = point(a->elementHandle(arr, static_cast<int32_t>(i)))) sum += p->x;
        a->freeArray(r);
        return a->setDouble(c, 0, sum) < 0;
    }
    case 13: return a->setString(nullptr, c, 0, "quillhost 1.0") < 0;  // Version
    default: return fail(a, kErrBadValue);
    }
}

// Create and destroy calls are handled before the object lookup, since their object is in slot 0.
// For the members the object is argument 1, so the script's own arguments start at 2.
int32_t pointMember(int32_t index, int32_t last, CallContext *c, const ArgumentAccessors *a) {
    if (index == kPointValue) {  // create (phase 0) and destroy (phase 2) calls
        if (last == 0) return a->setHandle(c, 0, newPoint(0, 0)) < 0;
        dropPoint(a->getObject(c, 0));
        return 0;
    }
    PointSlot *p = point(a->getObject(c, 1));
    if (!p) return fail(a, kErrBadValue);
    switch (index) {
    case 1: p->x = a->getDouble(c, 2); return 0;
    case 2: return a->setDouble(c, 0, p->x) < 0;
    case 3: p->y = a->getDouble(c, 2); return 0;
    case 4: return a->setDouble(c, 0, p->y) < 0;
    case 5: return a->setLong(c, 0, a->getObject(c, 1)) < 0;  // Id
    case 6: p->tag = text(c, a, 2); return 0;                 // Tag (write-only)
    case 7: return a->setDouble(c, 0, std::hypot(p->x, p->y)) < 0;  // Length()
    case 8:                                                         // Move(dx, dy)
        p->x += a->getDouble(c, 2);
        p->y += a->getDouble(c, 3);
        return 0;
    default: return fail(a, kErrBadValue);
    }
}

int32_t designMember(int32_t index, int32_t last, CallContext *c, const ArgumentAccessors *a) {
    // Index 1 also means Name; a call without parameters is the create or destroy call, so this
    // test has to come before the switch.
    if (index == kDesignValue && !c->params) return 0;  // create / destroy: nothing to keep
    (void)last;
    switch (index) {
    case 1: return a->setString(nullptr, c, 0, "untitled") < 0;  // Name
    case 2: return a->setLong(c, 0, qhscript::livePoints()) < 0;  // Count
    case 3: {  // Point(i): the i-th live point (from 1) shown by the new object
        int32_t i = a->getInt(c, 2);
        // Free slots are skipped in the numbering: with slots 0 and 2 live, i = 2 gives handle 3.
        // An i of 0 or above the live count ends in error 9.
        for (size_t k = 0; k < gPoints.size(); ++k)
            if (gPoints[k].refs > 0 && --i == 0) {
                // The new object shares the slot, so the slot stays in use until both objects are
                // destroyed.
                ++gPoints[k].refs;
                return a->setHandle(c, 0, static_cast<int32_t>(k + 1)) < 0;
            }
        return fail(a, kErrBadIndex);
    }
    default: return fail(a, kErrBadValue);
    }
}

intptr_t libraryCallback(intptr_t, intptr_t table, intptr_t index, intptr_t last, intptr_t context,
                         intptr_t accessors) {
    auto *c = reinterpret_cast<CallContext *>(context);
    auto *a = reinterpret_cast<const ArgumentAccessors *>(accessors);
    if (!c || !a) return 1;
    const auto i = static_cast<int32_t>(index), l = static_cast<int32_t>(last);
    switch (table) {
    case kApplication: return application(i, l, c, a);
    case kPoint: return pointMember(i, l, c, a);
    case kDesign: return designMember(i, l, c, a);
    default: return 1;
    }
}

// Registration takes writable names (the module strips "Obj" in place).
struct Name {
    char s[64];
    // Names are cut at 63 characters plus the terminator. A temporary Name lives until the end of
    // the full expression, which covers the registration call that receives its buffer.
    explicit Name(const char *t) { std::snprintf(s, sizeof s, "%s", t); }
};

}  // namespace

namespace qhscript {

// Drops the points whatever their reference counts, so handles from the earlier run stop resolving
// until new points fill those positions. gExports stays set.
void resetLibrary() {
    gPoints.clear();
    gElementLimit = kMaxElements;
}

int32_t livePoints() {
    int32_t n = 0;
    for (const PointSlot &p : gPoints) n += p.refs > 0;
    return n;
}

}  // namespace qhscript

// Clamps to the range 0 to kMaxElements: -5 becomes 0 and 2000000 becomes 1000000.
extern "C" void qhAutomation_setElementLimit(int32_t n) { gElementLimit = n < 0 ? 0 : n > kMaxElements ? kMaxElements : n; }

extern "C" int32_t qhAutomation_registerLibrary(const QhAutomationExports *x) {
    if (!x) return -1;
    gExports = x;
    for (int32_t t : {kApplication, kPoint, kDesign}) kelScript_setProtoTableCallback(t, libraryCallback);
    const int32_t I4 = KEL_PROTO_INT4, R8 = KEL_PROTO_DOUBLE, S = KEL_PROTO_STRING, O = KEL_PROTO_OBJECT,
                  ARR = KEL_PROTO_ARRAY, REF = KEL_PROTO_BYREF, NONE = KEL_PROTO_NO_ACCESSOR;
    const int16_t maxViews = 8;
    const int32_t maxViewsWord = maxViews, errOverflow = kErrOverflow, errBadIndex = kErrBadIndex,
                  errBadValue = kErrBadValue, designValue = 1, pointValue = 0;
    const double pi = 3.14159265358979;
    const char *title = "quillhost";
    int32_t r = 0;
    // Keeps the first non-zero status as the return value; the later steps still run.
    auto step = [&](int32_t s) {
        if (s != 0 && r == 0) r = s;
    };
    step(x->protoBeginTable(nullptr, kApplication));
    // The two counts before the argument types are the smallest and largest number of arguments,
    // so Join's 1, 2 makes its second string optional.
    step(x->protoAddFuncV(nullptr, kApplication, 0, Name("Add").s, 1, I4, nullptr, 2, 2, I4, I4));
    step(x->protoAddFuncV(nullptr, kApplication, 0, Name("Hypot").s, 2, R8, nullptr, 2, 2, R8, R8));
    step(x->protoAddCmdV(nullptr, kApplication, 0, Name("Echo").s, 3, 1, 1, S));
    step(x->protoAddFuncV(nullptr, kApplication, 0, Name("Join").s, 4, S, nullptr, 1, 2, S, S));
    step(x->protoAddFuncV(nullptr, kApplication, 0, Name("Sum").s, 5, R8, nullptr, 1, 1, R8 | ARR));
    step(x->protoAddCmdV(nullptr, kApplication, 0, Name("Fill").s, 6, 2, 2, R8 | ARR | REF, I4));
    step(x->protoAddCmdV(nullptr, kApplication, 0, Name("Swap").s, 7, 2, 2, I4 | REF, I4 | REF));
    step(x->protoAddCmdV(nullptr, kApplication, 0, Name("Fail").s, 8, 1, 1, I4));
    step(x->protoAddFuncV(nullptr, kApplication, 0, Name("WaitForInput").s, 9, I4, nullptr, 0, 0));
    step(x->protoAddCmdV(nullptr, kApplication, 0, Name("Nop").s, 10, 0, 0));
    step(x->protoAddCmdV(nullptr, kApplication, 0, Name("MakePoints").s, 11, 2, 2, O | ARR | REF, "Point", I4));
    step(x->protoAddFuncV(nullptr, kApplication, 0, Name("SumX").s, 12, R8, nullptr, 1, 1, O | ARR, "Point"));
    step(x->protoAddObjProp(nullptr, kApplication, Name("Version").s, NONE, 13, S, nullptr));
    step(x->protoAddConstV(nullptr, 0, Name("MaxViews").s, KEL_PROTO_INT2, nullptr, &maxViewsWord));
    step(x->protoAddConstV(nullptr, 0, Name("ErrOverflow").s, I4, nullptr, &errOverflow));
    step(x->protoAddConstV(nullptr, 0, Name("ErrBadIndex").s, I4, nullptr, &errBadIndex));
    step(x->protoAddConstV(nullptr, 0, Name("ErrBadValue").s, I4, nullptr, &errBadValue));
    step(x->protoAddConstV(nullptr, 0, Name("Pi").s, R8, nullptr, &pi));
    step(x->protoAddConstV(nullptr, 0, Name("Title").s, S, nullptr, &title));
    step(x->protoAddConstV(nullptr, 0, Name("Design").s, O, "Design", &designValue));
    step(x->protoAddConstV(nullptr, 0, Name("Point").s, O, "Point", &pointValue));

    step(x->protoAddObj(nullptr, kDesign, Name(".DesignObj").s, kDesignValue));
    step(x->protoAddObjProp(nullptr, kDesign, Name("Name").s, NONE, 1, S, nullptr));
    step(x->protoAddObjProp(nullptr, kDesign, Name("Count").s, NONE, 2, I4, nullptr));
    step(x->protoAddObjCollectionV(nullptr, kDesign, 3, O, Name("Point").s, 1, 1, I4));

    step(x->protoAddObj(nullptr, kPoint, Name("PointObj").s, kPointValue));
    // The write number comes before the read number, as in cases 1 and 2 of pointMember. NONE
    // marks the side that a property lacks, as with Id and Tag.
    step(x->protoAddObjProp(nullptr, kPoint, Name("X").s, 1, 2, R8, nullptr));
    step(x->protoAddObjProp(nullptr, kPoint, Name("Y").s, 3, 4, R8, nullptr));
    step(x->protoAddObjProp(nullptr, kPoint, Name("Id").s, NONE, 5, I4, nullptr));
    step(x->protoAddObjProp(nullptr, kPoint, Name("Tag").s, 6, NONE, S, nullptr));
    step(x->protoAddObjFuncV(nullptr, kPoint, 0, Name("Length").s, 7, R8, nullptr, 0, 0));
    step(x->protoAddObjCmdV(nullptr, kPoint, 0, Name("Move").s, 8, 2, 2, R8, R8));
    step(x->protoEndTable());
    (void)maxViews;
    return r;
}
