// Script text through the reader and the runner, against the host library
// with a host thread serving (statements capped per input).
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "../tools/automation_script.h"
#include "automation/automation.h"
#include "quillhost/script.h"

namespace {

struct Host {
    IDispatch *app = nullptr;
    std::thread server;
    FILE *sink = nullptr;
    Host() {
        qhAutomation_registerLibrary(&automationExports());
        qhAutomation_setElementLimit(64);  // arrays of a million objects only cost time
        qhAutomation_application(&automationExports(), &app);
        server = std::thread([] { qhAutomation_serve(&automationExports(), 60000); });
        sink = std::fopen("/dev/null", "w");
        std::atexit([] {
            qhAutomation_stop();
            host().server.join();
        });
    }
    static Host &host();
};
Host &Host::host() {
    static Host *h = new Host;
    return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Host &h = Host::host();
    if (!h.app || !h.sink) return 0;
    autoscript::Script s = autoscript::parse(reinterpret_cast<const char *>(data), size, 64);
    autoscript::RunOptions o;
    o.keepGoing = true;
    o.out = o.err = h.sink;
    autoscript::Runner r(h.app, o);
    r.run(s);
    return 0;
}
