// String lists and message lists of the host's resources and of its
// applications'. The stand-in holds them in one table keyed by (application,
// list, index), the host's own under no application; a fetch looks in the
// current application's strings first. Copies are bounded.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "quillhost/host.h"
#include "internal.h"

namespace {

// Display names of the image types, by type code.
const char *const kFormatNames[28] = {
    "TIFF",
    "Tarn RGB",
    "Targa",
    "TIFF (LZW compressed)",
    "PICT",
    "PCX",
    "Encapsulated PostScript",
    "GIF",
    "WordPerfect Graphics",
    "Windows BMP",
    "Sun Raster",
    "SCMI",
    "RGB Planes",
    "Tarn Run Length",
    "FLI Animation",
    "FLC Animation",
    "Tarn RGB (bum)",
    "Tarn Continuous Tone",
    "JPEG (JFIF)",
    "Tarn CCITT Group 4",
    "Tarn Tiled Group 4",
    "CCITT Fax",
    "CALS Raster",
    "Tarn (any type)",
    "Run Length Coded",
    "Tarn Type 29",
    "AVI Movie",
    "Procedural Image",
};

// One table for the host and all applications. The lock covers every access after construction,
// and a null descriptor in the key marks the host's own strings.
struct Store {
    std::mutex lock;
    std::map<std::tuple<const KelDesc *, int32_t, int32_t>, std::string> strings;
    Store() {
        // The type code is the index, and the same 28 names are entered under both lists, so
        // either list number gives the same text for codes 0 to 27.
        for (int32_t i = 0; i < 28; ++i) {
            strings[{nullptr, -7502, i}] = kFormatNames[i];
            strings[{nullptr, -7503, i}] = kFormatNames[i];
        }
        // Index 99 lies outside the type codes and is entered for list -7502 alone.
        strings[{nullptr, -7502, 99}] = "Any type";
        // Messages of the image display.
        strings[{nullptr, -7501, 2121}] = "Image file %s not found";
        strings[{nullptr, -7501, 2405}] = "This type of image cannot be displayed: %s";
        // Messages of the OpenGL views.
        strings[{nullptr, 399, 53}] = "Pattern map %s not found";
        strings[{nullptr, 399, 54}] = "Pattern map %s cannot be read";
        strings[{nullptr, 399, 55}] = "No display list for pattern map %s";
        strings[{nullptr, 399, 56}] = "Loading pattern map %s";
        strings[{nullptr, 399, 57}] = "Recording view update";
        strings[{nullptr, 399, 58}] = " [cached]";
        strings[{nullptr, 399, -116}] = "Not enough memory for pattern map %s";
    }
};

// The store is allocated once and never destroyed, so strings can still be fetched or removed by
// code that runs during static destruction at exit.
Store &store() {
    static auto *s = new Store;
    return *s;
}

// Copies the text out while the lock is held, so a later define or remove cannot change what the
// caller got. On failure the output string is left as it was. An application that defines (399,
// 53) sees its own text while it is current; otherwise the host's "Pattern map %s not found" is
// found.
bool lookup(int32_t list, int32_t index, std::string &out) {
    Store &s = store();
    std::lock_guard<std::mutex> g(s.lock);
    // Starting at end() lets one test below cover both cases that fall back to the host: no
    // current application, and no such string in it.
    auto it = s.strings.end();
    if (currKelDescP) it = s.strings.find({currKelDescP, list, index});
    if (it == s.strings.end()) it = s.strings.find({nullptr, list, index});
    if (it == s.strings.end()) return false;
    out = it->second;
    return true;
}

// The buffer must hold KEL_RSC_STRING_MAX bytes. Longer text is cut to one byte less, which leaves
// room for the terminator.
void copyBounded(char *buffer, const std::string &text) {
    size_t n = std::min(text.size(), static_cast<size_t>(KEL_RSC_STRING_MAX - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace

extern "C" {

// Returns the raw text, so a "%s" in a message stays in it unexpanded. On failure the buffer is
// not touched.
int32_t kelResource_loadFromStringList(char *buffer, void *, int32_t list, int32_t index) {
    std::string text;
    if (!buffer || !lookup(list, index, text)) return -1;
    copyBounded(buffer, text);
    return 0;
}

int32_t kelRsrc_fetchString(char *buffer, void *, int32_t list, int32_t msg) {
    std::string text;
    if (!buffer || !lookup(list, msg, text)) return -1;
    copyBounded(buffer, text);
    return 0;
}

// Replaces an existing text. Null is stored as an empty string, which a fetch still finds, unlike
// an entry taken out with kelResource_remove.
void kelResource_define(int32_t list, int32_t index, const char *text) {
    Store &s = store();
    std::lock_guard<std::mutex> g(s.lock);
    s.strings[{nullptr, list, index}] = text ? text : "";
}

void kelResource_remove(int32_t list, int32_t index) {
    Store &s = store();
    std::lock_guard<std::mutex> g(s.lock);
    s.strings.erase({nullptr, list, index});
}

// A null descriptor gives the same key as kelResource_define, so the text then becomes one of the
// host's own.
void qhResource_defineFor(const KelDesc *desc, int32_t list, int32_t index, const char *text) {
    Store &s = store();
    std::lock_guard<std::mutex> g(s.lock);
    s.strings[{desc, list, index}] = text ? text : "";
}

void qhResource_removeAllFor(const KelDesc *desc) {
    // Null is the key of the host's own strings; going on would wipe all of them.
    if (!desc) return;
    Store &s = store();
    std::lock_guard<std::mutex> g(s.lock);
    for (auto it = s.strings.begin(); it != s.strings.end();)
        it = std::get<0>(it->first) == desc ? s.strings.erase(it) : std::next(it);
}

// Message texts are the host's own resources, so they serve as formats.
int32_t kelOutput_rscPrintf(int32_t field, void *, int32_t list, int32_t msg, ...) {
    // The format is a private copy, so the store's lock is already free while the text is expanded
    // and printed.
    std::string format;
    if (!lookup(list, msg, format)) return -1;
    char text[KEL_RSC_STRING_MAX * 4];
    va_list ap;
    va_start(ap, msg);
    std::vsnprintf(text, sizeof text, format.c_str(), ap);
    va_end(ap);
    // The expanded text goes through "%s" because it may itself contain percent signs, for example
    // from a file name, and these must not be read as conversions a second time.
    kelOutput_printf(field, "%s", text);
    return 0;
}

// Works like kelOutput_rscPrintf but writes to the caller's buffer, which must hold
// KEL_RSC_STRING_MAX bytes. Longer results are cut and still terminated.
int32_t kelOutput_rscsPrintf(char *out, void *, int32_t list, int32_t msg, ...) {
    std::string format;
    if (!out || !lookup(list, msg, format)) return -1;
    va_list ap;
    va_start(ap, msg);
    std::vsnprintf(out, KEL_RSC_STRING_MAX, format.c_str(), ap);
    va_end(ap);
    return 0;
}

}  // extern "C"
