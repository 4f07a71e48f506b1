// A host thread serving the hand-off while the test's thread is the
// automation client, and helpers to call by name.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "ole/client.h"
#include "quillhost/script.h"
#include "quillhost/testing.h"

namespace autotest {

// Small makers build VARIANT arguments, Call holds what goes into and comes out of one call, and
// AutomationTest runs a host thread that serves the calls made on the test's thread. A test
// usually starts with library(), which registers the host, gets the Application and starts
// serving, and then uses call or invoke, which leave their status in Call::hr. Counts of live
// strings and arrays taken in SetUp are compared again in TearDown, so a leak in any test fails
// that test.
inline VARIANT vI4(int32_t x) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4, v.lVal = x;
    return v;
}
inline VARIANT vR8(double x) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8, v.dblVal = x;
    return v;
}
inline VARIANT vText(const char *s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    int32_t n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    // n includes the terminator, for which SysAllocStringLen makes room by itself: "ab" gives n =
    // 3 and a string of length 2.
    v.bstrVal = SysAllocStringLen(nullptr, static_cast<UINT>(n - 1));
    MultiByteToWideChar(CP_ACP, 0, s, -1, v.bstrVal, n);
    return v;
}
inline VARIANT vOmitted() {
    VARIANT v;
    VariantInit(&v);
    // The automation convention for an optional argument that was left out.
    v.vt = VT_ERROR, v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}
inline std::string narrow(BSTR s) {
    if (!s) return "";
    // Leaves three bytes for each wide character and cuts the rest afterwards. An empty string
    // skips the conversion, which fails for a length of 0.
    std::string r(SysStringLen(s) * 3 + 1, '\0');
    int32_t n = SysStringLen(s) ? WideCharToMultiByte(CP_ACP, 0, s, static_cast<int32_t>(SysStringLen(s)), r.data(),
                                                      static_cast<int32_t>(r.size()), nullptr, nullptr)
                                : 0;
    r.resize(static_cast<size_t>(n));
    return r;
}

// Owns arguments and a result for one call.
struct Call {
    std::vector<VARIANT> args;
    VARIANT result;
    EXCEPINFO ex{};
    // Starts at a value that is no argument position in these tests, so they can tell that a call
    // left it alone.
    UINT argError = 0xFFFF;
    HRESULT hr = S_OK;
    Call() { VariantInit(&result); }
    ~Call() {
        for (VARIANT &a : args) VariantClear(&a);
        VariantClear(&result);
        qhOle_clearException(&ex);
    }
};

class AutomationTest : public ::testing::Test {
protected:
    void SetUp() override {
        autoint::resetForTests();
        qhAutomation_reset();
        qhLog_clear();
        // Taken after the resets, so that leftovers freed by them are not part of the baseline.
        strings_ = qhOle_liveStrings();
        arrays_ = qhOle_liveArrays();
    }
    void TearDown() override {
        // Goes before stopServing, because a release may need the host for a destroy call.
        release(app_);
        stopServing();
        EXPECT_EQ(autoint::liveObjects(), 0) << "objects left alive";
        EXPECT_EQ(qhOle_liveTypeInfos(), 0);
        EXPECT_EQ(qhOle_liveStrings(), strings_);
        EXPECT_EQ(qhOle_liveArrays(), arrays_);
        autoint::resetForTests();
        qhAutomation_reset();
    }
    void startServing() {
        if (server_.joinable()) return;
        server_ = std::thread([] { qhAutomation_serve(&automationExports(), 5000); });
    }
    void stopServing() {
        if (!server_.joinable()) return;
        // Must come before join, which would otherwise wait for a loop that nobody told to end.
        qhAutomation_stop();
        server_.join();
        EXPECT_EQ(qhAutomation_failedHandOffs(), 0) << "a hand-off lost its done";
    }
    // Registers the host library and serves; app_ is the Application object.
    void library() {
        // A failed ASSERT leaves only this function; the test that called it goes on.
        ASSERT_EQ(qhAutomation_registerLibrary(&automationExports()), 0);
        ASSERT_EQ(qhAutomation_application(&automationExports(), &app_), S_OK);
        startServing();
    }
    static void release(IDispatch *&d) {
        if (d) d->Release();
        d = nullptr;
    }
    void call(IDispatch *on, const char *name, WORD flags, Call &c) {
        c.hr = qhOle_callByName(on, name, flags, c.args.data(), static_cast<UINT>(c.args.size()), &c.result, &c.ex,
                                &c.argError);
    }
    HRESULT invoke(IDispatch *on, DISPID id, WORD flags, Call &c) {
        c.hr = qhOle_invoke(on, id, flags, c.args.data(), static_cast<UINT>(c.args.size()), &c.result, &c.ex,
                            &c.argError);
        return c.hr;
    }
    // A new object through an Application property (one reference).
    IDispatch *object(const char *name) {
        Call c;
        call(app_, name, DISPATCH_PROPERTYGET, c);
        EXPECT_EQ(c.hr, S_OK) << name;
        if (c.result.vt != VT_DISPATCH) return nullptr;
        IDispatch *d = c.result.pdispVal;
        // Resets the variant without releasing, so the reference passes to the caller instead of
        // being dropped by Call's destructor.
        VariantInit(&c.result);
        return d;
    }
    // The host counts a call once its wait for done returns, just after the
    // client goes on: wait (with a limit) for the count.
    static bool servedReaches(int64_t n) {
        for (int i = 0; i < 2000 && qhAutomation_callsServed() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Compares for equality, so one call too many fails as well.
        return qhAutomation_callsServed() == n;
    }
    // The count once the host has counted every call made so far.
    static int64_t settledServed() {
        int64_t v = qhAutomation_callsServed();
        for (int i = 0; i < 400; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            int64_t w = qhAutomation_callsServed();
            // Two equal readings 5 ms apart are taken to mean that no count is outstanding.
            if (w == v) return v;
            v = w;
        }
        return v;
    }
    DISPID id(IDispatch *on, const char *name) {
        DISPID d = DISPID_UNKNOWN;
        EXPECT_EQ(qhOle_idOfName(on, name, &d), S_OK) << name;
        return d;
    }

    IDispatch *app_ = nullptr;
    std::thread server_;
    int64_t strings_ = 0, arrays_ = 0;
};

}  // namespace autotest
