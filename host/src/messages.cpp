// Diagnostics and messages. Every message lands in one log that tests read;
// the host program echoes it to the terminal.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "quillhost/image_display.h"
#include "quillhost/testing.h"
#include "internal.h"

namespace {
struct Entry {
    int32_t kind;
    std::string text;
};
std::mutex gLock;
// The log keeps the newest messages only, so a long session (or a stream of
// warnings from a damaged file) cannot grow it without bound.
constexpr size_t kLogCapacity = 4096;
std::deque<Entry> &entries() {
    // Never destroyed, so messages logged during shutdown still have a place to go.
    static auto *v = new std::deque<Entry>;
    return *v;
}
bool gEcho = false;

const char *kindName(int32_t k) {
    switch (k) {
        case QH_MSG_STATUS: return "status";
        case QH_MSG_ERROR: return "error";
        case QH_MSG_DIALOG: return "message";
        case QH_MSG_BOX: return "message box";
        case QH_MSG_DISPLAYERROR: return "error";
        case QH_MSG_DAMAGE: return "damaged data";
        default: return "output";
    }
}

// Formats into the stack buffer first and turns to the heap only for long texts. A null format or
// a formatting error gives an empty string.
std::string vformat(const char *format, va_list ap) {
    if (!format) return {};
    char small[512];
    va_list copy;
    // The first vsnprintf uses up its argument list, so it gets a copy and ap stays fresh for a
    // second pass.
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    // n excludes the terminator: 511 characters fit in the buffer, 512 do not.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    // One extra byte gives vsnprintf room for its terminator, which the resize below then cuts
    // off.
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), format, ap);
    s.resize(static_cast<size_t>(n));
    return s;
}
}  // namespace

// Single entry point to the log, also used by the allocators while they hold the ledger lock. It
// must therefore never call back into those allocators.
void qhInternal_log(int32_t kind, const char *text) {
    std::lock_guard<std::mutex> g(gLock);
    // Dropping the oldest entry before adding keeps the size at 4096 or below. Once the log is
    // full, each new message shifts the indices that qhLog_get takes by one.
    if (entries().size() >= kLogCapacity) entries().pop_front();
    entries().push_back({kind, text ? text : ""});
    if (gEcho) std::fprintf(stderr, "quillhost %s: %s\n", kindName(kind), text ? text : "");
}

extern "C" {

FILE *operSys_getStderr(void) { return stderr; }

int32_t operSys_fprintf(FILE *stream, const char *format, ...) {
    if (!stream || !format) return -1;
    va_list ap;
    va_start(ap, format);
    int n = std::vfprintf(stream, format, ap);
    va_end(ap);
    return n;
}

size_t operSys_fwrite(const void *data, size_t size, size_t count, FILE *stream) {
    if (!stream || !data) return 0;
    return std::fwrite(data, size, count, stream);
}

int32_t operSys_fflush(FILE *stream) { return std::fflush(stream); }

char *strupr(char *s) {
    // The cast to unsigned char matters: toupper is undefined for negative values other than EOF,
    // and plain char may be signed. A null s skips the loop and is returned.
    for (char *p = s; p && *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return s;
}

char *strlwr(char *s) {
    for (char *p = s; p && *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return s;
}

// Compares without regard to case; both strings must be non-null. The result is the difference of
// the first unequal lowercased characters, so only its sign and zero carry meaning.
int strcmpi(const char *a, const char *b) {
    for (;; ++a, ++b) {
        int ca = std::tolower(static_cast<unsigned char>(*a));
        int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb || ca == 0) return ca - cb;
    }
}

// A macro because va_start has to run in the variadic function itself. The text is complete before
// qhInternal_log takes the lock.
#define QH_LOG_FORMAT(kind, format)        \
    do {                                   \
        va_list ap;                        \
        va_start(ap, format);              \
        std::string t = vformat(format, ap); \
        va_end(ap);                        \
        qhInternal_log(kind, t.c_str());   \
    } while (0)

void kelOutput_printf(int32_t, const char *format, ...) { QH_LOG_FORMAT(QH_MSG_PRINTF, format); }
void kelOutput_status(const char *format, ...) { QH_LOG_FORMAT(QH_MSG_STATUS, format); }
void kelOutput_error(const char *format, ...) { QH_LOG_FORMAT(QH_MSG_ERROR, format); }
void dlmSystem_displayError(const char *format, ...) { QH_LOG_FORMAT(QH_MSG_DISPLAYERROR, format); }

void kelDialog_dmsgsPrint(const char *text) { qhInternal_log(QH_MSG_DIALOG, text); }
void kelDialog_dmsgsPrintDamage(const char *text) { qhInternal_log(QH_MSG_DAMAGE, text); }

int32_t kelDialog_openMessageBox(int32_t, const char *text, int32_t) {
    qhInternal_log(QH_MSG_BOX, text);
    // There is no user to ask, so each box is logged and answered with 1 at once.
    return 1;
}

int32_t qhLog_count(void) {
    std::lock_guard<std::mutex> g(gLock);
    return static_cast<int32_t>(entries().size());
}

// The text belongs to the log: the pointer is good only until its entry is dropped or the log is
// cleared. An index out of range gives null and leaves kind untouched.
const char *qhLog_get(int32_t i, int32_t *kind) {
    std::lock_guard<std::mutex> g(gLock);
    if (i < 0 || static_cast<size_t>(i) >= entries().size()) return nullptr;
    if (kind) *kind = entries()[static_cast<size_t>(i)].kind;
    return entries()[static_cast<size_t>(i)].text.c_str();
}

void qhLog_clear(void) {
    std::lock_guard<std::mutex> g(gLock);
    entries().clear();
}

void qhLog_setEcho(int32_t on) { gEcho = on != 0; }

}  // extern "C"

// ---- The image display dialog ---------------------------------------------------

namespace {
struct ImageDialog {
    bool open = false;
    bool cannotOpen = false;
    std::string shown;
};
ImageDialog &imageDialog() {
    static ImageDialog d;
    return d;
}
constexpr int32_t kImageDialogId = -80;
}  // namespace

extern "C" {

void *kelDialog_find(int32_t id) {
    ImageDialog &d = imageDialog();
    return id == kImageDialogId && d.open ? &d : nullptr;
}

int32_t kelDialog_sendFileName(void *dialog, const char *path) {
    if (!dialog || dialog != &imageDialog() || !path) return -1;
    imageDialog().shown = path;
    qhInternal_log(QH_MSG_DIALOG, ("dialog -80 shows " + std::string(path)).c_str());
    return 0;
}

int32_t kelDialog_open(int32_t id, const char *path) {
    ImageDialog &d = imageDialog();
    if (id != kImageDialogId || d.cannotOpen) {
        qhInternal_log(QH_MSG_DIALOG, ("dialog " + std::to_string(id) + " cannot be opened").c_str());
        return -1;
    }
    d.open = true;
    d.shown = path ? path : "";
    qhInternal_log(QH_MSG_DIALOG, ("dialog -80 opened on " + d.shown).c_str());
    return 0;
}

void qhDialog_setCannotOpen(int32_t on) { imageDialog().cannotOpen = on != 0; }

void qhDialog_reset(void) {
    ImageDialog &d = imageDialog();
    d.open = false;
    d.cannotOpen = false;
    d.shown.clear();
}

const char *qhDialog_shownFile(void) {
    ImageDialog &d = imageDialog();
    return d.open ? d.shown.c_str() : "";
}

}  // extern "C"
