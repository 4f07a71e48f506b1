// The communication area: 64 blocks of 256 bytes, block 0 the header, paths
// as runs of blocks that start with a 48-byte header. Fields are read and
// written little-endian byte by byte so the layout is the same on every build.
#include <cstring>

#include "quillhost/host.h"
#include "renderer/transport.h"

namespace rtr {
namespace {
constexpr uint32_t kTag = KEL_FOURCC('L', 'u', 'm', 'a');
uint8_t *g_area = nullptr;
// Valid only while an area is allocated. Block 0 is the area header, which is why the path walks
// start at index 1.
uint8_t *block(size_t i) { return g_area + i * kBlockBytes; }
}  // namespace

// The low byte comes first: bytes 0x34, 0x12 read as 0x1234.
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint8_t *area() { return g_area; }

// Drops any earlier area first, so path pointers taken from it are dead after this call, even when
// the new allocation fails and false is returned.
bool areaCreate() {
    areaRelease();
    // Zeroed: every block starts free and the cursor word starts at 0.
    g_area = static_cast<uint8_t *>(memutilFuncsP->allocateZeroed(1, kAreaBytes, kTag));
    if (!g_area) return false;
    put16(g_area + 0, 1);
    put16(g_area + 2, static_cast<uint16_t>(kAreaBytes));
    put16(g_area + 4, static_cast<uint16_t>(kBlockCount));
    put16(g_area + 6, static_cast<uint16_t>(kBlockBytes));
    // The word at offset 8 counts live paths; createPath raises it and deletePath lowers it.
    put16(g_area + 8, 0);
    for (size_t i = 1; i < kBlockCount; ++i) put16(block(i), 0);
    return true;
}

void areaRelease() {
    if (g_area) memutilFuncsP->free(g_area);
    g_area = nullptr;
}

// The cursor shares the area's lifetime: without an area it reads as 0 and a write is dropped.
uint32_t areaCursor() { return g_area ? get32(g_area + 12) : 0; }
void setAreaCursor(uint32_t packed) {
    if (g_area) put32(g_area + 12, packed);
}

// Finds the first run of free blocks that holds the capacity plus the header, and refuses a name
// already in use. Returns the run's header, or null; the error number is 3 for a duplicate and 2
// for lack of space, and is left alone when the area or name is null.
uint8_t *createPath(const char *name, uint32_t capacity, uint16_t flags, uint32_t wait) {
    if (!g_area || !name) return nullptr;
    size_t need = static_cast<size_t>(capacity) + kPathHeaderBytes;
    size_t runStart = 0, runBlocks = 0, chosen = 0, chosenBlocks = 0;
    size_t i = 1;
    while (i < kBlockCount) {
        uint8_t *b = block(i);
        // A nonzero first word marks the start of a path. Its later blocks are stepped over by the
        // count, because their first words belong to the path's contents and say nothing about
        // being free.
        if (get16(b) != 0) {
            if (std::strncmp(reinterpret_cast<const char *>(b + 40), name, 8) == 0) {
                setPPMerror(3, "Specified name for communication path already exists");
                return nullptr;
            }
            runBlocks = 0;
            size_t n = get16(b + 2);
            i += n ? n : 1;  // a damaged count still moves the walk on
            continue;
        }
        if (runBlocks == 0) runStart = i;
        ++runBlocks;
        // Capacity 208 needs 256 bytes and fits one block; 209 needs two. The walk goes on after a
        // fit so that a duplicate name further along is still found. Zero can mean "none chosen"
        // because block 0 is not a candidate.
        if (!chosen && runBlocks * kBlockBytes >= need) {
            chosen = runStart;
            chosenBlocks = runBlocks;
        }
        ++i;
    }
    if (!chosen) {
        setPPMerror(2, "No space in shared circular buffer area, kill excess processes");
        return nullptr;
    }
    uint8_t *h = block(chosen);
    uint16_t runBytes = static_cast<uint16_t>(chosenBlocks * kBlockBytes);
    std::memset(h, 0, kPathHeaderBytes);
    // Bit 0 is forced on so that the block reads as taken even when flags is 0.
    put16(h + 0, static_cast<uint16_t>(flags | 1));
    put16(h + 2, static_cast<uint16_t>(chosenBlocks));
    put32(h + 4, 0);
    put16(h + 8, kPathHeaderBytes);
    put16(h + 10, kPathHeaderBytes);
    for (int k = 0; k < 4; ++k) put16(h + 12 + 2 * k, kPathHeaderBytes);
    for (int k = 0; k < 4; ++k) put16(h + 20 + 2 * k, kPathHeaderBytes);
    put16(h + 28, kPathHeaderBytes);
    put16(h + 30, static_cast<uint16_t>(runBytes - kPathHeaderBytes));
    put16(h + 32, kPathHeaderBytes);
    put16(h + 34, runBytes);
    put32(h + 36, wait);
    // A name of eight or more characters is stored without a terminator, so comparisons must stay
    // limited to 8. Names that differ only after the eighth character count as the same.
    std::strncpy(reinterpret_cast<char *>(h + 40), name, 8);
    put16(g_area + 8, static_cast<uint16_t>(get16(g_area + 8) + 1));
    return h;
}

uint8_t *findPath(const char *name) {
    if (g_area && name) {
        size_t i = 1;
        while (i < kBlockCount) {
            uint8_t *b = block(i);
            if (get16(b) == 0) {
                ++i;
                continue;
            }
            if (std::strncmp(reinterpret_cast<const char *>(b + 40), name, 8) == 0) return b;
            size_t n = get16(b + 2);
            i += n ? n : 1;
        }
    }
    setPPMerror(9, "Couldn't find the specified communication path name");
    return nullptr;
}

// Ignores pointers outside the path blocks. The pointer must be the start of a run, since the
// block count is read from it.
void deletePath(uint8_t *path) {
    if (!g_area || !path || path < g_area + kBlockBytes || path >= g_area + kAreaBytes) return;
    size_t first = static_cast<size_t>(path - g_area) / kBlockBytes;
    size_t n = get16(path + 2);
    if (n == 0) n = 1;
    // Each block of the run is cleared, not just the first: leftover contents in a later block
    // would otherwise look like a taken block to the next walk.
    for (size_t i = first; i < first + n && i < kBlockCount; ++i) put16(block(i), 0);
    uint16_t paths = get16(g_area + 8);
    if (paths) put16(g_area + 8, static_cast<uint16_t>(paths - 1));
}

}  // namespace rtr
