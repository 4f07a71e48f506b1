// A script's calls per second: Invoke by dispid of Application.Add(2, 40)
// from a client thread with the host serving on its own thread (hand-off
// included), beside the same host function called directly; the hand-off
// alone (Nop) and by-name calls (GetIDsOfNames + Invoke). Then the events'
// one-way wake-up (ping-pong, halved) beside std::binary_semaphore.
#include <benchmark/benchmark.h>

#include <semaphore>
#include <thread>

#include "automation/automation.h"
#include "internal.h"
#include "ole/client.h"
#include "quillhost/script.h"

namespace {

struct Host {
    IDispatch *app = nullptr;
    std::thread server;
    DISPID add = 0, nop = 0;
    Host() {
        qhAutomation_registerLibrary(&automationExports());
        qhAutomation_application(&automationExports(), &app);
        server = std::thread([] { qhAutomation_serve(&automationExports(), 60000); });
        qhOle_idOfName(app, "Add", &add);
        qhOle_idOfName(app, "Nop", &nop);
    }
    ~Host() {
        app->Release();
        qhAutomation_stop();
        server.join();
    }
};
Host &host() {
    static Host h;
    return h;
}

VARIANT i4(int32_t x) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4, v.lVal = x;
    return v;
}

void DispatchById_Add(benchmark::State &st) {
    Host &h = host();
    VARIANT args[2] = {i4(40), i4(2)};  // last first
    DISPPARAMS p{args, nullptr, 2, 0};
    for (auto _ : st) {
        VARIANT r;
        VariantInit(&r);
        h.app->Invoke(h.add, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr);
        benchmark::DoNotOptimize(r.lVal);
    }
    st.SetItemsProcessed(st.iterations());
}

void DispatchById_Nop(benchmark::State &st) {
    Host &h = host();
    DISPPARAMS p{nullptr, nullptr, 0, 0};
    for (auto _ : st) {
        VARIANT r;
        VariantInit(&r);
        h.app->Invoke(h.nop, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr);
    }
    st.SetItemsProcessed(st.iterations());
}

void DispatchByName_Add(benchmark::State &st) {
    Host &h = host();
    VARIANT args[2] = {i4(2), i4(40)};  // reading order
    for (auto _ : st) {
        VARIANT r;
        VariantInit(&r);
        qhOle_callByName(h.app, "Add", DISPATCH_METHOD, args, 2, &r, nullptr, nullptr);
        benchmark::DoNotOptimize(r.lVal);
    }
    st.SetItemsProcessed(st.iterations());
}

// The host function Add through the same accessors, with no dispatch and no
// hand-off.
void Direct_Add(benchmark::State &st) {
    Host &h = host();
    (void)h;
    KelFunction cb = nullptr;
    kelScript_getProtoTableCallback(&cb, 10);
    VARIANT args[2] = {i4(40), i4(2)};
    DISPPARAMS p{args, nullptr, 2, 0};
    UINT err = 0;
    for (auto _ : st) {
        VARIANT r;
        VariantInit(&r);
        autoint::CallFrame f{{&p, &r, &err, autoint::application(false), nullptr}, nullptr};
        cb(0, 10, 1, 2, reinterpret_cast<intptr_t>(&f.context), reinterpret_cast<intptr_t>(&autoint::accessors()));
        benchmark::DoNotOptimize(r.lVal);
    }
    st.SetItemsProcessed(st.iterations());
}

// One round trip per iteration: two one-way wake-ups (half the time each).
void EventPingPong(benchmark::State &st) {
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr), pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> done{false};
    std::thread t([&] {
        while (WaitForSingleObject(ping, INFINITE) == WAIT_OBJECT_0 && !done.load()) SetEvent(pong);
    });
    for (auto _ : st) {
        SetEvent(ping);
        WaitForSingleObject(pong, INFINITE);
    }
    done.store(true);
    SetEvent(ping);
    t.join();
    CloseHandle(ping);
    CloseHandle(pong);
}

void SemaphorePingPong(benchmark::State &st) {
    std::binary_semaphore ping(0), pong(0);
    std::atomic<bool> done{false};
    std::thread t([&] {
        for (;;) {
            ping.acquire();
            if (done.load()) return;
            pong.release();
        }
    });
    for (auto _ : st) {
        ping.release();
        pong.acquire();
    }
    done.store(true);
    ping.release();
    t.join();
}

}  // namespace

BENCHMARK(DispatchById_Add)->UseRealTime();
BENCHMARK(Direct_Add)->UseRealTime();
BENCHMARK(DispatchById_Nop)->UseRealTime();
BENCHMARK(DispatchByName_Add)->UseRealTime();
BENCHMARK(EventPingPong)->UseRealTime();
BENCHMARK(SemaphorePingPong)->UseRealTime();
BENCHMARK_MAIN();
