// The libtiff binding shared by the TIFF codec and the group 4 coder: handles
// are opened with per-handle message handlers (the operation's own, never a
// process-wide one), and closed by their owner on every exit.
#pragma once
#include <cstdint>
#include <memory>

#include <tiffio.h>

namespace rio::tiff {

// Counts the messages libtiff gave about one handle.
struct MessageCount {
    int32_t n = 0;
    bool quiet = false;  // count only: nothing reaches the message dialog
};

// libtiff's errors and warnings, formatted into 256 bytes and shown in the
// host's message dialog as text; counted in the MessageCount given as user
// data, if any.
int messageHandler(TIFF *, void *user, const char *module, const char *fmt, va_list ap);
// libtiff's errors the same way, marked as damage: libtiff reports a failed
// strip or tile (a decoding error, a short read) as an error and may still
// hand back the rest of the image, and the caller must be able to tell.
int errorHandler(TIFF *, void *user, const char *module, const char *fmt, va_list ap);

struct TiffClose {
    void operator()(TIFF *t) const {
        if (t) TIFFClose(t);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffClose>;

// Opens a file ("r" or "wl") with the module's message handlers.
TiffPtr openFile(const char *path, const char *mode);

// Opens a handle on client procedures (memory) with the same handlers.
TiffPtr openClient(const char *name, const char *mode, thandle_t handle, TIFFReadWriteProc readProc,
                   TIFFReadWriteProc writeProc, TIFFSeekProc seekProc, TIFFCloseProc closeProc,
                   TIFFSizeProc sizeProc, MessageCount *count = nullptr);

// Closes a written handle and reports whether everything reached the file:
// the pending data and directory are flushed first, and a failed flush is an
// error even though TIFFClose itself reports nothing.
bool flushAndClose(TiffPtr &t);

}  // namespace rio::tiff
