// Internals of the file operations that tests and the host program reach.
#pragma once
#include <cstdint>

#include "rasterio/imagedlm.h"

namespace rio {

// A negative type resolved by extension, then contents; IMGERR_UNSUPPORTED
// when neither works. Codes 0..27 pass unchanged, others are unsupported.
int32_t resolveType(const char *path, int32_t type);

// A row reader's own status as an IMGERR_ code: 1 cannot open, 2 read
// error, 3 and 5 unsupported, 294 no memory; other nonzero values fail.
int32_t rowReaderStatus(int32_t status);

// The palette-fit rule of the map writers.
bool paletteFits(int32_t mode, int32_t count, bool greyFits);

// The creator code stamped on written files.
constexpr uint32_t kCreatorCode = KEL_FOURCC('?', '?', '?', '?');

}  // namespace rio
