/*
 * Opens libtiff handles, on a path or on client procedures, with message handlers and an
 * allocation limit set per handle. Both open functions build a short-lived options object that
 * carries these settings, and the handlers pass through one routine that counts, formats and shows
 * each message. Written handles are flushed before closing so that a failure can be reported.
 */
#include "codecs/tiff_binding.h"

#include <cstdarg>
#include <cstdio>

#include "quillhost/host.h"

namespace rio::tiff {

namespace {

// Bounds what one bogus file can make libtiff allocate in a single block.
constexpr tmsize_t kMaxSingleAlloc = tmsize_t(1) << 31;

struct OptionsFree {
    void operator()(TIFFOpenOptions *o) const { TIFFOpenOptionsFree(o); }
};

std::unique_ptr<TIFFOpenOptions, OptionsFree> makeOptions(MessageCount *count = nullptr) {
    std::unique_ptr<TIFFOpenOptions, OptionsFree> o(TIFFOpenOptionsAlloc());
    if (!o) return o;
    // `count` travels as the handlers' user data, so it must outlive the handle. When it is null,
    // messages are shown but not counted.
    TIFFOpenOptionsSetErrorHandlerExtR(o.get(), errorHandler, count);
    TIFFOpenOptionsSetWarningHandlerExtR(o.get(), messageHandler, count);
    TIFFOpenOptionsSetMaxSingleMemAlloc(o.get(), kMaxSingleAlloc);
    return o;
}

toff_t noSize(thandle_t) { return 0; }
// Returning 0 tells libtiff that mapping is not available, so it reads through readProc.
int noMap(thandle_t, void **, toff_t *) { return 0; }
void noUnmap(thandle_t, void *, toff_t) {}

}  // namespace

namespace {
int show(void *user, const char *fmt, va_list ap, void (*print)(const char *)) {
    if (user) {
        auto *count = static_cast<MessageCount *>(user);
        // Counted before the quiet test, so a silent handle still shows its caller that something
        // went wrong.
        ++count->n;
        if (count->quiet) return 1;
    }
    char text[256];
    // The format is libtiff's own; file names inside the arguments are data.
    std::vsnprintf(text, sizeof text, fmt, ap);
    print(text);
    return 1;  // handled: libtiff's default handlers stay silent
}
}  // namespace

int messageHandler(TIFF *, void *user, const char *, const char *fmt, va_list ap) {
    return show(user, fmt, ap, kelDialog_dmsgsPrint);
}

int errorHandler(TIFF *, void *user, const char *, const char *fmt, va_list ap) {
    return show(user, fmt, ap, kelDialog_dmsgsPrintDamage);
}

TiffPtr openFile(const char *path, const char *mode) {
    if (!path) return nullptr;
    auto o = makeOptions();
    if (!o) return nullptr;
    return TiffPtr(TIFFOpenExt(path, mode, o.get()));
}

TiffPtr openClient(const char *name, const char *mode, thandle_t handle, TIFFReadWriteProc readProc,
                   TIFFReadWriteProc writeProc, TIFFSeekProc seekProc, TIFFCloseProc closeProc,
                   TIFFSizeProc sizeProc, MessageCount *count) {
    auto o = makeOptions(count);
    if (!o) return nullptr;
    return TiffPtr(TIFFClientOpenExt(name, mode, handle, readProc, writeProc, seekProc, closeProc,
                                     sizeProc ? sizeProc : noSize, noMap, noUnmap, o.get()));
}

bool flushAndClose(TiffPtr &t) {
    bool ok = TIFFFlush(t.get()) == 1;
    // Closes the handle even when the flush failed, and leaves the caller's pointer null.
    t.reset();
    return ok;
}

}  // namespace rio::tiff
