/*
 * Gives the image commands readable text for statuses, types, orientations and logged messages,
 * and settles which type a file is read as. Type choice weighs the extension, looked up through
 * typeFromName, against the contents, both using functions fetched from the rasterio module at
 * call time. MessageReport works on the host's shared log: startFile sets the file that later
 * messages are credited to, and each flush prints and empties what has gathered since.
 */
#include "image_support.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "exif_orientation.h"
#include "quillhost/testing.h"
#include "rasterio/imagedlm.h"

std::string statusText(int32_t st) {
    struct Known {
        int32_t code;
        const char *name, *text;
    };
    static const Known kKnown[] = {
        {1, "1", "stopped"},
        {IMGERR_NOTTARN, "IMGERR_NOTTARN", "not a Tarn raster file"},
        {IMGERR_WRITE, "IMGERR_WRITE", "write failed"},
        {IMGERR_OPEN, "IMGERR_OPEN", "cannot open the file"},
        {IMGERR_FRAMECOUNT, "IMGERR_FRAMECOUNT", "wrong number of frames"},
        {IMGERR_NOMEMORY, "IMGERR_NOMEMORY", "out of memory"},
        {IMGERR_UNSUPPORTED, "IMGERR_UNSUPPORTED", "not supported for this image type"},
        {IMGERR_READ, "IMGERR_READ", "read failed (file too short or damaged)"},
        {IMGERR_TYPENOTFOUND, "IMGERR_TYPENOTFOUND", "image type not recognised"},
        {IMGERR_BADARG, "IMGERR_BADARG", "argument out of range for this type"},
        {IMGERR_NOSTRING, "IMGERR_NOSTRING", "no such string"},
        {IMGERR_CAPTURE, "IMGERR_CAPTURE", "screen capture failed"},
        {IMGERR_STOPPED, "IMGERR_STOPPED", "stopped"},
        {IMGERR_BADSCREEN, "IMGERR_BADSCREEN", "no such screen"},
        {IMGERR_BADHEADER, "IMGERR_BADHEADER", "malformed file header"},
        {IMGERR_NOAVI, "IMGERR_NOAVI", "video services not available"},
        {IMGERR_FAILED, "IMGERR_FAILED", "failed"},
    };
    for (const Known &k : kKnown) {
        if (k.code != st) continue;
        // Status 1 has no symbolic name, so the general form below would print "stopped (1, 1)".
        if (st == 1) return "stopped (status 1)";
        return std::string(k.text) + " (" + k.name + ", " + std::to_string(st) + ")";
    }
    return "unknown status " + std::to_string(st);
}

void MessageReport::startFile(const std::string &file) {
    qhLog_clear();
    file_ = file;
    // Forgetting the printed texts lets the next file report the same message again.
    shown_.clear();
}

bool MessageReport::flush() {
    bool damage = false;
    const int32_t n = qhLog_count();
    for (int32_t i = 0; i < n; ++i) {
        int32_t kind = 0;
        const char *text = qhLog_get(i, &kind);
        if (!text) continue;
        // Damage is noted before the duplicate check, so a repeated damage message still makes the
        // result true although nothing is printed for it.
        if (kind == QH_MSG_DAMAGE) damage = true;
        // Trailing newlines and full stops go first, so "bad row.\n" and "bad row" count as one
        // text in shown_.
        std::string t(text);
        while (!t.empty() && (t.back() == '\n' || t.back() == '.')) t.pop_back();
        if (!shown_.insert(t).second) continue;
        std::fprintf(stderr, "quillhost %s: %s%s%s\n", command_.c_str(), file_.c_str(),
                     file_.empty() ? "" : ": ", t.c_str());
    }
    qhLog_clear();
    return damage;
}

namespace {

std::string lowerExtension(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "v1.2/scan" has no extension, while
    // "v1.2/scan.TIF" gives "tif".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF, which bytes above 127 can be where char is signed.
    for (char &c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

bool isTarn(int32_t t) {
    switch (t) {
        case IMAGETYPE_TARNRGB: case IMAGETYPE_TARNRLE: case IMAGETYPE_TARNBUM:
        case IMAGETYPE_TARNCOT: case IMAGETYPE_TARNCIT: case IMAGETYPE_TARNTG4:
        case IMAGETYPE_TARNANY: case IMAGETYPE_TARNT29: return true;
        default: return false;
    }
}

// Variants of one format count as agreement, so an LZW TIFF whose name maps to plain TIFF raises
// no contradiction in inputType.
bool sameFamily(int32_t a, int32_t b) {
    if (a == b) return true;
    const bool tiffA = a == IMAGETYPE_TIFF || a == IMAGETYPE_TIFFLZW;
    const bool tiffB = b == IMAGETYPE_TIFF || b == IMAGETYPE_TIFFLZW;
    return (tiffA && tiffB) || (isTarn(a) && isTarn(b));
}

}  // namespace

int32_t typeFromName(const std::string &path) {
    const std::string e = lowerExtension(path);
    // These spellings are settled before the module lookup, so they work even when the export
    // cannot be found.
    if (e == "tiff") return IMAGETYPE_TIFF;
    if (e == "jpeg" || e == "jpe") return IMAGETYPE_JPEG;
    auto byExt = QH_MODULE_EXPORT("rasterio", imageDLM_typeFromExtension);
    return byExt ? byExt(path.c_str()) : IMGERR_BADARG;
}

int32_t inputType(const std::string &path, std::string *note) {
    auto byFile = QH_MODULE_EXPORT("rasterio", imageDLM_typeFromFile);
    auto byExt = QH_MODULE_EXPORT("rasterio", imageDLM_typeFromExtension);
    if (!byFile || !byExt) return -1;
    const int32_t byName = typeFromName(path);
    const int32_t byContent = byFile(path.c_str());
    // Both guesses must be recognised before they can contradict each other. The note is written
    // only here and is otherwise left untouched, so a caller reusing the string must clear it.
    if (byContent >= 0 && byName >= 0 && !sameFamily(byName, byContent)) {
        if (note)
            *note = "the contents are " + typeName(byContent) + ", not " + typeName(byName) +
                    " as the name says; read by contents";
        return byContent;
    }
    if (byExt(path.c_str()) >= 0) return -1;  // the library resolves it as ever
    // Reached when the library's table lacks the extension: recognised contents win, and a ".jpeg"
    // file with unrecognised contents still falls back to the JPEG type from its name.
    if (byContent >= 0) return byContent;
    return byName >= 0 ? byName : -1;
}

std::string typeName(int32_t t) {
    char name[IMAGE_FORMATNAME_MAX];
    // The type number doubles as the index into the string list; a negative type or a failed load
    // falls through to the bare number.
    if (t >= 0 && kelResource_loadFromStringList(name, nullptr, -7502, t) == 0)
        return std::string(name) + " (type " + std::to_string(t) + ")";
    return "type " + std::to_string(t);
}

int32_t jpegOrientation(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    // The headers before the image data; EXIF is at most one 64 KiB segment.
    std::vector<uint8_t> head(256 * 1024);
    size_t n = std::fread(head.data(), 1, head.size(), f);
    std::fclose(f);
    // Only the n bytes actually read are passed on, so a file shorter than the buffer is fine.
    return exif::jpegOrientation(head.data(), n);
}

const char *orientationName(int32_t o) {
    // The empty entry at index 0 lets the orientation index the table directly: 6 gives
    // "right-top".
    static const char *const kNames[] = {"",
                                         "top-left (upright)",
                                         "top-right (mirrored)",
                                         "bottom-right (turned 180)",
                                         "bottom-left (mirrored upside down)",
                                         "left-top (transposed)",
                                         "right-top (turned 90 clockwise to view)",
                                         "right-bottom (transverse)",
                                         "left-bottom (turned 90 anticlockwise to view)"};
    return o >= 1 && o <= 8 ? kNames[o] : "none";
}
