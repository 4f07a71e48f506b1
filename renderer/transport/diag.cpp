// The discarded diagnostic sink and the layer's error numbers.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "renderer/transport.h"

namespace rtr {
namespace {
constexpr size_t kKeep = 256;
bool g_capture = false;
std::deque<std::string> g_reports;
char g_detail[512] = "";

// Indexed by PPMerrno, so the order must match the numbers given to setPPMerror; createPath, for
// example, uses 2 for lack of space and 3 for a duplicate name.
const char *const kTexts[] = {
    "No error (PPMerrno is 0)",
    "No communication descriptors left",
    "No circular buffer space left",
    "Duplicate name used for comm path",
    "Could not load executable file into PPM",
    "Received an unexpected response from APX",
    "APX returned an error while creating a process",
    "Error while reading configuration file",
    "Out of dynamic memory",
    "No communication path exists with specified name",
    "System call returned an error",
    "Unrecognized magic number in image header",
};
}  // namespace

int32_t PPMerrno = 0;

// Nothing is formatted while capture is off. Captured text is cut at 1023 characters, and once 256
// reports are held a new one pushes out the oldest.
void diag(const char *format, ...) {
    if (!g_capture) return;  // the sink discards
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    g_reports.emplace_back(text);
    if (g_reports.size() > kKeep) g_reports.pop_front();
}

// Switching capture off keeps the reports already gathered; diagClear drops them.
void diagCapture(bool on) { g_capture = on; }
bool diagCapturing() { return g_capture; }
int32_t diagCount() { return static_cast<int32_t>(g_reports.size()); }
// Index 0 is the oldest report still held. The pointer dies when its report is pushed out or
// cleared.
const char *diagGet(int32_t i) {
    if (i < 0 || static_cast<size_t>(i) >= g_reports.size()) return nullptr;
    return g_reports[static_cast<size_t>(i)].c_str();
}
bool diagContains(const char *needle) {
    for (const std::string &s : g_reports)
        if (s.find(needle) != std::string::npos) return true;
    return false;
}
void diagClear() { g_reports.clear(); }

const char *PPMerrorDetail() { return g_detail; }

const char *PPMerrorText(int32_t number) {
    if (number < 0 || number >= static_cast<int32_t>(sizeof kTexts / sizeof kTexts[0])) return "";
    return kTexts[number];
}

// Number and detail are stored whether or not capture is on; each call replaces the previous
// error.
void setPPMerror(int32_t number, const char *format, ...) {
    PPMerrno = number;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(g_detail, sizeof g_detail, format, ap);
    va_end(ap);
    // The detail goes through "%s" because it may itself contain percent signs, for example from a
    // file name.
    diag("%s", g_detail);
}

}  // namespace rtr
