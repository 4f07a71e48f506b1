// The host program: loads the modules into the host stand-in and lets a
// person use them from the command line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "quillhost/testing.h"

// Sanitizer builds of the program. Modules and their libraries arrive by
// dlopen, so their thread-local blocks are dynamic TLS (libjpeg keeps one for
// its SIMD choice); the leak checker's tracking of those blocks through
// __tls_get_addr goes wrong on this C library and its tracer faults at exit
// ("Tracer caught signal 11"). Nothing of ours lives in thread-local storage,
// so that tracking is off. A failed allocation returns null, as it does in
// a plain build, so that the program's own "out of memory" is what a user
// sees. ASAN_OPTIONS still overrides both.
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() {
    return "intercept_tls_get_addr=0:allocator_may_return_null=1";
}

namespace {

void usage(FILE *out) {
    std::fprintf(out,
                 "usage: quillhost [--modules DIR] COMMAND [ARGS...]\n"
                 "       quillhost --version\n"
                 "\n"
                 "commands:\n");
    int width = 0;
    for (const Command &c : commands()) width = std::max(width, static_cast<int>(std::strlen(c.name)));
    for (const Command &c : commands()) std::fprintf(out, "  %-*s  %s\n", width, c.name, c.summary);
    std::fprintf(out,
                 "\n"
                 "Modules are loaded from DIR, $QUILLHOST_MODULE_PATH, or the folder of\n"
                 "libquillhost.so. 'quillhost COMMAND --help' describes one command.\n");
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    while (i < args.size() && args[i].rfind("--", 0) == 0) {
        if (args[i] == "--help" || args[i] == "-h") {
            usage(stdout);
            return 0;
        }
        if (args[i] == "--version") {
            std::printf("quillhost %s\n", QH_VERSION);
            return 0;
        }
        if (args[i] == "--modules") {
            if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1].rfind("--", 0) == 0) {
                std::fprintf(stderr, "quillhost: --modules needs a folder\n");
                return 2;
            }
            setenv("QUILLHOST_MODULE_PATH", args[i + 1].c_str(), 1);
            i += 2;
            continue;
        }
        std::fprintf(stderr, "quillhost: unknown option '%s'\n", args[i].c_str());
        usage(stderr);
        return 2;
    }
    if (i >= args.size()) {
        usage(stderr);
        return 2;
    }
    const std::string name = args[i];
    std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    for (const Command &c : commands()) {
        if (name != c.name) continue;
        for (const auto &a : rest)
            if (a == "--help" || a == "-h") {
                std::printf("usage: quillhost %s %s\n\n%s\n", c.name, c.usage, c.help);
                return 0;
            }
        qhLog_setEcho(1);
        return c.run(rest);
    }
    std::fprintf(stderr, "quillhost: unknown command '%s'\n", name.c_str());
    usage(stderr);
    return 2;
}
