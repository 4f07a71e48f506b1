// Calls from a client thread while a host thread serves the hand-off.
#include <chrono>
#include <future>
#include <string>

#include "automation_support.h"

namespace {

using namespace autotest;
using namespace std::chrono_literals;

// The tests act as an automation client: they look up names, call members by name or number and
// check the status, the result, the position of a bad argument and how many hand-offs the host
// served. Most go through library() and its host thread, while the suspension test serves its
// first call itself to see it stop halfway. Tests that need special behaviour register extra
// members and install a callback for a table of their own, which they remove at the end. The
// Accessors tests further down use the accessor table and the plain exports directly, without a
// call in progress.
class Invoke : public AutomationTest {};

// Puts type and value into one text, so a single comparison catches a right value of the wrong
// type. A null string shows differently from an empty one.
std::string show(const VARIANT &v) {
    char b[64];
    switch (v.vt) {
    case VT_EMPTY: return "empty";
    case VT_I2: std::snprintf(b, sizeof b, "i2 %d", v.iVal); return b;
    case VT_I4: std::snprintf(b, sizeof b, "i4 %d", v.lVal); return b;
    case VT_R8: std::snprintf(b, sizeof b, "r8 %.15g", v.dblVal); return b;
    case VT_BSTR: return v.bstrVal ? "bstr '" + narrow(v.bstrVal) + "'" : "bstr null";
    case VT_DISPATCH: return "object";
    default: std::snprintf(b, sizeof b, "vt %d", v.vt); return b;
    }
}

// Runs a table of calls against the host library's own members and then checks that refused calls
// gave the host back just like successful ones.
TEST_F(Invoke, CallsAndChecks) {
    library();
    SAFEARRAY *nums = SafeArrayCreateVector(VT_R8, 0, 3);
    // The elements are 0.5, 1.5 and 2.5, which is the 4.5 expected from Sum.
    for (int i = 0; i < 3; ++i) static_cast<double *>(nums->pvData)[i] = i + 0.5;
    VARIANT arr;
    VariantInit(&arr);
    arr.vt = VT_ARRAY | VT_R8, arr.parray = nums;
    // Same shape but with Integer*4 elements, to show that Sum refuses another element type
    // instead of converting it.
    SAFEARRAY *ints = SafeArrayCreateVector(VT_I4, 0, 1);
    VARIANT iarr;
    VariantInit(&iarr);
    iarr.vt = VT_ARRAY | VT_I4, iarr.parray = ints;
    struct Case {
        const char *name;
        WORD flags;
        // Written left to right, while argError counts from the last argument: a bad second
        // argument of two gives 0, a bad first one gives 1.
        std::vector<VARIANT> args;
        HRESULT hr;
        const char *result;
        UINT argError;  // 0xFFFF: untouched
    } cases[] = {
        {"Add", DISPATCH_METHOD, {vI4(2), vI4(40)}, S_OK, "i4 42", 0xFFFF},
        {"Add", DISPATCH_METHOD, {vText(" 2 "), vR8(39.5)}, S_OK, "i4 42", 0xFFFF},  // 39.5 rounds to 40
        {"Add", DISPATCH_METHOD, {vI4(2), vText("12abc")}, DISP_E_TYPEMISMATCH, "empty", 0},
        {"Add", DISPATCH_METHOD, {vText("x"), vI4(1)}, DISP_E_TYPEMISMATCH, "empty", 1},
        {"Add", DISPATCH_METHOD, {vI4(2)}, DISP_E_PARAMNOTOPTIONAL, "empty", 0xFFFF},
        {"Add", DISPATCH_METHOD, {vI4(1), vI4(2), vI4(3)}, DISP_E_BADPARAMCOUNT, "empty", 0xFFFF},
        {"Add", DISPATCH_METHOD, {vOmitted(), vI4(2)}, DISP_E_PARAMNOTOPTIONAL, "empty", 0xFFFF},
        {"Hypot", DISPATCH_METHOD, {vText("3.0"), vI4(4)}, S_OK, "r8 5", 0xFFFF},
        {"Hypot", DISPATCH_METHOD, {vText("three"), vI4(4)}, DISP_E_TYPEMISMATCH, "empty", 1},
        {"Join", DISPATCH_METHOD, {vText("a")}, S_OK, "bstr 'a'", 0xFFFF},
        {"Join", DISPATCH_METHOD, {vText("a"), vText("b")}, S_OK, "bstr 'a b'", 0xFFFF},
        {"Join", DISPATCH_METHOD, {vText("a"), vOmitted()}, S_OK, "bstr 'a'", 0xFFFF},
        {"Join", DISPATCH_METHOD, {vText("a"), vI4(7)}, S_OK, "bstr 'a 7'", 0xFFFF},
        {"Sum", DISPATCH_METHOD, {arr}, S_OK, "r8 4.5", 0xFFFF},
        {"Sum", DISPATCH_METHOD, {iarr}, DISP_E_TYPEMISMATCH, "empty", 0},
        {"Sum", DISPATCH_METHOD, {vR8(1)}, DISP_E_TYPEMISMATCH, "empty", 0},
        {"Version", DISPATCH_PROPERTYGET, {}, S_OK, "bstr 'quillhost 1.0'", 0xFFFF},
        {"Version", DISPATCH_PROPERTYPUT, {vText("2")}, DISP_E_MEMBERNOTFOUND, "empty", 0xFFFF},
        {"MaxViews", DISPATCH_PROPERTYGET, {}, S_OK, "i2 8", 0xFFFF},
        {"ErrBadValue", DISPATCH_PROPERTYGET, {}, S_OK, "i4 17", 0xFFFF},
        {"Pi", DISPATCH_PROPERTYGET, {}, S_OK, "r8 3.14159265358979", 0xFFFF},
        {"Title", DISPATCH_PROPERTYGET, {}, S_OK, "bstr null", 0xFFFF},
        {"Nop", DISPATCH_METHOD, {vI4(1)}, DISP_E_BADPARAMCOUNT, "empty", 0xFFFF},
    };
    // The baseline is taken once the count has come to rest, so a late count from earlier work
    // cannot slip into the difference.
    int64_t served = settledServed();
    int64_t offs = qhAutomation_cursorOffs();
    for (Case &k : cases) {
        Call c;
        // Copies the variants but not the strings they point to. The strings are freed once, by c,
        // so k.args must not be used for another call afterwards.
        c.args = k.args;
        call(app_, k.name, k.flags, c);
        if (!k.args.empty() && (k.args[0].vt & VT_ARRAY)) c.args.clear();  // the arrays are freed below
        std::string label = std::string(k.name) + " case " + std::to_string(&k - cases);
        EXPECT_EQ(c.hr, k.hr) << label << " " << (qhOle_statusName(c.hr) ? qhOle_statusName(c.hr) : "?");
        EXPECT_EQ(show(c.result), k.result) << label;
        EXPECT_EQ(c.argError, k.argError) << label;
    }
    // 23 cases, and both counters must rise by exactly that. Looking up the name adds nothing to
    // either, and a refused call counts like any other.
    const int64_t calls = static_cast<int64_t>(std::size(cases));
    EXPECT_TRUE(servedReaches(served + calls));  // every exit released the host
    EXPECT_EQ(qhAutomation_cursorOffs() - offs, calls);
    VariantClear(&arr);
    VariantClear(&iarr);
}

// Covers the ways out of Invoke before a member runs, and which of them come after the hand-off.
TEST_F(Invoke, EarlyExitsAndUnknowns) {
    library();
    const DISPID add = id(app_, "Add");
    int64_t served = settledServed();
    {
        Call c;
        // The preset 99 shows that an unknown number leaves the result alone, although the status
        // is S_OK.
        c.result = vI4(99);
        EXPECT_EQ(invoke(app_, 123456, DISPATCH_METHOD, c), S_OK);  // unknown: nothing happens
        EXPECT_EQ(show(c.result), "i4 99");
    }
    {
        Call c;
        c.args = {vI4(1), vI4(2)};
        DISPID named[1] = {0};
        // Two arguments, one of them named, which a method call does not accept.
        DISPPARAMS p{c.args.data(), named, 2, 1};
        EXPECT_EQ(app_->Invoke(add, IID_NULL, 0, DISPATCH_METHOD, &p, &c.result, nullptr, nullptr), DISP_E_NONAMEDARGS);
        // The same bad arguments with a wrong interface id: the interface error wins, so that
        // check comes first.
        EXPECT_EQ(app_->Invoke(add, IID_IDispatch, 0, DISPATCH_METHOD, &p, &c.result, nullptr, nullptr),
                  DISP_E_UNKNOWNINTERFACE);
    }
    {
        // a put needs its value as the one named argument
        IDispatch *pt = object("Point");
        ASSERT_NE(pt, nullptr);
        Call c;
        c.args = {vR8(3)};
        // The value is there but not named, which is not enough for a put.
        DISPPARAMS p{c.args.data(), nullptr, 1, 0};
        EXPECT_EQ(pt->Invoke(id(pt, "X"), IID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr),
                  DISP_E_PARAMNOTOPTIONAL);
        release(pt);
    }
    {
        // a table whose callback the host does not know
        char n[] = "Orphan";
        // Registered in the Application but without a callback for table 30. Such a member gives
        // DISP_E_MEMBERNOTFOUND, unlike the number nobody registered above, which gives S_OK. It
        // is called by number, 30 * 64 + 1 = 1921.
        ASSERT_EQ(oleDLM_protoAddCmdV(nullptr, 30, 0, n, 1, 0, 0), 0);
        Call c;
        EXPECT_EQ(invoke(app_, 30 * 64 + 1, DISPATCH_METHOD, c), DISP_E_MEMBERNOTFOUND);
    }
    // unknown id, named arguments, the Point, its put, its destroy call and the
    // orphan: six hand-offs (the interface check comes before the hand-off)
    EXPECT_TRUE(servedReaches(served + 6));
    EXPECT_EQ(qhAutomation_failedHandOffs(), 0);
}

// A runtime error in the host comes back as DISP_E_EXCEPTION, with the details in the exception
// record, which Call frees.
TEST_F(Invoke, RuntimeErrorsFillTheException) {
    library();
    struct {
        std::vector<VARIANT> args;
        const char *member;
        SCODE scode;
        const char *description;
    } cases[] = {
        {{vI4(17)}, "Fail", 17, "ErrBadValue"},
        {{vI4(12345)}, "Fail", 12345, ""},
        {{vI4(2147483647), vI4(1)}, "Add", 6, "ErrOverflow"},
    };
    for (auto &k : cases) {
        Call c;
        c.args = k.args;
        call(app_, k.member, DISPATCH_METHOD, c);
        EXPECT_EQ(c.hr, DISP_E_EXCEPTION) << k.member;
        EXPECT_EQ(c.ex.scode, k.scode);
        EXPECT_EQ(narrow(c.ex.bstrSource), "Application Object");
        EXPECT_EQ(narrow(c.ex.bstrDescription), k.description);
    }
}

// The blocks go from plain references through references to variants and number arrays to arrays
// of objects, each with its own check of who frees what.
TEST_F(Invoke, ByReferenceArgumentsAndArrays) {
    library();
    {
        int32_t a = 1, b = 2;
        Call c;
        c.args.resize(2);
        for (VARIANT &v : c.args) VariantInit(&v);
        // Both arguments point at locals of the test, so the exchange can be read straight from a
        // and b after the call.
        c.args[0].vt = VT_BYREF | VT_I4, c.args[0].plVal = &a;
        c.args[1].vt = VT_BYREF | VT_I4, c.args[1].plVal = &b;
        call(app_, "Swap", DISPATCH_METHOD, c);
        EXPECT_EQ(c.hr, S_OK);
        EXPECT_EQ(a, 2);
        EXPECT_EQ(b, 1);
        c.args[0].vt = VT_I4;  // by value: the declared reference is missing
        call(app_, "Swap", DISPATCH_METHOD, c);
        EXPECT_EQ(c.hr, DISP_E_TYPEMISMATCH);
        // Position 1 is the first of the two arguments, counted from the end.
        EXPECT_EQ(c.argError, 1u);
        c.args.clear();
    }
    {
        // references to variants receive the value as Integer*4
        VARIANT x = vText("5"), y = vR8(7);
        Call c;
        c.args.resize(2);
        c.args[0].vt = VT_BYREF | VT_VARIANT, c.args[0].pvarVal = &x;
        c.args[1].vt = VT_BYREF | VT_VARIANT, c.args[1].pvarVal = &y;
        call(app_, "Swap", DISPATCH_METHOD, c);
        EXPECT_EQ(c.hr, S_OK);
        EXPECT_EQ(show(x), "i4 7");
        EXPECT_EQ(show(y), "i4 5");
        c.args.clear();
    }
    {
        // Fill: a new array (lower bound 1) into an empty variable, then a
        // resize that keeps the lower bound of the caller's array
        VARIANT var;
        VariantInit(&var);
        Call c;
        c.args.resize(2);
        c.args[0].vt = VT_BYREF | VT_VARIANT, c.args[0].pvarVal = &var;
        c.args[1] = vI4(3);
        call(app_, "Fill", DISPATCH_METHOD, c);
        ASSERT_EQ(c.hr, S_OK);
        ASSERT_EQ(var.vt, VT_ARRAY | VT_R8);
        EXPECT_EQ(var.parray->rgsabound[0].lLbound, 1);
        EXPECT_EQ(var.parray->rgsabound[0].cElements, 3u);
        EXPECT_EQ(static_cast<double *>(var.parray->pvData)[2], 3.0);
        // One element with lower bound 5; after the resize to 4 elements the bound must still be
        // 5, not the 1 that a new array gets.
        SAFEARRAY *own = SafeArrayCreateVector(VT_R8, 5, 1);
        c.args[0].vt = VT_BYREF | VT_ARRAY | VT_R8, c.args[0].pparray = &own;
        c.args[1] = vI4(4);
        call(app_, "Fill", DISPATCH_METHOD, c);
        EXPECT_EQ(c.hr, S_OK);
        EXPECT_EQ(own->rgsabound[0].lLbound, 5);
        EXPECT_EQ(own->rgsabound[0].cElements, 4u);
        SAFEARRAY *none = nullptr;
        c.args[0].pparray = &none;  // an empty by-reference array gets a new one
        call(app_, "Fill", DISPATCH_METHOD, c);
        ASSERT_NE(none, nullptr);
        EXPECT_EQ(none->rgsabound[0].lLbound, 1);
        // Each bound is a count followed by a lower bound, so this is a 2 by 2 array.
        SAFEARRAYBOUND twoD[2] = {{2, 0}, {2, 0}};
        SAFEARRAY *grid = SafeArrayCreate(VT_R8, 2, twoD);
        c.args[0].pparray = &grid;
        call(app_, "Fill", DISPATCH_METHOD, c);  // not one-dimensional: 801, a runtime error
        EXPECT_EQ(c.hr, DISP_E_EXCEPTION);
        c.args.clear();
        // own and none were passed by address, so what is destroyed is whatever array they hold
        // after the calls.
        SafeArrayDestroy(own);
        SafeArrayDestroy(none);
        SafeArrayDestroy(grid);
        VariantClear(&var);
    }
    {
        // arrays of objects: new Point objects per element, handles through 25 and 24
        VARIANT pts;
        VariantInit(&pts);
        Call c;
        c.args.resize(2);
        c.args[0].vt = VT_BYREF | VT_VARIANT, c.args[0].pvarVal = &pts;
        c.args[1] = vI4(4);
        call(app_, "MakePoints", DISPATCH_METHOD, c);
        ASSERT_EQ(c.hr, S_OK);
        ASSERT_EQ(pts.vt, VT_ARRAY | VT_DISPATCH);
        EXPECT_EQ(qhAutomation_livePoints(), 4);
        Call s;
        // s borrows the array from pts. Emptying its list before the block ends leaves
        // VariantClear(&pts) as the only owner's release.
        s.args = {pts};
        call(app_, "SumX", DISPATCH_METHOD, s);
        s.args.clear();
        EXPECT_EQ(show(s.result), "r8 10");  // x = 1 + 2 + 3 + 4 (lower bound 1)
        c.args.clear();
        VariantClear(&pts);  // releases the objects: destroy calls under the hand-off
        EXPECT_EQ(qhAutomation_livePoints(), 0);
    }
}

// Follows one Point from its creation to its destroy call, with the Design collection in between
// making a second object for the same point.
TEST_F(Invoke, ObjectsPropertiesAndCollections) {
    library();
    int64_t served = qhAutomation_callsServed();
    IDispatch *p = object("Point");  // a new Point and its create call
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(qhAutomation_livePoints(), 1);
    // The steps build on each other and must keep their order: X = 3 and Y = 4 give Length 5, and
    // Move by 1, 1 makes Y 5. "y" finds the same property as "Y", and "4" is converted to a
    // number. Id has no setter and Tag no getter, hence the two refusals.
    struct Step {
        const char *name;
        WORD flags;
        std::vector<VARIANT> args;
        HRESULT hr;
        const char *result;
    } steps[] = {
        {"X", DISPATCH_PROPERTYPUT, {vR8(3)}, S_OK, "empty"},
        {"y", DISPATCH_PROPERTYPUT, {vText("4")}, S_OK, "empty"},
        {"X", DISPATCH_PROPERTYGET, {}, S_OK, "r8 3"},
        {"Length", DISPATCH_METHOD, {}, S_OK, "r8 5"},
        {"Move", DISPATCH_METHOD, {vI4(1), vI4(1)}, S_OK, "empty"},
        {"Y", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, S_OK, "r8 5"},
        {"Id", DISPATCH_PROPERTYGET, {}, S_OK, "i4 1"},
        {"Id", DISPATCH_PROPERTYPUT, {vI4(3)}, DISP_E_MEMBERNOTFOUND, "empty"},
        {"Tag", DISPATCH_PROPERTYPUT, {vText("corner")}, S_OK, "empty"},
        {"Tag", DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND, "empty"},
    };
    for (Step &k : steps) {
        Call c;
        c.args = k.args;
        call(p, k.name, k.flags, c);
        EXPECT_EQ(c.hr, k.hr) << k.name;
        EXPECT_EQ(show(c.result), k.result) << k.name;
    }
    // the single Design and its collection: a new object showing point 1
    IDispatch *d1 = object("Design"), *d2 = object("Design");
    EXPECT_EQ(d1, d2);
    Call c;
    c.args = {vI4(1)};
    call(d1, "Point", DISPATCH_PROPERTYGET, c);
    ASSERT_EQ(c.hr, S_OK);
    ASSERT_EQ(c.result.vt, VT_DISPATCH);
    // A different object from p, although the Id that follows shows it stands for the same point.
    EXPECT_NE(c.result.pdispVal, p);
    Call idc;
    call(c.result.pdispVal, "Id", DISPATCH_PROPERTYGET, idc);
    EXPECT_EQ(show(idc.result), "i4 1");
    Call bad;
    bad.args = {vI4(9)};
    // There is no point 9, so the host reports a runtime error after an object for the result was
    // already made.
    call(d1, "Point", DISPATCH_PROPERTYGET, bad);
    EXPECT_EQ(bad.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(bad.result.vt, VT_EMPTY);  // the made object went again
    EXPECT_EQ(narrow(bad.ex.bstrDescription), "ErrBadIndex");
    release(d1);
    release(d2);
    VariantClear(&c.result);
    // Dropping the collection's object does not destroy point 1, which p still uses.
    EXPECT_EQ(qhAutomation_livePoints(), 1);
    // Lets earlier counts settle first, so that the destroy call is the only one added.
    const int64_t before = settledServed();
    release(p);  // the destroy call takes the hand-off
    EXPECT_TRUE(servedReaches(before + 1));
    EXPECT_EQ(qhAutomation_livePoints(), 0);
    EXPECT_GT(qhAutomation_callsServed(), served);
}

// Suspension: the call releases the host at once and returns only when the
// host resumes it.
TEST_F(Invoke, SuspendAndResume) {
    // library() is not used, because its host thread would take the call before serveOne could
    // show that it was suspended.
    ASSERT_EQ(qhAutomation_registerLibrary(&automationExports()), 0);
    ASSERT_EQ(qhAutomation_application(&automationExports(), &app_), S_OK);
    IDispatch *app = app_;
    // A call that is suspended blocks its thread, so the client has to be a second thread while
    // this one plays the host.
    auto client = std::async(std::launch::async, [app] {
        VARIANT r;
        VariantInit(&r);
        HRESULT hr = qhOle_callByName(app, "WaitForInput", DISPATCH_METHOD, nullptr, 0, &r, nullptr, nullptr);
        // Read on the client's own thread, since the check is whether the calling thread is
        // remembered as the automation thread.
        DWORD tid = GetCurrentThreadId();
        return std::make_tuple(hr, r.lVal, oleDLM_isAutomationThread(tid));
    });
    int32_t r = 0;
    // The client may not have asked yet, so 0 means try again. Any other value ends the loop, and
    // 2 says that the call was suspended.
    for (int i = 0; i < 250 && r == 0; ++i) r = qhAutomation_serveOne(&automationExports(), 20, 5000);
    ASSERT_EQ(r, 2) << "the call did not suspend";
    // A short wait that must time out: the host is free again, but the client has to stay blocked
    // until the resume.
    EXPECT_EQ(client.wait_for(50ms), std::future_status::timeout) << "returned before being resumed";
    EXPECT_EQ(qhAutomation_suspensions(), 1);
    EXPECT_FALSE(oleDLM_isAutomationThread(GetCurrentThreadId()));
    EXPECT_FALSE(oleDLM_isAutomationThread(0));
    oleDLM_resumeThread();
    ASSERT_EQ(client.wait_for(5s), std::future_status::ready);
    auto [hr, value, isAuto] = client.get();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(isAuto, 1);
    // the next call runs normally (the resume event stays set)
    startServing();
    // Made from a new thread with the normal host loop running; a wait on the suspension left over
    // from before would show as a timeout.
    auto again = std::async(std::launch::async, [app] {
        VARIANT a[2] = {autotest::vI4(1), autotest::vI4(2)}, r;
        VariantInit(&r);
        return qhOle_callByName(app, "Add", DISPATCH_METHOD, a, 2, &r, nullptr, nullptr) == S_OK && r.lVal == 3;
    });
    ASSERT_EQ(again.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(again.get());
}

// With the events withheld the call must fail before the host's function runs, which the empty log
// proves. The same call then works once they are back, so nothing was left blocked.
TEST_F(Invoke, WithoutEventsNothingRuns) {
    ASSERT_EQ(qhAutomation_registerLibrary(&automationExports()), 0);
    ASSERT_EQ(qhAutomation_application(&automationExports(), &app_), S_OK);
    qhAutomation_withholdEvents(1);
    // Cleared after registration, so the counts below come from Echo alone.
    qhLog_clear();
    Call c;
    // c keeps this argument for both calls and frees it once at the end.
    c.args = {vText("never")};
    call(app_, "Echo", DISPATCH_METHOD, c);
    EXPECT_EQ(c.hr, E_FAIL);
    EXPECT_EQ(qhLog_count(), 0);
    qhAutomation_withholdEvents(0);
    startServing();
    call(app_, "Echo", DISPATCH_METHOD, c);
    EXPECT_EQ(c.hr, S_OK);
    EXPECT_EQ(qhLog_count(), 1);
}

// The Application cache is cleared when the object goes, so accessor 27
// refuses instead of handing out freed memory; type information is made
// anew for the next object.
TEST_F(Invoke, ReleasedApplicationAndTypeInformation) {
    // A lambda without captures, so it converts to the plain function pointer the host wants. It
    // returns whether the application accessor found an object, and that accessor's object becomes
    // the result.
    static intptr_t (*probe)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) =
        [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t ctx, intptr_t acc) -> intptr_t {
        auto *a = reinterpret_cast<const ArgumentAccessors *>(acc);
        return a->application(reinterpret_cast<CallContext *>(ctx)) != 0;
    };
    kelScript_setProtoTableCallback(40, probe);
    library();
    char cls[] = ".ProbeObj", fn[] = "App";
    // The buffers are writable because registering cuts "Obj" off the name. The class is then
    // "Probe", marked single by the dot.
    ASSERT_EQ(oleDLM_protoAddObj(nullptr, 40, cls, 1), 0);
    // Has to follow the class directly: the constant below makes the Application current again,
    // and "App" would land there.
    ASSERT_EQ(oleDLM_protoAddObjFuncV(nullptr, 40, 0, fn, 1, KEL_PROTO_OBJECT, "Application", 0, 0), 0);
    char cname[] = "Probe";
    const int32_t one = 1;
    // The non-zero value puts the constant into the table of shared objects; with it the
    // Application gets a "Probe" property.
    ASSERT_EQ(oleDLM_protoAddConstV(nullptr, 0, cname, KEL_PROTO_OBJECT, "Probe", &one), 0);
    ASSERT_EQ(qhOle_liveTypeInfos(), 1);
    // "Probe" came after the Application's type information was made
    DISPID late = 0;
    EXPECT_EQ(qhOle_idOfName(app_, "Probe", &late), DISP_E_UNKNOWNNAME);
    release(app_);
    EXPECT_EQ(qhOle_liveTypeInfos(), 0);  // released with its last user
    ASSERT_EQ(qhAutomation_application(&automationExports(), &app_), S_OK);
    EXPECT_EQ(qhOle_liveTypeInfos(), 1);  // made anew, now with "Probe"
    IDispatch *probeObj = object("Probe");
    ASSERT_NE(probeObj, nullptr);
    {
        // This block gives back the reference held by c.result when it ends. Without that, the
        // release of app_ below would not be the last one.
        Call c;
        call(probeObj, "App", DISPATCH_METHOD, c);
        EXPECT_EQ(c.hr, S_OK);
        EXPECT_EQ(c.result.vt, VT_DISPATCH);
        EXPECT_EQ(c.result.pdispVal, app_);
    }
    release(app_);
    {
        Call c;
        call(probeObj, "App", DISPATCH_METHOD, c);
        EXPECT_EQ(c.hr, DISP_E_EXCEPTION);  // accessor 27 refused: there is no Application
    }
    release(probeObj);
    kelScript_setProtoTableCallback(40, nullptr);
}

// Checks the COM identity rules: what an aggregated object counts on, and which interfaces lead to
// each other.
TEST_F(Invoke, InterfacesAndAggregation) {
    library();
    struct Outer : IUnknown {
        // The count is only changed, never acted on, so the object can live on the stack and the
        // test can read it.
        ULONG refs = 1;
        HRESULT QueryInterface(REFIID, void **out) override {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG AddRef() override { return ++refs; }
        ULONG Release() override { return --refs; }
    } outer;
    void *p = nullptr;
    // An aggregated object may only be asked for its IUnknown at creation, so asking for IDispatch
    // must fail and leave p null.
    EXPECT_EQ(qlAuto_initAutomation(&outer, IID_IDispatch, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(qlAuto_initAutomation(&outer, IID_IUnknown, &p), S_OK);
    // This is the object's own IUnknown, which does not count on the outer one. The outer count
    // therefore moves from 1 to 2 and back only with the dispatch.
    auto *inner = static_cast<IUnknown *>(p);
    void *d = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IDispatch, &d), S_OK);
    EXPECT_EQ(outer.refs, 2u);  // the dispatch counts on the outer object
    static_cast<IDispatch *>(d)->Release();
    EXPECT_EQ(outer.refs, 1u);
    inner->Release();
    void *q = nullptr;
    EXPECT_EQ(app_->QueryInterface(IID_IUnknown, &q), S_OK);
    void *viaApp = nullptr;
    EXPECT_EQ(static_cast<IUnknown *>(q)->QueryInterface(IID_QLApp, &viaApp), S_OK);
    EXPECT_EQ(viaApp, app_);  // the dispatch, usable as one
    static_cast<IUnknown *>(viaApp)->Release();
    EXPECT_EQ(static_cast<IUnknown *>(q)->QueryInterface(IID_ITypeInfo, &viaApp), E_NOINTERFACE);
    static_cast<IUnknown *>(q)->Release();
    UINT n = 0;
    EXPECT_EQ(app_->GetTypeInfoCount(&n), S_OK);
    EXPECT_EQ(n, 1u);
    ITypeInfo *ti = nullptr;
    EXPECT_EQ(app_->GetTypeInfo(7, 1234, &ti), S_OK);  // index and locale are not checked
    ti->Release();
    // Makes the very next allocation fail, which must show as E_OUTOFMEMORY. The 0 afterwards
    // switches the countdown off for later tests.
    autoint::failAllocationAfter(1);
    EXPECT_EQ(qlAuto_initAutomation(nullptr, IID_IDispatch, &p), E_OUTOFMEMORY);
    autoint::failAllocationAfter(0);
}

// Calls setLong from inside a real call with positions in and beyond the argument list, and gets
// its status back as the result.
TEST_F(Invoke, SettersCheckPositions) {
    static intptr_t (*setter)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) =
        [](intptr_t, intptr_t, intptr_t index, intptr_t, intptr_t ctx, intptr_t acc) -> intptr_t {
        auto *a = reinterpret_cast<const ArgumentAccessors *>(acc);
        auto *c = reinterpret_cast<CallContext *>(ctx);
        HRESULT hr = a->setLong(c, static_cast<int32_t>(index), 5);  // argument n = the member index
        // Position 0 is the return value, so the status of the first setLong arrives in c.result.
        return a->setLong(c, 0, hr) != 0;
    };
    kelScript_setProtoTableCallback(41, setter);
    library();
    // Each member takes its position from its own index and declares one by-reference argument, so
    // only position 1 exists. 63 is the last index a table accepts. The name buffer can be reused
    // because registration makes its own copy.
    for (int32_t n : {0, 1, 2, 3, 63}) {
        char name[16];
        std::snprintf(name, sizeof name, "Set%d", n);
        ASSERT_EQ(oleDLM_protoAddFuncV(nullptr, 41, 0, name, n, KEL_PROTO_INT4, nullptr, 0, 1,
                                       KEL_PROTO_INT4 | KEL_PROTO_BYREF), 0);
    }
    int32_t x = 0;
    struct {
        int32_t n;
        HRESULT hr;
    } cases[] = {{1, S_OK}, {2, DISP_E_BADINDEX}, {3, DISP_E_BADINDEX}, {63, DISP_E_BADINDEX}};
    for (auto &k : cases) {
        // Cleared before each case, so a refused position is seen to have written nothing.
        x = 0;
        Call c;
        VARIANT r;
        VariantInit(&r);
        r.vt = VT_BYREF | VT_I4, r.plVal = &x;
        c.args = {r};
        // Called by number, since the members were added after the Application was made; Set1 is
        // 41 * 64 + 1 = 2625.
        EXPECT_EQ(invoke(app_, 41 * 64 + k.n, DISPATCH_METHOD, c), S_OK);
        EXPECT_EQ(c.result.lVal, k.hr) << k.n;
        EXPECT_EQ(x, k.hr == S_OK ? 5 : 0) << k.n;
        c.args.clear();
    }
    kelScript_setProtoTableCallback(41, nullptr);
}

}  // namespace

namespace {

using namespace autotest;

// Uses the same fixture for its resets and leak checks, but calls the accessors on the test's
// thread.
class Accessors : public AutomationTest {};

// Entries 20, 24 and 25 on an array of objects with lower bound 3.
TEST_F(Accessors, ArrayEntriesCheckBounds) {
    library();
    const ArgumentAccessors &a = autoint::accessors();
    // Lower bound 3 and two elements, so 3 and 4 are the valid indices.
    SAFEARRAY *arr = SafeArrayCreateVector(VT_DISPATCH, 3, 2);
    auto **slots = static_cast<IDispatch **>(arr->pvData);
    // The new references are stored directly and belong to the array from then on.
    for (int i = 0; i < 2; ++i) slots[i] = autoint::newObject(autoint::findClass("Point"));
    struct {
        int32_t i;
        HRESULT set;
    } cases[] = {{3, S_OK}, {4, S_OK}, {5, DISP_E_BADINDEX}, {2, DISP_E_BADINDEX}, {INT32_MIN, DISP_E_BADINDEX},
                 {INT32_MAX, DISP_E_BADINDEX}};
    for (auto &k : cases) {
        // Gives the valid indices different handles, 13 and 14, so a mixed-up element would show.
        // The mask keeps the sum small for the extreme indices.
        const int32_t handle = 10 + (k.i & 0xFF);
        EXPECT_EQ(a.setElementHandle(arr, k.i, handle), k.set) << k.i;
        EXPECT_EQ(a.elementHandle(arr, k.i), k.set == S_OK ? handle : 0) << k.i;
    }
    int32_t lo = -1, hi = -1;
    EXPECT_EQ(a.arrayBounds(arr, 0, &lo, &hi), 4);
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 4);
    EXPECT_EQ(a.arrayBounds(arr, 1, &lo, &hi), 1);  // out of range: the dimension count, both 0
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
    EXPECT_EQ(a.arrayBounds(arr, -1, &lo, &hi), 1);
    SAFEARRAY *nums = SafeArrayCreateVector(VT_R8, 0, 2);
    EXPECT_EQ(a.setElementHandle(nums, 0, 1), E_INVALIDARG);  // not an array of objects
    EXPECT_EQ(a.elementHandle(nums, 0), 0);
    EXPECT_EQ(a.identity(nullptr, 1234), 1234);
    EXPECT_EQ(a.zero(nullptr), 0);
    // Two entries of the table hold the same function.
    EXPECT_EQ(a.getInt, a.getInt2);
    SafeArrayDestroy(nums);
    SafeArrayDestroy(arr);  // releases both objects
}

// Runs without library(), so nothing is registered and no host thread exists.
TEST_F(Accessors, SmallExports) {
    EXPECT_EQ(oleDLM_init(), 0);
    EXPECT_EQ(oleDLM_setCadInputState(nullptr, 5), 5);
    EXPECT_EQ(oleDLM_pendingCadInput(), 5);
    EXPECT_EQ(oleDLM_getClientKelDesc(), kelSystem_getCurrKelDesc());
    EXPECT_EQ(oleDLM_isAutomationThread(GetCurrentThreadId()), 0);  // no call yet
    // The extra arguments have no meaning; the export takes any list and returns 0.
    EXPECT_EQ(oleDLM_protoAddEntryV(nullptr, 1, 2, 3), 0);
    EXPECT_EQ(oleDLM_protoEndTable(), 0);
    EXPECT_EQ(oleDLM_unloadProtoTable(), 0);
    char n[] = "Lost";
    // SetUp reset the state and no class has been opened, so object members have nowhere to go and
    // are refused.
    EXPECT_EQ(oleDLM_protoAddObjFuncV(nullptr, 1, 0, n, 1, KEL_PROTO_INT4, nullptr, 0, 0), autoint::kFailure);
    EXPECT_EQ(oleDLM_protoAddObjCollectionV(nullptr, 1, 1, KEL_PROTO_OBJECT, n, 0, 0), autoint::kFailure);
    // The last two have no result to compare; they only have to return when no automation call has
    // been made.
    oleDLM_currTransFromThread();
    oleDLM_term();
}

}  // namespace
