// quillhost automation run|list: scripts against the host's Application
// object, the host's main thread serving each call's hand-off.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "automation_script.h"
#include "commands.h"
#include "output_file.h"
#include "quillhost/script.h"

namespace {

// Fills x from the module and registers the host library with it, in that order, because the
// registration works through the exports just found. Each failure prints its own message, except
// that of requireModule, so callers just return 1.
bool loadExports(QhAutomationExports &x) {
    if (!requireModule("automation")) return false;
    const char *missing = nullptr;
    if (qhAutomation_exportsFromModule(&x, &missing) != 0) {
        std::fprintf(stderr, "quillhost: automation has no export %s\n", missing ? missing : "?");
        return false;
    }
    int32_t r = qhAutomation_registerLibrary(&x);
    if (r != 0) {
        std::fprintf(stderr, "quillhost automation: registering the host library failed (%d)\n", r);
        return false;
    }
    return true;
}

int usageError(const char *why) {
    std::fprintf(stderr, "quillhost automation: %s\nusage: quillhost automation run SCRIPT|- [--trace] [--keep-going]\n"
                         "       quillhost automation list\n", why);
    return 2;
}

// Parses the script, then runs it on a second thread while this thread serves the calls. Script
// errors are not reported here: the Runner prints them and counts them as failures.
int runScript(const std::vector<std::string> &args) {
    std::string path;
    autoscript::RunOptions o;
    // The loop starts at 1 because args[0] is the word "run".
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--trace") {
            o.trace = true;
        } else if (args[i] == "--keep-going") {
            o.keepGoing = true;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            return usageError(("unknown option '" + args[i] + "'").c_str());
        } else if (path.empty()) {
            path = args[i];
        } else {
            return usageError("one script at a time");
        }
    }
    if (path.empty()) return usageError("a script (or - for standard input) is needed");
    std::string text;
    if (path == "-") {
        // Stream buffer iterators copy the bytes unchanged. Formatted reading would drop blanks
        // and line ends, and the parser needs the line ends to separate and number statements.
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        o.name = "<stdin>";
    } else {
        std::ifstream f(path, std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "quillhost automation: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
        text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        o.name = path;
    }
    autoscript::Script script = autoscript::parse(text.data(), text.size());

    QhAutomationExports x{};
    if (!loadExports(x)) return 1;
    // This reference is held until the client thread releases it, after the Runner that borrows it
    // is gone.
    IDispatch *app = nullptr;
    HRESULT hr = qhAutomation_application(&x, &app);
    if (FAILED(hr)) {
        std::fprintf(stderr, "quillhost automation: no Application object (%s)\n", autoscript::statusText(hr).c_str());
        return 1;
    }
    installStopSignals();  // Ctrl-C: the script stops after the current call
    o.stopped = [] { return stopSignal() != 0; };
    // The progress line is shown on a terminal for scripts of 100 statements or more; shorter
    // scripts run without it.
    const bool terminal = isatty(STDERR_FILENO) != 0 && script.statements.size() >= 100;
    // Starting from the present time keeps the first 100 ms quiet. The progress function captures
    // this variable by reference and runs on the client thread, which is joined before the
    // variable goes away.
    auto lastShown = std::chrono::steady_clock::now();
    if (terminal)
        o.progress = [&](int32_t line, int32_t lines) {
            auto now = std::chrono::steady_clock::now();
            if (now - lastShown < std::chrono::milliseconds(100)) return;
            lastShown = now;
            std::fprintf(stderr, "\rline %d of %d", line, lines);
        };
    // The client thread writes this and the main thread reads it after join(), so it needs no
    // atomic.
    int32_t failures = 0;
    // the client thread is the automation thread; this one is the host's
    std::thread client([&] {
        {
            autoscript::Runner runner(app, o);
            failures = runner.run(script);
        }  // the variables' objects are released while the host still serves
        // The order matters: the Runner's variables go first, then the Application reference, then
        // the stop. Releasing an object may itself need the serving thread, and once
        // qhAutomation_stop() has run the serve loop ends.
        app->Release();
        qhAutomation_stop();
    });
    // Blocks until the client calls qhAutomation_stop(). A new exit path in the client thread has
    // to make that call as well, or this thread would wait on.
    qhAutomation_serve(&x, -1);  // the host stands still for as long as a call runs
    client.join();
    if (terminal) std::fprintf(stderr, "\r\033[K");
    std::fflush(stdout);
    // The Runner counts a stop as a failure too, so the signal is tested first to return its own
    // status instead of 1.
    if (stopSignal()) return stopExitStatus();
    return failures ? 1 : 0;
}

int cmdAutomation(const std::vector<std::string> &args) {
    if (args.empty()) return usageError("run or list?");
    if (args[0] == "run") return runScript(args);
    if (args[0] == "list") {
        if (args.size() > 1) return usageError("list takes no arguments");
        // The list comes from the module itself: verifyObjects() runs on the main thread without
        // an Application object, a client thread or a serve loop.
        QhAutomationExports x{};
        if (!loadExports(x)) return 1;
        x.verifyObjects();
        return 0;
    }
    return usageError(("unknown subcommand '" + args[0] + "'").c_str());
}

// Initializing this constant registers the command at program start; the value is not read here.
const bool kRegistered = registerCommand(
    {"automation", "script the host through its automation object", "run SCRIPT|- [--trace] [--keep-going] | list",
     "run: runs a script (docs/automation-scripts.md) against the host's Application\n"
     "object: one statement per line, each call checked and served by the host's\n"
     "main thread. Results of bare expressions and print statements go to standard\n"
     "output; a failing call prints SCRIPT:LINE: Member: STATUS on standard error and\n"
     "stops the script (--keep-going runs on). --trace shows each call's dispid,\n"
     "flags, status and time. Exits 1 after a failure, 2 on a usage error.\n"
     "list: registers the host's macro library and prints the objects, their\n"
     "members, tables, indices and types.",
     cmdAutomation});

}  // namespace
