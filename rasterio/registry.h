// The format registry: one record per image type code.
#pragma once
#include <cstdint>

namespace rio {

constexpr uint32_t fourCC(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

struct FormatRecord {
    const char *extension;  // lower case, no dot
    uint32_t osType;
    int32_t type;
    bool tarn;  // the true type is decided by the Tarn header's data type
};

// Null for a type outside 0..27.
const FormatRecord *formatRecord(int32_t type);

// Import and export lists (type codes, -1 = any type).
extern const int32_t kImportList[22];
extern const int32_t kExportList[19];

// True when `type` appears in the import list.
bool inImportList(int32_t type);

// Export colour-mode support of a type; false for types without a row.
struct ExportSupport {
    int32_t defaultMode;
    bool rgb, colors256, colors16, grey, mono;
};
bool exportSupport(int32_t type, ExportSupport *out);

// The type given by a Tarn header's data type (and tile data type), or
// `fallback` for any other data type.
int32_t typeFromTarnDataType(uint16_t dataType, uint16_t tileDataType, int32_t fallback);

}  // namespace rio
