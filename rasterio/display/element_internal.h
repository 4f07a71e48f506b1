// Raster element fields and the decoder shared by the element operations.
#pragma once
#include <cstdint>
#include <functional>

#include "common/raster.h"
#include "quillhost/element.h"
#include "rasterio/imagedlm.h"

namespace rio::disp {

// A colour byte (index + 1, 0 meaning 255) as a 0-based index.
inline int32_t colourIndex(uint8_t byte) { return byte == 0 ? 255 : byte - 1; }

struct ElementInfo {
    KelRasterHeader h{};
    int32_t orientation = 4, dataFormat = 0;
    bool transparent = false, swap = false;
    int32_t first = 0, second = 0;  // 0-based colour indices
    ImageSize stored{};   // line length x line count
    ImageSize upright{};  // after turning upright
};

// IMGERR_BADARG for a descriptor that is not a raster header,
// IMGERR_BADHEADER for one whose fields cannot be read or make no raster.
int32_t readHeader(ElementInfo &info, const ElementDescr *header);

// Stored value to output value: entry 0 the first colour's, v the value of
// index v - 1; for bit data entries 1 and 2 hold the first and second
// colours' values. colourValues null: the indices themselves.
void valueTable(uint8_t table[256], const ElementInfo &info, const int32_t *colourValues);

// Decodes the components into a new upright raster: a bit map of the set
// pixels (toBits, bit data only) or a byte map through `table`. `stop(due)`
// is asked before each component (due: a check is due at this one).
int32_t decodeStored(HostPtr<uint8_t> &out, const ElementInfo &info, const ElementDescr *header,
                     const uint8_t *table, bool toBits, const std::function<bool(bool)> &stop);

}  // namespace rio::disp
