// Image type registry, import and export lists, and type resolution.
#include "registry.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "codecs/tarn_header.h"
#include "common/checked.h"
#include "common/raster.h"
#include "detect.h"
#include "quillhost/hostmem.h"
#include "rasterio/imagedlm.h"

namespace rio {

namespace {

constexpr uint32_t kText = fourCC("TEXT");

// Indexed directly by image type, so a record's third field must equal its position and new types
// go at the end. The last field marks extensions whose real type is read from the file header.
const FormatRecord kRegistry[IMAGETYPE_COUNT] = {
    {"tif", fourCC("TIFF"), 0, false},  {"rgb", kText, 1, true},
    {"tga", fourCC("TPIC"), 2, false},  {"tif", fourCC("TIFF"), 3, false},
    {"pct", fourCC("PICT"), 4, false},  {"pcx", kText, 5, false},
    {"eps", fourCC("EPSF"), 6, false},  {"gif", fourCC("GIFf"), 7, false},
    {"wpg", kText, 8, false},           {"bmp", kText, 9, false},
    {"rs", kText, 10, false},           {"p", kText, 11, false},
    {"a", kText, 12, false},            {"rle", kText, 13, true},
    {"fli", kText, 14, false},          {"flc", kText, 15, false},
    {"bum", kText, 16, true},           {"cot", kText, 17, true},
    {"jpg", kText, 18, false},          {"cit", kText, 19, true},
    {"tg4", kText, 20, true},           {"fax", kText, 21, false},
    {"cal", kText, 22, false},          {"int", kText, 23, true},
    {"rlc", kText, 24, false},          {"t29", kText, 25, true},
    {"avi", kText, 26, false},          {"pma", kText, 27, false},
};

struct SupportRow {
    int32_t type;
    ExportSupport s;
};

// Found by a linear search on type, so the order is free. A type without a row, such as 7, is
// reported as unsupported. The six values follow the field order of ExportSupport.
const SupportRow kSupport[] = {
    {0, {1, 1, 1, 1, 1, 1}},  {3, {1, 1, 1, 1, 1, 1}},  {1, {1, 1, 0, 0, 0, 0}},
    {2, {1, 1, 0, 0, 0, 0}},  {4, {1, 1, 1, 0, 1, 0}},  {5, {3, 0, 1, 1, 1, 0}},
    {6, {1, 1, 0, 0, 1, 0}},  {8, {3, 0, 1, 1, 1, 0}},  {9, {1, 1, 1, 1, 1, 0}},
    {10, {3, 0, 1, 0, 1, 0}}, {11, {3, 0, 1, 1, 1, 0}}, {12, {1, 1, 0, 0, 0, 0}},
    {13, {5, 0, 0, 0, 0, 1}}, {14, {3, 0, 1, 0, 0, 0}}, {15, {3, 0, 1, 0, 0, 0}},
    {17, {4, 0, 1, 0, 1, 0}}, {18, {1, 1, 0, 0, 1, 0}}, {19, {5, 0, 0, 0, 0, 1}},
    {26, {1, 1, 0, 0, 0, 0}},
};

constexpr int32_t kImportNameList = -7502;
constexpr int32_t kExportNameList = -7503;
constexpr int32_t kAnyTypeString = 99;

int32_t listFormat(char *nameOut, int32_t *typeOut, int32_t position, const int32_t *list,
                   int32_t count, int32_t stringList) {
    // Positions count from zero, and the first one past the end gives an error, so a caller can
    // step through the list until the call fails.
    if (position < 0 || position >= count) return IMGERR_BADARG;
    int32_t type = list[position];
    char name[KEL_RSC_STRING_MAX];
    // The -1 entry has no string number of its own and uses string 99. If the string cannot be
    // loaded, neither output is written.
    if (kelResource_loadFromStringList(name, nullptr, stringList,
                                       type < 0 ? kAnyTypeString : type) != 0)
        return IMGERR_NOSTRING;
    if (nameOut) {
        // The host copies at most KEL_RSC_STRING_MAX bytes, which is also the
        // published size of a name buffer.
        std::memcpy(nameOut, name, std::strlen(name) + 1);
    }
    if (typeOut) *typeOut = type;
    return 0;
}

}  // namespace

// The order here is the order of positions that callers see, so moving an entry changes what a
// stored position means. The closing -1 is an entry like the others: inImportList(-1) returns
// true.
const int32_t kImportList[22] = {22, 14, 15, 7,  11, 12, 16, 19, 17, 1, 13,
                                 20, 23, 18, 5,  27, 24, 10, 2,  3,  9, -1};
const int32_t kExportList[19] = {14, 15, 11, 12, 19, 17, 1, 13, 18, 5,
                                 4,  6,  10, 2,  3,  0,  9, 26, 8};

// The range test also turns away -1, which the import list can hand out as a type.
const FormatRecord *formatRecord(int32_t type) {
    if (type < 0 || type >= IMAGETYPE_COUNT) return nullptr;
    return &kRegistry[type];
}

bool inImportList(int32_t type) {
    for (int32_t t : kImportList)
        if (t == type) return true;
    return false;
}

// Leaves *out untouched when the type has no row, so the result must be tested before out is read.
bool exportSupport(int32_t type, ExportSupport *out) {
    for (const SupportRow &r : kSupport)
        if (r.type == type) {
            *out = r.s;
            return true;
        }
    return false;
}

int32_t typeFromTarnDataType(uint16_t dataType, uint16_t tileDataType, int32_t fallback) {
    switch (dataType) {
        case 2: return IMAGETYPE_TARNCOT;
        case 9: return IMAGETYPE_TARNRLE;
        case 24: return IMAGETYPE_TARNCIT;
        case 27:
        case 28: return IMAGETYPE_TARNRGB;
        case 29: return IMAGETYPE_TARNANY;
        // Data type 65 is decided by the tiles: tile type 24 gives IMAGETYPE_TARNTG4, other tile
        // types IMAGETYPE_TARNANY.
        case 65: return tileDataType == 24 ? IMAGETYPE_TARNTG4 : IMAGETYPE_TARNANY;
        default: return fallback;
    }
}

}  // namespace rio

using namespace rio;

extern "C" {

int32_t initialize(void) { return 0; }

int32_t imageDLM_getImportFormat(char *nameOut, int32_t *typeOut, int32_t position) {
    return listFormat(nameOut, typeOut, position, kImportList, IMAGE_IMPORT_COUNT,
                      kImportNameList);
}

int32_t imageDLM_getExportFormat(char *nameOut, int32_t *typeOut, int32_t position) {
    return listFormat(nameOut, typeOut, position, kExportList, IMAGE_EXPORT_COUNT,
                      kExportNameList);
}

// Each output may be null when the caller does not need it. For a type without a support row none
// of them is written.
int32_t imageDLM_getExportSupport(int32_t *defaultMode, int32_t *rgb, int32_t *colors256,
                                  int32_t *colors16, int32_t *grey, int32_t *mono, int32_t type) {
    ExportSupport s;
    if (!exportSupport(type, &s)) return IMGERR_BADARG;
    if (defaultMode) *defaultMode = s.defaultMode;
    if (rgb) *rgb = s.rgb;
    if (colors256) *colors256 = s.colors256;
    if (colors16) *colors16 = s.colors16;
    if (grey) *grey = s.grey;
    if (mono) *mono = s.mono;
    return 0;
}

int32_t imageDLM_typeFromExtension(const char *path) {
    char ext[KEL_MAXPATH];
    if (!path || kelFile_parseName(path, nullptr, nullptr, nullptr, ext) != 0 || !ext[0])
        return IMGERR_BADARG;
    // The registry holds lower-case extensions, so "TGA" must become "tga" to match. The cast is
    // needed because tolower is undefined for negative char values.
    for (char *p = ext; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    // Record 0 is never compared: "tif" always gives the LZW type.
    for (int32_t t = 1; t < IMAGETYPE_COUNT; ++t) {
        const FormatRecord &r = kRegistry[t];
        if (std::strcmp(ext, r.extension) != 0) continue;
        if (!r.tarn) return r.type;
        tarn::Header h;
        // An extension marked tarn is only a first guess. A ".rle" file whose header says 24 gives
        // IMAGETYPE_TARNCIT, while an unreadable header or an unlisted data type falls back to the
        // extension's own type.
        if (tarn::readHeaderFile(path, h) != 0) return r.type;
        return typeFromTarnDataType(h.dataType, h.tileDataType, r.type);
    }
    return IMGERR_BADARG;
}

// Goes by the content of the file, which detectType reads, and uses the path only to open it. A
// null path gives the same error as a file that cannot be opened.
int32_t imageDLM_typeFromFile(const char *path) try {
    if (!path) return IMGERR_OPEN;
    FILE *f = std::fopen(path, "rb");
    if (!f) return IMGERR_OPEN;
    ByteSource src(f);
    int32_t r = detectType(src);
    std::fclose(f);
    return r;
} QH_CATCH_STATUS(IMGERR_NOMEMORY, IMGERR_FAILED)

int32_t imageDLM_getExtension(char *extOut, int32_t type) {
    const FormatRecord *r = formatRecord(type);
    if (!r) {
        // An unknown type still fills the buffer, with "*", as well as returning an error. The
        // longest registered extension has three letters, so extOut needs four bytes.
        if (extOut) std::strcpy(extOut, "*");
        return IMGERR_BADARG;
    }
    if (extOut) std::strcpy(extOut, r->extension);
    return 0;
}

int32_t imageDLM_getOSFileType(uint32_t *osTypeOut, int32_t type) {
    const FormatRecord *r = formatRecord(type);
    if (!osTypeOut || !r) return IMGERR_BADARG;
    *osTypeOut = r->osType;
    return 0;
}

// Knows only the seven extensions below and returns 0 for the rest, as well as for a null path or
// a name that cannot be parsed. "photo.bmp" gives 0 here, although the registry lists it as type
// 9.
int32_t imageDLM_fileNameType(const char *path) {
    char ext[KEL_MAXPATH];
    if (!path || kelFile_parseName(path, nullptr, nullptr, nullptr, ext) != 0) return 0;
    for (char *p = ext; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    static const struct {
        const char *ext;
        int32_t type;
    } kLegacy[] = {{"RGB", 1}, {"TGA", 2}, {"TIF", 3}, {"PCT", 4},
                   {"GIF", 7}, {"RS", 10}, {"PCX", 5}};
    for (const auto &e : kLegacy)
        if (std::strcmp(ext, e.ext) == 0) return e.type;
    return 0;
}

int32_t imageDLM_memorySize(const ImageSize *size, int32_t format) {
    size_t n;
    // The size is returned as an int32_t, so a raster of 2 GiB or more is refused rather than
    // wrapped to a wrong number.
    if (!size || !rasterBytes(*size, format, &n) || n > static_cast<size_t>(INT32_MAX))
        return IMGERR_BADARG;
    return static_cast<int32_t>(n);
}

// A null buffer counts as already freed. The size is needed only for the two row-array formats,
// where the height tells how many row pointers there are; for the others it may be null.
int32_t imageDLM_freeImage(void *buffer, const ImageSize *size, int32_t format) {
    if (!buffer) return 0;
    int32_t height = 0;
    if (format == IMAGEFMT_RLEBITMAP || format == IMAGEFMT_PACKBYTE) {
        if (!size) return IMGERR_BADARG;
        height = size->y;
    }
    freeRaster(buffer, height, format);
    return 0;
}

// Asks the stop function outside any row loop, so total and position are both passed as 0.
int32_t imageUtil_stopped(ImageStopFunc stopFunc) { return stopRequested(stopFunc, 0, 0); }

}  // extern "C"
