// The file front door. Fake codecs in the dispatch table prove the routing,
// fallback, palette-fit, inversion, quality and stamp rules; the TIFF codec
// and independent tools check real files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec_table.h"
#include "common/raster.h"
#include "fileops.h"
#include "fixtures.h"
#include "qhtest.h"
#include "quillhost/image.h"
#include "rasterio/imagedlm.h"

namespace {

using Bytes = std::vector<uint8_t>;
using rio::CodecEntries;
using rio::CodecFileInfo;

// ---- Fake codecs -------------------------------------------------------------

enum Kind { INFO, TORGB, TOMAP, TOBITS, FROMRGB, FROMMAP, FROMBITS, KINDS };

// Each fake appends one record per call, before or instead of doing real work, and the tests read
// the routing back from these. Fields that an operation does not have stay 0, false or empty, so a
// reader's record has mode, count and quality 0.
struct Call {
    Kind kind;
    // The flag is packByte for the map calls and runLength for the bit map calls. Mode is filled
    // by the RGB and map writers, count by the map writer, and quality by the RGB writer.
    int32_t type, mode, flag, count, quality;
    bool wanted;     // a wanted size was handed to a reader
    // Flattening means plain rows and encoded rows of the same picture compare equal; the flag
    // tells which form really arrived.
    Bytes data;      // what a writer received (flattened)
    Bytes palette;   // r, g, b of the first two entries
};

// What the fakes report and return.
struct Config {
    ImageSize size{4, 3};
    int32_t mode = COLORMODE_256;
    int32_t orientation = ORIENT_UL_HORIZONTAL;
    int32_t setIsBlack = 0;
    int32_t count = 4;
    int32_t status = 0;          // every fake's result
    // fakeToRGB and fakeToMap honour this; fakeInfo and fakeToBits return a nonzero status at once
    // with their outputs untouched.
    bool bufferOnFailure = false;  // a failing reader still hands back a raster
};

// The dispatch table holds plain functions with no context argument, so what the fakes report and
// what they saw has to live in globals. The FakeCodecs constructor resets both, which keeps one
// test's settings out of the next.
Config gConfig;
std::vector<Call> gCalls;

// The stored picture: pixel (x, y) = x + 4 * y (a byte map), its RGB
// through the palette entry i = (i, 2i, 3i), and bits set where x + y is odd.
uint8_t pix(int32_t x, int32_t y) { return static_cast<uint8_t>((x + 4 * y) % 4); }

// The call is logged before the status check, so a failing probe still shows up in gCalls. kinds()
// filters these records out, because a read may probe the file first to choose its route.
int32_t fakeInfo(const char *, int32_t type, CodecFileInfo *info) {
    gCalls.push_back({INFO, type, 0, 0, 0, 0, false, {}, {}});
    if (gConfig.status) return gConfig.status;
    info->size = gConfig.size;
    info->mode = gConfig.mode;
    info->orientation = gConfig.orientation;
    info->setIsBlack = gConfig.setIsBlack;
    return 0;
}

// Stands in for a reader that scales by itself: with a wanted size it makes a raster of exactly
// that size, otherwise one of the configured size. Orientation is reported but not applied, so
// turning the picture is left to the caller.
int32_t fakeToRGB(const char *, int32_t type, const ImageSize *wanted, uint8_t **rgbOut,
                  ImageSize *sizeOut, int32_t *orientation, ImageStopFunc) {
    gCalls.push_back({TORGB, type, 0, 0, 0, 0, wanted != nullptr, {}, {}});
    // Without bufferOnFailure a failing reader leaves its three outputs unwritten; with it, the
    // raster is built as usual and returned beside the nonzero status.
    if (gConfig.status && !gConfig.bufferOnFailure) return gConfig.status;
    ImageSize s = wanted ? *wanted : gConfig.size;
    // The raster comes from the library's own allocator because the receiver releases it with
    // dlmSystem_kelFree. The size_t factor keeps the product from being computed in 32 bits.
    auto *p = static_cast<uint8_t *>(dlmSystem_kelMalloc(3 * size_t(s.x) * s.y));
    if (!p) return IMGERR_NOMEMORY;
    // Rows are row-planar: s.x red bytes, then green, then blue. With s.x = 4, pixel (3, 1) in
    // blue (c = 2) lands at (1 * 3 + 2) * 4 + 3 = 23 and holds pix 3 times 3 = 9, the same value
    // the palette in fakeToMap gives for index 3.
    for (int32_t y = 0; y < s.y; ++y)
        for (int c = 0; c < 3; ++c)
            for (int32_t x = 0; x < s.x; ++x) p[(size_t(y) * 3 + c) * s.x + x] = uint8_t(pix(x, y) * (c + 1));
    *rgbOut = p;
    *sizeOut = s;
    *orientation = gConfig.orientation;
    // This is 0 on the normal path and the failure code when a raster is handed back with it.
    return gConfig.status;
}

// Builds the plain byte map first, then delivers it either as one block or as a table of
// separately allocated pack-byte rows, as packByte asks.
int32_t fakeToMap(const char *, int32_t type, void **imageOut, ImageSize *sizeOut, uint8_t *r,
                  uint8_t *g, uint8_t *b, int32_t *countOut, int32_t packByte, ImageStopFunc) {
    gCalls.push_back({TOMAP, type, 0, packByte, 0, 0, false, {}, {}});
    if (gConfig.status && !gConfig.bufferOnFailure) return gConfig.status;
    ImageSize s = gConfig.size;
    Bytes flat(size_t(s.x) * s.y);
    for (int32_t y = 0; y < s.y; ++y)
        for (int32_t x = 0; x < s.x; ++x) flat[size_t(y) * s.x + x] = pix(x, y);
    if (packByte) {
        // The table is zeroed so that rows not yet made are null if a later allocation fails and
        // the half-built table goes to imageDLM_freeImage.
        auto **rows = static_cast<uint8_t **>(dlmSystem_kelCalloc(s.y, sizeof(void *)));
        if (!rows) return IMGERR_NOMEMORY;
        for (int32_t y = 0; y < s.y; ++y) {
            // Rows in these tests are 4 pixels wide here, so the fixed scratch buffer has ample
            // room; a much wider gConfig.size would need a larger one.
            uint8_t enc[64];
            int32_t len = 0;
            imageDLM_packByteBuffer(enc, &len, flat.data() + size_t(y) * s.x, s.x);
            // The packed length is known only after encoding, so the row is encoded into scratch,
            // then allocated at len bytes and copied.
            rows[y] = static_cast<uint8_t *>(dlmSystem_kelMalloc(len));
            if (!rows[y]) {
                // The size passed here gives the number of rows to walk, so the whole table goes,
                // including the rows made before the failure.
                imageDLM_freeImage(rows, &s, IMAGEFMT_PACKBYTE);
                return IMGERR_NOMEMORY;
            }
            std::memcpy(rows[y], enc, len);
        }
        *imageOut = rows;
    } else {
        auto *p = static_cast<uint8_t *>(dlmSystem_kelMalloc(flat.size()));
        if (!p) return IMGERR_NOMEMORY;
        std::memcpy(p, flat.data(), flat.size());
        *imageOut = p;
    }
    // All 256 entries are written without a null check, so the library has to pass real arrays
    // even when a test gives null palettes. Values wrap at 8 bits: g[200] is 400 - 256 = 144. The
    // four indices that pix produces stay far below that.
    for (int i = 0; i < 256; ++i) r[i] = uint8_t(i), g[i] = uint8_t(2 * i), b[i] = uint8_t(3 * i);
    *countOut = gConfig.count;
    *sizeOut = s;
    return gConfig.status;
}

// Produces the checkerboard in the file's own sense and leaves the meaning of a set bit to
// setIsBlack, which fakeInfo reports. That separation lets a test check the inversion done by the
// library.
int32_t fakeToBits(const char *, int32_t type, void **imageOut, ImageSize *sizeOut,
                   int32_t runLength, ImageStopFunc) {
    gCalls.push_back({TOBITS, type, 0, runLength, 0, 0, false, {}, {}});
    if (gConfig.status) return gConfig.status;
    ImageSize s = gConfig.size;
    // Rows are padded to whole bytes: 4 pixels take 1 byte, 10 pixels take (10 + 7) / 8 = 2.
    size_t rb = (s.x + 7) / 8;
    Bytes bits(rb * s.y, 0);
    // The leftmost pixel is the top bit. At width 4, row 0 has pixels 1 and 3 set and is 0x50, row
    // 1 has 0 and 2 set and is 0xA0. At width 10, row 0 is 0x55 0x40.
    for (int32_t y = 0; y < s.y; ++y)
        for (int32_t x = 0; x < s.x; ++x)
            if ((x + y) % 2) bits[rb * y + x / 8] |= uint8_t(0x80 >> (x % 8));
    if (runLength) {
        auto **rows = static_cast<uint16_t **>(dlmSystem_kelCalloc(s.y, sizeof(void *)));
        if (!rows) return IMGERR_NOMEMORY;
        for (int32_t y = 0; y < s.y; ++y) {
            uint16_t runs[64];
            int32_t len = 0;
            // The encoder sets len in bytes, not in 16-bit runs, which is why it serves directly
            // as the allocation and copy size below.
            imageDLM_runLengthEncodeBitMapRow(runs, &len, bits.data() + rb * y, s.x);
            rows[y] = static_cast<uint16_t *>(dlmSystem_kelMalloc(len));
            if (!rows[y]) {
                imageDLM_freeImage(rows, &s, IMAGEFMT_RLEBITMAP);
                return IMGERR_NOMEMORY;
            }
            std::memcpy(rows[y], runs, len);
        }
        *imageOut = rows;
    } else {
        auto *p = static_cast<uint8_t *>(dlmSystem_kelMalloc(bits.size()));
        if (!p) return IMGERR_NOMEMORY;
        std::memcpy(p, bits.data(), bits.size());
        *imageOut = p;
    }
    *sizeOut = s;
    return 0;
}

int32_t fakeFromRGB(const char *, int32_t type, int32_t mode, const ImageSize *size,
                    const uint8_t *rgb, int32_t quality, ImageStopFunc) {
    // The pixels are copied, since the library may pass a temporary raster that it releases once
    // the writer returns.
    gCalls.push_back({FROMRGB, type, mode, 0, 0, quality, false,
                      Bytes(rgb, rgb + 3 * size_t(size->x) * size->y), {}});
    // The record is made whatever the status, so a test can see that a failing writer was reached.
    return gConfig.status;
}

// Reduces both input forms to one flat byte map before logging. The first two palette entries are
// read without checks, so r, g and b must point to at least two bytes even for a smaller count.
int32_t fakeFromMap(const char *, int32_t type, int32_t mode, const ImageSize *size,
                    const void *map, int32_t packByte, const uint8_t *r, const uint8_t *g,
                    const uint8_t *b, int32_t count, ImageStopFunc) {
    Bytes flat(size_t(size->x) * size->y);
    for (int32_t y = 0; y < size->y; ++y) {
        // With packByte set, map is a table of row pointers, each row encoded on its own;
        // otherwise it is a single block with rows size->x bytes apart.
        if (packByte)
            imageDLM_unpackByteBuffer(flat.data() + size_t(y) * size->x,
                                      static_cast<uint8_t *const *>(map)[y], size->x);
        else
            std::memcpy(flat.data() + size_t(y) * size->x,
                        static_cast<const uint8_t *>(map) + size_t(y) * size->x, size->x);
    }
    gCalls.push_back({FROMMAP, type, mode, packByte, count, 0, false, flat,
                      {r[0], g[0], b[0], r[1], g[1], b[1]}});
    return gConfig.status;
}

int32_t fakeFromBits(const char *, int32_t type, const ImageSize *size, const void *bits,
                     int32_t runLength, ImageStopFunc) {
    // Plain rows are copied with their padding bits, so tests should compare pixels below the
    // width and not whole bytes.
    size_t rb = (size->x + 7) / 8;
    Bytes flat(rb * size->y);
    for (int32_t y = 0; y < size->y; ++y) {
        if (runLength)
            imageDLM_runLengthDecodeBitMapRow(flat.data() + rb * y,
                                              static_cast<uint16_t *const *>(bits)[y], size->x);
        else
            std::memcpy(flat.data() + rb * y, static_cast<const uint8_t *>(bits) + rb * y, rb);
    }
    gCalls.push_back({FROMBITS, type, 0, runLength, 0, 0, false, flat, {}});
    return gConfig.status;
}

// Which codec kinds a type has in the real table (I info, R to RGB, M to
// map, B to bit map, r from RGB, m from map, b from bit map; '.' = none).
// "Via map" readers have no to-RGB entry.
std::string shapeOf(const CodecEntries &e) {
    // Each column has a fixed position and its own letter, upper case for readers and lower case
    // for writers, so a test can ask for a column with a simple find().
    std::string s = ".......";
    if (e.info) s[0] = 'I';
    if (e.toRGB) s[1] = 'R';
    if (e.toMap) s[2] = 'M';
    if (e.toBitMap) s[3] = 'B';
    if (e.fromRGB) s[4] = 'r';
    if (e.fromMap) s[5] = 'm';
    if (e.fromBitMap) s[6] = 'b';
    return s;
}

// The shipped records, taken before any fake is installed.
const std::vector<CodecEntries> &realTable() {
    // The function-local static is filled on the first call and kept for the rest of the run. That
    // first call must come before a fake is installed; the FakeCodecs constructor meets this by
    // calling it ahead of its first ScopedCodec.
    static const std::vector<CodecEntries> table = [] {
        std::vector<CodecEntries> t;
        // The records are stored by value, so replacing a table entry later does not change this
        // copy.
        for (int32_t i = 0; i < IMAGETYPE_COUNT; ++i) t.push_back(rio::codecEntries(i));
        return t;
    }();
    return table;
}

// Installs, for every type, fakes in the columns the real record fills,
// with the real record's flags and map writer modes.
class FakeCodecs {
public:
    // Swapping only the filled columns keeps the shape of the shipped table: a type without, say,
    // a map writer still lacks one, and the library has to take its fallback there.
    FakeCodecs() {
        for (int32_t t = 0; t < IMAGETYPE_COUNT; ++t) {
            const CodecEntries &real = realTable()[t];
            CodecEntries e;
            // Flags and map writer modes feed the routing decisions, so they must be the shipped
            // ones for the tests to prove the real rules.
            e.flags = real.flags;
            e.mapWriteModes = real.mapWriteModes;
            if (real.info) e.info = fakeInfo;
            if (real.toRGB) e.toRGB = fakeToRGB;
            if (real.toMap) e.toMap = fakeToMap;
            if (real.toBitMap) e.toBitMap = fakeToBits;
            if (real.fromRGB) e.fromRGB = fakeFromRGB;
            if (real.fromMap) e.fromMap = fakeFromMap;
            if (real.fromBitMap) e.fromBitMap = fakeFromBits;
            // A ScopedCodec replaces the entry for as long as it lives. Holding it by pointer in
            // saved_ makes the fakes last as long as the fixture.
            saved_.push_back(std::make_unique<rio::ScopedCodec>(t, e));
        }
        // Resetting here gives each test default settings, an empty call log and an empty stamp
        // list, whatever ran before it.
        gConfig = Config{};
        gCalls.clear();
        qhFile_clearStamps();
    }

private:
    std::vector<std::unique_ptr<rio::ScopedCodec>> saved_;
};

class FileOps : public qhtest::HostTest {
protected:
    // Declaration order matters in this fixture: path_ is initialised from dir_, so dir_ has to
    // stand above it.
    FakeCodecs fakes_;
    riotest::TempDir dir_;
    std::string path_ = dir_.path("x.dat");  // never opened by the fakes

    // The kinds called, in order, without the info probes.
    std::string kinds() const {
        // Indexed by Kind, so the letters must keep the enum's order. They are also the letters
        // shapeOf uses, which makes expected and recorded routes directly comparable.
        static const char names[] = "IRMBrmb";
        std::string s;
        for (auto &c : gCalls)
            if (c.kind != INFO) s += names[c.kind];
        return s;
    }
    // Needs a non-empty log, so tests that expect no codec call check gCalls.empty() first. Info
    // probes count here, unlike in kinds().
    const Call &last() const { return gCalls.back(); }
};

// ---- Writers ------------------------------------------------------------------

TEST_F(FileOps, EveryTypeRoutesEachOperationThroughItsColumnsAndFallbacks) {
    // The mode matters for the reads: some types with a to-RGB column take it only for colour
    // files, so a palette mode here would send them through the map reader instead.
    gConfig.mode = COLORMODE_RGB;
    const ImageSize size{4, 3};
    // Sizes for 4 x 3 pixels: 36 colour bytes, 12 map bytes, and one byte per bit map row. 0x50
    // sets pixels 1 and 3.
    Bytes rgb(36, 5), map(12, 1), pal(256, 3), bits(3, 0x50);
    for (int32_t t = 0; t < IMAGETYPE_COUNT; ++t) {
        SCOPED_TRACE("type " + std::to_string(t));
        const std::string shape = shapeOf(realTable()[t]);
        auto has = [&](char c) { return shape.find(c) != std::string::npos; };
        // Expected entries: the column, else the fallback, else unsupported.
        const std::string wantRGBWrite = has('r') ? "r" : "";
        // A map can be expanded through its palette for a writer that takes colour, so a missing
        // map column falls back to the RGB one.
        const std::string wantMapWrite = has('m') ? "m" : has('r') ? "r" : "";
        // Bit maps have two fallbacks in order: a two-colour map first, then RGB. A type with no b
        // but both m and r must therefore record "m".
        const std::string wantBitsWrite = has('b') ? "b" : has('m') ? "m" : has('r') ? "r" : "";
        // Type 23 goes direct only for Tarn RGB data, and this file is none.
        const std::string wantRGBRead = has('R') && t != IMAGETYPE_TARNANY ? "R" : has('M') ? "M" : "";
        struct Op {
            const char *name;
            std::string want;
            // The closures capture the loop's locals by reference, so they are run inside the same
            // iteration that builds them.
            std::function<int32_t()> run;
        } ops[] = {
            {"from RGB", wantRGBWrite,
             [&] { return imageDLM_createFileFromRGB(path_.c_str(), t, COLORMODE_RGB, &size, rgb.data(), 0); }},
            {"from map", wantMapWrite,
             [&] {
                 return imageDLM_createFileFromMap(path_.c_str(), t, COLORMODE_256, &size, map.data(), pal.data(),
                                                   pal.data(), pal.data(), 4, 0);
             }},
            {"from bit map", wantBitsWrite,
             [&] {
                 return imageDLM_createFileFromBitMap(path_.c_str(), t, &size, bits.data(), 0, nullptr, nullptr, 0);
             }},
            {"to RGB", wantRGBRead,
             [&] {
                 uint8_t *out = nullptr;
                 int32_t st = imageDLM_readFileToRGB(&out, nullptr, path_.c_str(), t, nullptr, 0);
                 // A refused read leaves out null, so this is reached with null as well as with a
                 // raster.
                 dlmSystem_kelFree(out);
                 return st;
             }},
            {"to map", has('M') ? "M" : "",
             [&] {
                 uint8_t *out = nullptr;
                 uint8_t r[256], g[256], b[256];
                 int32_t st = imageDLM_readFileToMap(&out, nullptr, r, g, b, nullptr, path_.c_str(), t, 0);
                 dlmSystem_kelFree(out);
                 return st;
             }},
            {"to bit map", has('B') ? "B" : "",
             [&] {
                 void *out = nullptr;
                 int32_t st = imageDLM_readFileToBitMap(&out, nullptr, path_.c_str(), t, 0, 0);
                 dlmSystem_kelFree(out);
                 return st;
             }},
        };
        for (auto &op : ops) {
            gCalls.clear();
            // An empty expected route means two things at once: the call reports
            // IMGERR_UNSUPPORTED, and no codec is entered.
            EXPECT_EQ(op.run(), op.want.empty() ? IMGERR_UNSUPPORTED : 0) << op.name;
            EXPECT_EQ(kinds(), op.want) << op.name;
        }
        int32_t mode = 0;
        // Info has no fallback: without its column the request is refused, whatever readers the
        // type has. The null outputs show that the size and corner are optional.
        EXPECT_EQ(imageDLM_readFileInfo(nullptr, &mode, nullptr, path_.c_str(), t), has('I') ? 0 : IMGERR_UNSUPPORTED);
    }
}

TEST_F(FileOps, MapWritesFollowTheFitRuleAndFallBackToRGB) {
    struct Case {
        const char *what;
        // Chooses between the two public calls. The ext form takes a quality and lets a grey
        // palette go to a map writer; the plain form has no quality argument and sends grey to the
        // RGB writer.
        bool ext;
        int32_t type, mode, count, quality;
        const char *kinds;  // "m" map writer, "r" RGB writer, "" none
        // What the codec should see, which may differ from the request. The passed quality is
        // compared for RGB writes alone, so map rows list 0; in the plain form and for an ext
        // quality of 0 it is 90.
        int32_t passedMode, passedQuality, status;
    } cases[] = {
        {"grey never fits", false, 0, COLORMODE_GREY, 256, 0, "r", COLORMODE_GREY, 90, 0},
        // TIFF's map writer takes 16 and 256 colours: a grey palette goes as 256.
        {"grey fits with ext", true, 0, COLORMODE_GREY, 256, 0, "m", COLORMODE_256, 0, 0},
        {"grey to a writer that takes it", true, 17, COLORMODE_GREY, 256, 0, "m", COLORMODE_GREY, 0, 0},
        {"16 colours", false, 0, COLORMODE_16, 16, 0, "m", COLORMODE_16, 0, 0},
        {"17 colours for 16", false, 0, COLORMODE_16, 17, 0, "r", COLORMODE_16, 90, 0},
        {"mono pair", false, 0, COLORMODE_MONO, 2, 0, "m", COLORMODE_MONO, 0, 0},
        {"three for mono", false, 0, COLORMODE_MONO, 3, 0, "r", COLORMODE_MONO, 90, 0},
        {"256", false, 4, COLORMODE_256, 256, 0, "m", COLORMODE_256, 0, 0},
        {"RGB mode never fits", false, 9, COLORMODE_RGB, 4, 0, "r", COLORMODE_RGB, 90, 0},
        {"JPEG: no map writer", false, 18, COLORMODE_256, 4, 0, "r", COLORMODE_256, 90, 0},
        {"JPEG ext quality", true, 18, COLORMODE_256, 4, 55, "r", COLORMODE_256, 55, 0},
        {"JPEG ext quality 0 is 90", true, 18, COLORMODE_256, 4, 0, "r", COLORMODE_256, 90, 0},
        {"Tarn RGB", true, 1, COLORMODE_256, 4, 0, "r", COLORMODE_256, 90, 0},
        // Writers that take only 256-colour maps get grey and 16-colour
        // palettes as mode 3.
        {"Sun raster grey", true, 10, COLORMODE_GREY, 256, 0, "m", COLORMODE_256, 0, 0},
        {"Sun raster 16", false, 10, COLORMODE_16, 16, 0, "m", COLORMODE_256, 0, 0},
        {"no writer at all", false, 16, COLORMODE_256, 4, 0, "", 0, 0, IMGERR_UNSUPPORTED},
        {"AVI", true, 26, COLORMODE_256, 4, 0, "", 0, 0, IMGERR_UNSUPPORTED},
        {"negative count", false, 0, COLORMODE_256, -1, 0, "", 0, 0, IMGERR_BADARG},
        {"count above 256", true, 0, COLORMODE_256, 257, 0, "", 0, 0, IMGERR_BADARG},
    };
    const ImageSize size{4, 3};
    Bytes map(12);
    // Indices cycle through 0 to 3, so a palette count of 3 leaves every fourth pixel outside the
    // palette.
    for (int i = 0; i < 12; ++i) map[i] = uint8_t(i % 4);
    Bytes pal(256, 0);
    // The same ramp serves as red, green and blue, so an index expanded through the palette gives
    // a grey equal to the index itself.
    for (int i = 0; i < 256; ++i) pal[i] = uint8_t(i);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        gCalls.clear();
        int32_t st = c.ext ? imageDLM_extCreateFileFromMap(path_.c_str(), c.type, c.mode, &size, map.data(),
                                                           pal.data(), pal.data(), pal.data(), c.count,
                                                           c.quality, 0)
                           : imageDLM_createFileFromMap(path_.c_str(), c.type, c.mode, &size, map.data(),
                                                        pal.data(), pal.data(), pal.data(), c.count, 0);
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(kinds(), c.kinds);
        // Bad arguments and missing writers must stop before a codec is called, so there is no
        // record left to examine.
        if (gCalls.empty()) continue;
        EXPECT_EQ(last().type, c.type);
        // An RGB writer gets the caller's mode unchanged, while a map writer gets a mode it
        // accepts: COLORMODE_16 for type 10 arrives as COLORMODE_256, but 17 colours in
        // COLORMODE_16 for type 0 reach the RGB writer still as COLORMODE_16.
        EXPECT_EQ(last().mode, c.passedMode);
        // The first four bytes are the red part of row 0. With three colours in mono mode, indices
        // 0, 1, 2, 3 become 0, 1, 2, 0, because index 3 is past the count.
        if (last().kind == FROMRGB) {
            EXPECT_EQ(last().quality, c.passedQuality);
            // Expanded through the palette: row-planar grey of the indices.
            // Entries past the count are black.
            for (int i = 0; i < 4; ++i) EXPECT_EQ(last().data[i], i < c.count ? i : 0);
        } else {
            EXPECT_EQ(last().data, map);
            EXPECT_EQ(last().count, c.count);
        }
    }
}

// Bit maps leave the library with set bits as black ink: a file whose set
// bits are white (the fakes say so through info) comes back turned over, in
// both forms, with the padding past the width clear.
TEST_F(FileOps, BitMapReadsAreBlackInkWhateverTheFileStores) {
    // Ten pixels need two bytes with six bits over, which brings the padding into play.
    gConfig.size = {10, 3};
    for (int32_t setIsBlack : {1, 0})
        for (int32_t rl : {0, 1}) {
            SCOPED_TRACE(std::to_string(setIsBlack) + (rl ? " run lengths" : " bits"));
            gConfig.setIsBlack = setIsBlack;
            void *img = nullptr;
            ImageSize size{};
            // The returned raster is a single block or a table of rows depending on rl, so the
            // decoding below and the final free must follow the same flag.
            ASSERT_EQ(imageDLM_readFileToBitMap(&img, &size, path_.c_str(), IMAGETYPE_TARNCIT, rl, 0), 0);
            Bytes bits(2 * 3, 0);
            if (rl) {
                for (int32_t y = 0; y < 3; ++y)
                    imageDLM_runLengthDecodeBitMapRow(bits.data() + 2 * y, static_cast<uint16_t **>(img)[y], 10);
            } else {
                std::memcpy(bits.data(), img, bits.size());
                // Turning a row over byte by byte would also set the padding. Row 0 is stored as
                // 0x55 0x40; its complement is 0xAA 0xBF and has to come back as 0xAA 0x80.
                for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(bits[2 * y + 1] & 0x3F, 0) << "padding";
            }
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < 10; ++x) {
                    // Repeats the rule of fakeToBits, so the expected bit comes straight from the
                    // coordinates: kept when set bits are black in the file, negated when they are
                    // white.
                    bool stored = (x + y) % 2, set = bits[2 * y + x / 8] & (0x80 >> (x % 8));
                    EXPECT_EQ(set, setIsBlack ? stored : !stored) << x << "," << y;
                }
            imageDLM_freeImage(img, &size, rl ? IMAGEFMT_RLEBITMAP : IMAGEFMT_BITMAP);
        }
}

TEST_F(FileOps, BitMapWritesInvertAndFallBackThroughTwoColourMaps) {
    const ImageSize size{10, 2};
    // Row 0: pixels 0 and 9 set; row 1: pixels 2..8 set.
    Bytes bits = {0x80, 0x40, 0x3F, 0x80};
    const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255}, red[3] = {200, 10, 20};
    struct Case {
        const char *what;
        int32_t type;
        // The first colour belongs to clear pixels and the second to set ones. Null for both
        // stands for white paper with black ink.
        const uint8_t *first, *second;
        const char *kinds;
        // Applies to direct bit map writes. A black and white pair is expressed by inverting bits
        // when it disagrees with what the target stores; a fallback keeps the bits and carries the
        // colours in the palette or the pixels.
        bool inverted;
        Bytes palette;  // first two entries of a map write
    } cases[] = {
        {"TIFF bit map writer", 0, red, white, "b", false, {}},
        {"TIFF: black then white inverts", 0, black, white, "b", true, {}},
        {"TIFF: white then black does not", 3, white, black, "b", false, {}},
        {"Tarn stores white ink: black then white does not", 19, black, white, "b", false, {}},
        {"Tarn stores white ink: white then black inverts", 13, white, black, "b", true, {}},
        {"Tarn stores white ink: no colours (black ink) inverts", 19, nullptr, nullptr, "b", true, {}},
        {"SCMI: two-entry palette", 11, red, white, "m", false, {200, 10, 20, 255, 255, 255}},
        {"GIF: two-entry palette", 7, white, red, "m", false, {255, 255, 255, 200, 10, 20}},
        {"default colours", 5, nullptr, nullptr, "m", false, {255, 255, 255, 0, 0, 0}},
        {"black then white through a map", 11, black, white, "m", false, {0, 0, 0, 255, 255, 255}},
        {"JPEG in colour", 18, red, white, "r", false, {}},
        {"fax has no writer", 21, red, white, "", false, {}},
    };
    // The source rows are built once per form and used for the whole case list, so a write that
    // inverts has to work on a copy: a change to the caller's bits would spoil the cases after it.
    for (int rl : {0, 1}) {
        void *src = bits.data();
        void *rows = nullptr;
        if (rl) {
            rows = dlmSystem_kelCalloc(2, sizeof(void *));
            for (int y = 0; y < 2; ++y) {
                uint16_t runs[16];
                int32_t len;
                // As in fakeToBits, len is a byte count and sizes the row allocation.
                imageDLM_runLengthEncodeBitMapRow(runs, &len, bits.data() + 2 * y, 10);
                static_cast<void **>(rows)[y] = dlmSystem_kelMalloc(len);
                std::memcpy(static_cast<void **>(rows)[y], runs, len);
            }
            src = rows;
        }
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (rl ? " (run lengths)" : ""));
            gCalls.clear();
            // Stamps pile up across writes, so the list is emptied to let the count below describe
            // this case alone.
            qhFile_clearStamps();
            int32_t st = imageDLM_createFileFromBitMap(path_.c_str(), c.type, &size, src, rl, c.first,
                                                       c.second, 0);
            EXPECT_EQ(st, *c.kinds ? 0 : IMGERR_UNSUPPORTED);
            ASSERT_EQ(kinds(), c.kinds);
            if (gCalls.empty()) continue;
            // Only the RGB and map writers stamp the file.
            EXPECT_EQ(qhFile_stampCount(), last().kind == FROMBITS ? 0 : 1);
            Bytes want = bits;
            // Whole bytes are complemented, padding included. That does no harm, because isSet is
            // asked about x below 10 only.
            if (c.inverted)
                for (auto &b : want) b = uint8_t(~b);
            auto isSet = [&](int x, int y) { return bool(want[2 * y + x / 8] & (0x80 >> (x % 8))); };
            if (last().kind == FROMBITS) {
                // The writer gets the form the caller supplied, even when the bits had to be
                // inverted on the way.
                EXPECT_EQ(last().flag, rl);
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 10; ++x)
                        EXPECT_EQ(bool(last().data[2 * y + x / 8] & (0x80 >> (x % 8))), isSet(x, y));
            } else if (last().kind == FROMMAP) {
                // The fallback makes a two-entry mono map in which a clear pixel is index 0 and a
                // set pixel is index 1. It arrives as pack-byte rows even when the source was
                // plain bits.
                EXPECT_EQ(last().mode, COLORMODE_MONO);
                EXPECT_EQ(last().count, 2);
                EXPECT_EQ(last().flag, 1) << "pack-byte rows";
                EXPECT_EQ(last().palette, c.palette);
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 10; ++x) EXPECT_EQ(last().data[10 * y + x], isSet(x, y) ? 1 : 0);
            } else {
                // For red and white, row 0 has pixels 0 and 9 set, so its red plane reads 255,
                // eight times 200, then 255.
                EXPECT_EQ(last().mode, COLORMODE_MONO);
                // Red plane: clear pixels the first colour, set ones the second.
                for (int x = 0; x < 10; ++x) EXPECT_EQ(last().data[x], isSet(x, 0) ? 255 : 200);
            }
        }
        // Freed after the whole case list, since the cases share it. The plain form borrows the
        // vector's storage and has nothing to release.
        if (rows) imageDLM_freeImage(rows, &size, IMAGEFMT_RLEBITMAP);
    }
}

// One call takes rasters in several layouts and has to regroup, unpack or expand them until they
// suit the writer found for the type. The flattened records let each result be compared with a
// single expected picture.
TEST_F(FileOps, BufferWritesDispatchOnTheRasterFormat) {
    const ImageSize size{4, 3};
    Bytes map(12);
    for (int i = 0; i < 12; ++i) map[i] = uint8_t(i % 4);
    Bytes pal(256);
    for (int i = 0; i < 256; ++i) pal[i] = uint8_t(i);
    // Built by hand with the library's allocator so that imageDLM_freeImage can release the table
    // and its rows at the end.
    uint8_t **rows = static_cast<uint8_t **>(dlmSystem_kelCalloc(3, sizeof(void *)));
    for (int y = 0; y < 3; ++y) {
        uint8_t enc[16];
        int32_t len;
        imageDLM_packByteBuffer(enc, &len, map.data() + 4 * y, 4);
        rows[y] = static_cast<uint8_t *>(dlmSystem_kelMalloc(len));
        std::memcpy(rows[y], enc, len);
    }
    // Pixel-interleaved colour arrives row-planar.
    Bytes px(36), planar(36);
    for (int i = 0; i < 12; ++i)
        for (int c = 0; c < 3; ++c) {
            // The two buffers hold the same picture in two orders. For i = 5 (x 1, y 1) and c = 2
            // the value is 25, at 3 * 5 + 2 = 17 in px and at 12 + 2 * 4 + 1 = 21 in planar.
            px[3 * i + c] = uint8_t(10 * c + i);
            planar[(i / 4) * 12 + c * 4 + i % 4] = uint8_t(10 * c + i);
        }
    struct Case {
        const char *what;
        int32_t type, format;
        const void *image;
        const char *kinds;
        // The flag is the packByte value a map writer should receive; it is not compared for RGB
        // writers.
        int32_t flag, status;
    } cases[] = {
        {"format 6 regrouped", 0, IMAGEFMT_RGBPIXELS, px.data(), "r", 0, 0},
        {"format 5", 0, IMAGEFMT_RGBROWS, planar.data(), "r", 0, 0},
        {"pack-byte rows to a map writer", 0, IMAGEFMT_PACKBYTE, rows, "m", 1, 0},
        {"pack-byte rows to the Tarn writer", 17, IMAGEFMT_PACKBYTE, rows, "m", 1, 0},
        // FLI takes byte maps only: the rows are unpacked first.
        {"pack-byte rows unpacked", 14, IMAGEFMT_PACKBYTE, rows, "m", 0, 0},
        {"pack-byte rows expanded", 12, IMAGEFMT_PACKBYTE, rows, "r", 0, 0},
        {"byte map", 4, IMAGEFMT_BYTEMAP2, map.data(), "m", 0, 0},
        {"format 7", 0, IMAGEFMT_RGBA, px.data(), "", 0, IMGERR_BADARG},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        gCalls.clear();
        // The quality of 70 must reach an RGB writer unchanged, also when the raster started as
        // palette rows and was expanded on the way.
        EXPECT_EQ(imageDLM_createFileFromBuffer(path_.c_str(), c.type, COLORMODE_256, &size, c.image, c.format,
                                                pal.data(), pal.data(), pal.data(), 4, 70, 0),
                  c.status);
        ASSERT_EQ(kinds(), c.kinds);
        if (gCalls.empty()) continue;
        if (last().kind == FROMMAP) {
            EXPECT_EQ(last().flag, c.flag);
            // The same twelve indices are expected whether the writer got encoded rows, unpacked
            // rows or a plain byte map.
            EXPECT_EQ(last().data, map);
        } else {
            EXPECT_EQ(last().quality, 70);
            // The pack-byte raster holds palette indices and not the colours of px, so its
            // expansion cannot be compared with planar.
            if (c.format != IMAGEFMT_PACKBYTE) {
                EXPECT_EQ(last().data, planar);
            }
        }
    }
    // Formats 1 and 2 take red[0..2] as the first colour and green[0..2] as
    // the second.
    Bytes bits = {0x80, 0x00, 0x00};
    const uint8_t first[3] = {1, 2, 3}, second[3] = {4, 5, 6};
    gCalls.clear();
    // Type 11 writes bit maps through its map writer, so the two colours become visible as palette
    // entries. Blue may be null because these formats take whole triples from the first two
    // pointers.
    ASSERT_EQ(imageDLM_createFileFromBuffer(path_.c_str(), 11, COLORMODE_MONO, &size, bits.data(),
                                            IMAGEFMT_BITMAP, first, second, nullptr, 2, 0, 0),
              0);
    EXPECT_EQ(last().palette, (Bytes{1, 2, 3, 4, 5, 6}));
    imageDLM_freeImage(rows, &size, IMAGEFMT_PACKBYTE);
}

TEST_F(FileOps, StampsFollowSuccessfulColourAndMapWritesOnly) {
    const ImageSize size{4, 3};
    Bytes rgb(36, 7), map(12, 1), pal(256, 0);
    // The path ends in .dat, so the file type in the stamp has to come from the type argument and
    // not from the name.
    ASSERT_EQ(imageDLM_createFileFromRGB(path_.c_str(), IMAGETYPE_TIFF, 1, &size, rgb.data(), 0), 0);
    ASSERT_EQ(imageDLM_createFileFromMap(path_.c_str(), IMAGETYPE_GIF, 3, &size, map.data(), pal.data(),
                                         pal.data(), pal.data(), 2, 0),
              0);
    ASSERT_EQ(qhFile_stampCount(), 2);
    char p[KEL_MAXPATH];
    uint32_t type, creator;
    // Index 0 is the earlier write and index 1 the later one, so the stamps keep the order of the
    // writes.
    ASSERT_EQ(qhFile_stamp(0, p, &type, &creator), 0);
    EXPECT_EQ(std::string(p), path_);
    EXPECT_EQ(type, KEL_FOURCC('T', 'I', 'F', 'F'));
    EXPECT_EQ(creator, KEL_FOURCC('?', '?', '?', '?'));
    ASSERT_EQ(qhFile_stamp(1, p, &type, &creator), 0);
    EXPECT_EQ(type, KEL_FOURCC('G', 'I', 'F', 'f'));
    // A failed write is not stamped; its status comes back unchanged.
    gConfig.status = IMGERR_WRITE;
    // The codec is reached and fails here, so the unchanged stamp count shows that stamping waits
    // for the writer's result.
    EXPECT_EQ(imageDLM_createFileFromRGB(path_.c_str(), IMAGETYPE_TIFF, 1, &size, rgb.data(), 0), IMGERR_WRITE);
    EXPECT_EQ(qhFile_stampCount(), 2);
}

// ---- Readers -------------------------------------------------------------------

TEST_F(FileOps, ReadsToRGBRouteByTypeModeAndTarnHeader) {
    // Tarn headers decide type 23's route; the fakes never open files.
    std::string rgbTarn = dir_.write("a.int", riotest::tarnHeader(27));
    // A header with 65 and a second value of 28 takes the direct route just as 27 does, while 9
    // goes through the map reader. These files exist on disk because the library reads the header
    // itself for type 23.
    std::string tiledRgb = dir_.write("b.int", riotest::tarnHeader(65, 28));
    std::string bilevel = dir_.write("c.int", riotest::tarnHeader(9));
    struct Case {
        const char *what;
        int32_t type, mode;
        std::string path;
        const char *kinds;
        int32_t status;
    } cases[] = {
        {"TIFF direct", 0, 1, path_, "R", 0},
        {"PCX via map", 5, 3, path_, "M", 0},
        {"24-bit BMP direct", 9, COLORMODE_RGB, path_, "R", 0},
        {"8-bit BMP via map", 9, COLORMODE_256, path_, "M", 0},
        {"grey JPEG via map", 18, COLORMODE_GREY, path_, "M", 0},
        {"Tarn RGB data", 23, 1, rgbTarn, "R", 0},
        {"tiled RGB tiles", 23, 1, tiledRgb, "R", 0},
        {"Tarn bilevel via map", 23, 5, bilevel, "M", 0},
        {"EPS cannot be read", 6, 1, path_, "", IMGERR_UNSUPPORTED},
        {"WPG cannot be read", 8, 1, path_, "", IMGERR_UNSUPPORTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        gCalls.clear();
        // This is what the info probe will report. It decides the route for BMP and JPEG: type 9
        // goes direct in COLORMODE_RGB and through the map reader in COLORMODE_256.
        gConfig.mode = c.mode;
        // A non-null dummy address, so the null check after a failure proves that the library
        // clears the output and does not merely leave it alone.
        uint8_t *rgb = reinterpret_cast<uint8_t *>(8);
        ImageSize size{};
        EXPECT_EQ(imageDLM_readFileToRGB(&rgb, &size, c.path.c_str(), c.type, nullptr, 0), c.status);
        EXPECT_EQ(kinds(), c.kinds);
        if (c.status) {
            EXPECT_EQ(rgb, nullptr);
            continue;
        }
        ASSERT_NE(rgb, nullptr);
        EXPECT_EQ(size.x, 4);
        // Both routes give the same picture: palette entry i = (i, 2i, 3i).
        EXPECT_EQ(Bytes(rgb, rgb + 12), (Bytes{0, 1, 2, 3, 0, 2, 4, 6, 0, 3, 6, 9}));
        dlmSystem_kelFree(rgb);
    }
}

TEST_F(FileOps, RowFilesAreTurnedUprightAndGetTheWantedSize) {
    // Stored 4 x 3 rows of pix(); the upright result for each orientation.
    struct Case {
        // Orientation as the fake reports it. The vertical kinds exchange width and height, so a
        // stored 4 x 3 picture comes out as 3 x 4.
        int32_t orientation;
        ImageSize out;
        // Gives the stored value expected at an upright position. For ORIENT_LL_VERTICAL, upright
        // (2, 1) comes from stored (3 - 1, 2), and pix there is 10 % 4 = 2.
        uint8_t (*at)(int32_t x, int32_t y);  // upright (x, y) -> stored value
    } cases[] = {
        {ORIENT_UL_HORIZONTAL, {4, 3}, [](int32_t x, int32_t y) { return pix(x, y); }},
        {ORIENT_UR_HORIZONTAL, {4, 3}, [](int32_t x, int32_t y) { return pix(3 - x, y); }},
        {ORIENT_LL_HORIZONTAL, {4, 3}, [](int32_t x, int32_t y) { return pix(x, 2 - y); }},
        {ORIENT_LR_HORIZONTAL, {4, 3}, [](int32_t x, int32_t y) { return pix(3 - x, 2 - y); }},
        // Vertical: rotate 90 (then flip rows for 0).
        {ORIENT_LL_VERTICAL, {3, 4}, [](int32_t x, int32_t y) { return pix(3 - y, x); }},
        {ORIENT_UL_VERTICAL, {3, 4}, [](int32_t x, int32_t y) { return pix(y, x); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        gCalls.clear();
        gConfig.orientation = c.orientation;
        uint8_t *rgb = nullptr;
        ImageSize size{};
        ASSERT_EQ(imageDLM_readFileToRGB(&rgb, &size, path_.c_str(), IMAGETYPE_TARGA, nullptr, 0), 0);
        ASSERT_EQ(size.x, c.out.x);
        ASSERT_EQ(size.y, c.out.y);
        // Only the red plane is compared, which holds pix itself; the step from row to row is
        // three planes of size.x bytes.
        for (int32_t y = 0; y < size.y; ++y)
            for (int32_t x = 0; x < size.x; ++x)
                EXPECT_EQ(rgb[size_t(y) * 3 * size.x + x], c.at(x, y)) << x << "," << y;
        dlmSystem_kelFree(rgb);

        // The wanted size goes to the row reader for horizontal rows; vertical
        // files are read at their size, turned, then resampled.
        gCalls.clear();
        const ImageSize wanted{6, 5};
        // Passed in place of the constant so the check on copy.x can show that the library does
        // not alter the caller's size while it handles vertical files.
        ImageSize copy = wanted;
        ASSERT_EQ(imageDLM_readFileToRGB(&rgb, &size, path_.c_str(), IMAGETYPE_TARGA, &copy, 0), 0);
        EXPECT_EQ(size.x, 6);
        EXPECT_EQ(size.y, 5);
        EXPECT_EQ(copy.x, 6);
        // Relies on the vertical orientation codes lying below ORIENT_UL_HORIZONTAL.
        bool vertical = c.orientation < ORIENT_UL_HORIZONTAL;
        for (auto &call : gCalls)
            if (call.kind == TORGB) {
                // If the wanted 6 x 5 were given to the reader of a vertical file, the later turn
                // would make it 5 x 6; hence the reader must get no size there.
                EXPECT_EQ(call.wanted, !vertical);
            }
        dlmSystem_kelFree(rgb);
    }
}

// The codec's own numbers are translated at the file front door. Status 1 depends on the raster:
// without one it becomes IMGERR_OPEN, with one it stays 1 and means a stopped read. A number with
// no listed meaning, such as 7, becomes IMGERR_FAILED.
TEST_F(FileOps, RowReaderStatusesBecomeLibraryCodes) {
    struct Case {
        int32_t codec;
        bool buffer;
        int32_t want;
    } cases[] = {
        {1, false, IMGERR_OPEN}, {2, false, IMGERR_READ},        {3, false, IMGERR_UNSUPPORTED},
        {5, false, IMGERR_UNSUPPORTED}, {294, false, IMGERR_NOMEMORY}, {1, true, 1},
        {7, false, IMGERR_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.codec));
        gConfig.status = 0;
        gConfig.bufferOnFailure = c.buffer;
        gConfig.status = c.codec;
        uint8_t *rgb = reinterpret_cast<uint8_t *>(8);
        ImageSize size{};
        EXPECT_EQ(imageDLM_readFileToRGB(&rgb, &size, path_.c_str(), IMAGETYPE_TARNRGB, nullptr, 0), c.want);
        if (c.want == 1) {
            // Stopped: the partial raster is the caller's.
            ASSERT_NE(rgb, nullptr);
            EXPECT_EQ(size.x, 4);
            dlmSystem_kelFree(rgb);
        } else {
            EXPECT_EQ(rgb, nullptr);
        }
        int32_t mode = -1;
        // An info call has no raster to go with its status, so a bare 1 always translates to
        // IMGERR_OPEN there and the stopped case has no counterpart.
        if (!c.buffer) {
            EXPECT_EQ(imageDLM_readFileInfo(&size, &mode, nullptr, path_.c_str(), IMAGETYPE_TARGA), c.want);
        }
    }
    // Another codec's failure hands nothing back, even when it made a raster.
    gConfig.status = IMGERR_READ;
    // Partial rasters are kept for the row readers' status 1 alone. Here TIFF and PCX make one and
    // fail, and the caller must end up with null.
    gConfig.bufferOnFailure = true;
    uint8_t *rgb = reinterpret_cast<uint8_t *>(8);
    EXPECT_EQ(imageDLM_readFileToRGB(&rgb, nullptr, path_.c_str(), IMAGETYPE_TIFF, nullptr, 0), IMGERR_READ);
    EXPECT_EQ(rgb, nullptr);
    void *map = reinterpret_cast<void *>(8);
    // The null palette arguments also show that the library supplies arrays of its own, since the
    // fake fills all three even on this failing path.
    EXPECT_EQ(imageDLM_extReadFileToMap(&map, nullptr, nullptr, nullptr, nullptr, nullptr, path_.c_str(),
                                        IMAGETYPE_PCX, 1, 0),
              IMGERR_READ);
    EXPECT_EQ(map, nullptr);
}

TEST_F(FileOps, MapAndBitMapReadsHonourTheirRowFlags) {
    for (int32_t type : {IMAGETYPE_PCX, IMAGETYPE_TARNCIT}) {
        // The Tarn readers of this table may deliver byte maps only; the
        // caller still gets pack-byte rows when it asks.
        rio::CodecEntries e = rio::codecEntries(type);
        // The table already holds the fake for this type, so the extra flag is added to a copy of
        // it and installed for one round of the loop.
        if (type == IMAGETYPE_TARNCIT) e.flags |= rio::kMapReadNoPackByte;
        rio::ScopedCodec sc(type, e);
        gCalls.clear();
        void *img = nullptr;
        ImageSize size{};
        uint8_t r[256], g[256], b[256];
        int32_t count = -1;
        ASSERT_EQ(imageDLM_extReadFileToMap(&img, &size, r, g, b, &count, path_.c_str(), type, 1, 0), 0);
        // The codec is asked for pack-byte rows only when it can deliver them. With the flag set
        // it is asked for a byte map, and the library packs the rows afterwards.
        EXPECT_EQ(last().flag, type == IMAGETYPE_PCX ? 1 : 0);
        EXPECT_EQ(count, 4);
        // Entry 3 of the fake's green ramp is 2 * 3 = 6, which shows that the codec's palette
        // reaches the caller.
        EXPECT_EQ(g[3], 6);
        for (int32_t y = 0; y < 3; ++y) {
            uint8_t row[4];
            imageDLM_unpackByteBuffer(row, static_cast<uint8_t **>(img)[y], 4);
            for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(row[x], pix(x, y));
        }
        imageDLM_freeImage(img, &size, IMAGEFMT_PACKBYTE);
    }
    for (int rl : {0, 1}) {
        gCalls.clear();
        void *img = nullptr;
        ImageSize size{};
        ASSERT_EQ(imageDLM_readFileToBitMap(&img, &size, path_.c_str(), IMAGETYPE_FAX, rl, 0), 0);
        // Unlike the restricted map readers above, the bit map reader is handed the caller's row
        // form as it is.
        EXPECT_EQ(last().flag, rl);
        imageDLM_freeImage(img, &size, rl ? IMAGEFMT_RLEBITMAP : IMAGEFMT_BITMAP);
    }
    void *img = nullptr;
    EXPECT_EQ(imageDLM_readFileToBitMap(&img, nullptr, path_.c_str(), IMAGETYPE_GIF, 0, 0), IMGERR_UNSUPPORTED);
    // A palette count outside 0..256 from a codec is a bad header.
    gConfig.count = 300;
    uint8_t *map = nullptr;
    EXPECT_EQ(imageDLM_readFileToMap(&map, nullptr, nullptr, nullptr, nullptr, nullptr, path_.c_str(),
                                     IMAGETYPE_GIF, 0),
              IMGERR_BADHEADER);
    // The fake succeeded and made a raster, so the rejected palette count must also withdraw that
    // raster from the caller.
    EXPECT_EQ(map, nullptr);
}

TEST_F(FileOps, ReadIntoBufferChoosesTheFormatFromTheColourMode) {
    std::string vertical = dir_.path("v.cot");
    {
        auto h = riotest::tarnHeader(2);
        // Byte 194 of the header is where this test puts the line orientation; the reader finds it
        // in the file, not in what the fake reports.
        h[194] = ORIENT_LL_VERTICAL;
        dir_.write("v.cot", h);
    }
    struct Case {
        const char *what;
        // A nonzero toRGB asks for colour even from a palette file; the picture is still read as a
        // map and then expanded, with no palette returned.
        int32_t type, mode, setIsBlack, toRGB;
        std::string path;
        const char *kinds;
        // For a colour result the count is 0. A bilevel picture read through the bit map reader
        // gets a made-up palette of two, while the same mode read as a map keeps the codec's four
        // entries.
        int32_t format, outMode, count;
        Bytes palette;  // r, g, b of entries 0 and 1
    } cases[] = {
        {"colour", 0, COLORMODE_RGB, 0, 0, path_, "R", IMAGEFMT_RGBROWS, 1, 0, {}},
        {"bilevel: set is white", 19, COLORMODE_MONO, 0, 0, path_, "B", IMAGEFMT_BYTEMAP, 5, 2,
         {255, 255, 255, 0, 0, 0}},
        {"bilevel: set is black ink", 0, COLORMODE_MONO, 1, 0, path_, "B", IMAGEFMT_BYTEMAP, 5, 2,
         {0, 0, 0, 255, 255, 255}},
        {"bilevel without a bit map reader", 10, COLORMODE_MONO, 0, 0, path_, "M", IMAGEFMT_BYTEMAP, 5, 4,
         {0, 0, 0, 1, 2, 3}},
        {"palette", 7, COLORMODE_256, 0, 0, path_, "M", IMAGEFMT_BYTEMAP, 3, 4, {0, 0, 0, 1, 2, 3}},
        {"palette to RGB", 7, COLORMODE_256, 0, 1, path_, "M", IMAGEFMT_RGBROWS, 1, 0, {}},
        {"unknown mode", 9, 0, 0, 0, path_, "", 0, 0, 0, {}},
        {"mode 6", 9, 6, 0, 0, path_, "", 0, 0, 0, {}},
    };
    const ImageSize wanted{8, 6};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        gCalls.clear();
        gConfig.mode = c.mode;
        gConfig.setIsBlack = c.setIsBlack;
        void *img = nullptr;
        int32_t format = -1, mode = -1, count = -1;
        uint8_t r[256] = {}, g[256] = {}, b[256] = {};
        int32_t st = imageDLM_readFileToBuffer(&img, &format, &mode, r, g, b, &count, &wanted,
                                               c.path.c_str(), c.type, c.toRGB, 0);
        EXPECT_EQ(kinds(), c.kinds);
        // Modes the call does not know are refused before a reader is chosen, and the output is
        // cleared.
        if (!*c.kinds) {
            EXPECT_EQ(st, IMGERR_UNSUPPORTED);
            EXPECT_EQ(img, nullptr);
            continue;
        }
        ASSERT_EQ(st, 0);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(mode, c.outMode);
        EXPECT_EQ(count, c.count);
        if (!c.palette.empty()) {
            EXPECT_EQ((Bytes{r[0], g[0], b[0], r[1], g[1], b[1]}), c.palette);
        }
        const uint8_t *p = static_cast<uint8_t *>(img);
        // 4 x 3 scaled to 8 x 6 by nearest sample: (7, 5) comes from (3, 2).
        if (format == IMAGEFMT_BYTEMAP) {
            // The index alone does not say which colour is meant, so it is looked up in the
            // palette. The sample comes from stored (3, 2), whose sum 5 is odd, so that bit is
            // set: black (0) when setIsBlack, otherwise white (255).
            if (c.mode == COLORMODE_MONO && *c.kinds == 'B')
                EXPECT_EQ(r[p[5 * 8 + 7]], c.setIsBlack ? 0 : 255) << "a set bit in the file's sense";
            else
                EXPECT_EQ(p[5 * 8 + 7], pix(3, 2));
        } else {
            // Row-planar rows at width 8 are 24 bytes apart, so this is the red value of pixel (7,
            // 5).
            EXPECT_EQ(p[5 * 24 + 7], pix(3, 2));
        }
        // The results here are single blocks, so no size is needed to free them; a table of rows
        // could not be released without its row count.
        imageDLM_freeImage(img, nullptr, format);
    }
    // A Tarn RGB row file stored bottom-up is read raw and turned once.
    {
        auto h = riotest::tarnHeader(27);
        h[194] = ORIENT_LL_HORIZONTAL;
        std::string bum = dir_.write("up.bum", h);
        gConfig.mode = COLORMODE_RGB;
        gConfig.orientation = ORIENT_LL_HORIZONTAL;
        void *rgb = nullptr;
        int32_t format = 0;
        // The same size as stored, so no scaling takes part and the positions can be compared one
        // to one.
        const ImageSize same{4, 3};
        ASSERT_EQ(imageDLM_readFileToBuffer(&rgb, &format, nullptr, nullptr, nullptr, nullptr, nullptr, &same,
                                            bum.c_str(), IMAGETYPE_TARNBUM, 0, 0),
                  0);
        EXPECT_EQ(format, IMAGEFMT_RGBROWS);
        const uint8_t *q = static_cast<uint8_t *>(rgb);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(q[y * 12 + x], pix(x, 2 - y)) << x << "," << y;
        dlmSystem_kelFree(rgb);
        // Put back so that the next block depends on the orientation in its file header and not on
        // a setting left over in the fake.
        gConfig.orientation = ORIENT_UL_HORIZONTAL;
    }
    // A Tarn file with vertical lines swaps the wanted size, then turns.
    gCalls.clear();
    gConfig.mode = COLORMODE_GREY;
    void *img = nullptr;
    // The wanted size is given for the upright picture. Swapped to 4 x 3 it equals the stored
    // size, so the check sees the turn without any resampling.
    const ImageSize tall{3, 4};
    ASSERT_EQ(imageDLM_readFileToBuffer(&img, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &tall,
                                        vertical.c_str(), IMAGETYPE_TARNCOT, 0, 0),
              0);
    // Stored 4 x 3, turned by 90: upright (x, y) = stored (3 - y, x).
    const uint8_t *p = static_cast<uint8_t *>(img);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(p[y * 3 + x], pix(3 - y, x)) << x << "," << y;
    dlmSystem_kelFree(img);
}

TEST_F(FileOps, InfoBackgroundAndTypeResolution) {
    gConfig.orientation = ORIENT_LL_HORIZONTAL;
    ImageSize size{};
    // Starts at -1, which is neither of the corner values expected below, so a result of 0 must
    // have been written by the call.
    int32_t mode = 0, corner = -1;
    ASSERT_EQ(imageDLM_readFileInfo(&size, &mode, &corner, path_.c_str(), IMAGETYPE_TARGA), 0);
    EXPECT_EQ(corner, 2);
    EXPECT_EQ(mode, COLORMODE_256);
    ASSERT_EQ(imageDLM_readFileInfo(&size, &mode, &corner, path_.c_str(), IMAGETYPE_TIFF), 0);
    EXPECT_EQ(corner, 2);
    // Other types keep their orientation to themselves.
    ASSERT_EQ(imageDLM_readFileInfo(&size, &mode, &corner, path_.c_str(), IMAGETYPE_TARNRLE), 0);
    EXPECT_EQ(corner, 0);
    // The corner is set to 0 even when the type has no info entry, as the check after this shows.
    EXPECT_EQ(imageDLM_readFileInfo(nullptr, nullptr, &corner, path_.c_str(), IMAGETYPE_EPS), IMGERR_UNSUPPORTED);
    EXPECT_EQ(corner, 0);
    // No type from the name or the contents.
    EXPECT_EQ(imageDLM_readFileInfo(&size, &mode, nullptr, path_.c_str(), -1), IMGERR_UNSUPPORTED);
    EXPECT_EQ(imageDLM_readFileInfo(&size, &mode, nullptr, path_.c_str(), 28), IMGERR_UNSUPPORTED);
    // Type from the extension.
    std::string tga = dir_.path("pic.tga");
    gCalls.clear();
    // The file does not exist; the extension alone selects the type and the fake answers for it.
    ASSERT_EQ(imageDLM_readFileInfo(&size, nullptr, nullptr, tga.c_str(), -1), 0);
    EXPECT_EQ(gCalls.back().type, IMAGETYPE_TARGA);

    uint8_t rgba[4] = {9, 9, 9, 9};
    // Both background requests fail, with different codes for a TIFF that is not there and for a
    // type without the feature. The checked byte keeps its 9, so a failure leaves the caller's
    // colour alone.
    EXPECT_EQ(imageDLM_getImageBgColor(rgba, dir_.path("a.tif").c_str(), -1), IMGERR_FAILED);
    EXPECT_EQ(rgba[0], 9);
    EXPECT_EQ(imageDLM_getImageBgColor(rgba, path_.c_str(), IMAGETYPE_TARNRGB), IMGERR_UNSUPPORTED);
    EXPECT_EQ(imageDLM_getFileSize(&size, tga.c_str()), IMGERR_UNSUPPORTED);
}

TEST_F(FileOps, OutOfMemoryAnywhereLeavesNothingBehind) {
    std::string vertical = dir_.write("v.cit", [] {
        auto h = riotest::tarnHeader(24);
        h[194] = ORIENT_UR_VERTICAL;
        return h;
    }());
    // Different from the stored 4 x 3, so the resampling step and its buffers are part of the
    // failure runs.
    const ImageSize wanted{7, 5}, size{4, 3};
    Bytes bits = {0xA0, 0x50, 0xA0}, px(36, 9), map(12, 2), pal(256, 1);
    struct Read {
        int32_t type, mode, toRGB;
        std::string path;
    } reads[] = {{19, COLORMODE_MONO, 0, vertical},
                 {7, COLORMODE_256, 1, path_},
                 {0, COLORMODE_RGB, 0, path_},
                 {2, COLORMODE_RGB, 0, path_}};
    for (const auto &r : reads) {
        SCOPED_TRACE("type " + std::to_string(r.type));
        gConfig.mode = r.mode;
        // Type 2 gets a vertical orientation to bring the turning step's buffers in as well; type
        // 19 gets its vertical lines from the header written above.
        gConfig.orientation = r.type == 2 ? ORIENT_LR_VERTICAL : ORIENT_UL_HORIZONTAL;
        // The fakes use the same allocator, so a refusal can strike inside a codec as well as in
        // the library. The body frees what it gets on each pass, since it may run many times.
        qhtest::forEachAllocationFailure([&] {
            void *img = reinterpret_cast<void *>(8);
            int32_t format = 0;
            int32_t st = imageDLM_readFileToBuffer(&img, &format, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   &wanted, r.path.c_str(), r.type, r.toRGB, 0);
            // Two outcomes are acceptable: success with a raster, or IMGERR_NOMEMORY with the
            // output nulled. A success without a raster, or another status, counts as a failure.
            bool ok = st == 0 ? img != nullptr : (st == IMGERR_NOMEMORY && img == nullptr);
            if (st == 0) imageDLM_freeImage(img, nullptr, format);
            uint8_t *rgb = reinterpret_cast<uint8_t *>(8);
            st = imageDLM_readFileToRGB(&rgb, nullptr, r.path.c_str(), r.type, &wanted, 0);
            ok &= st == 0 ? rgb != nullptr : (st == IMGERR_NOMEMORY && rgb == nullptr);
            dlmSystem_kelFree(st == 0 ? rgb : nullptr);
            return ok;
        });
    }
    // The three writes were picked for their temporary buffers: bits turned into a two-colour map,
    // interleaved pixels regrouped into planes, and a map expanded to RGB for a type with no map
    // writer.
    qhtest::forEachAllocationFailure([&] {
        int32_t st = imageDLM_createFileFromBitMap(path_.c_str(), 11, &size, bits.data(), 0, nullptr, nullptr, 0);
        bool ok = st == 0 || st == IMGERR_NOMEMORY;
        st = imageDLM_createFileFromBuffer(path_.c_str(), 0, COLORMODE_RGB, &size, px.data(),
                                                   IMAGEFMT_RGBPIXELS, nullptr, nullptr, nullptr, 0, 0, 0);
        ok &= st == 0 || st == IMGERR_NOMEMORY;
        st = imageDLM_createFileFromMap(path_.c_str(), 18, COLORMODE_256, &size, map.data(), pal.data(),
                                        pal.data(), pal.data(), 3, 0);
        ok &= st == 0 || st == IMGERR_NOMEMORY;
        return ok;
    });
}

// ---- Real files: the TIFF codec and independent tools ---------------------------

class RealFiles : public qhtest::HostTest {
protected:
    // There is no FakeCodecs member in this fixture, so the calls run through the shipped codecs
    // and need real files.
    riotest::TempDir dir_;
};

// Writes a binary PPM of pseudo-random bytes. The same seed gives the same picture on each run, so
// a mismatch can be reproduced.
std::string ppmOf(riotest::TempDir &dir, int32_t w, int32_t h, uint32_t seed, const char *name) {
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes b(head.begin(), head.end());
    uint32_t v = seed;
    for (int32_t i = 0; i < 3 * w * h; ++i) {
        // Unsigned arithmetic wraps by definition, which the generator relies on; bits 16 to 23
        // are used because the low bits of such a sequence repeat quickly.
        v = v * 1103515245 + 12345;
        b.push_back(uint8_t(v >> 16));
    }
    return dir.write(name, b);
}

// Returns the interleaved samples after the header, or an empty vector if the file cannot be
// opened. Callers assert the size before they index into it.
Bytes ppmPixels(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    Bytes b;
    if (!f) return b;
    int c, fields = 0;
    // Header: magic, width, height, maxval, each followed by whitespace.
    std::string tok;
    // The field count is tested before a byte is read, so the loop ends right after the single
    // whitespace that follows maxval. Reading on would swallow the first sample, which may itself
    // look like whitespace.
    while (fields < 4 && (c = std::fgetc(f)) != EOF) {
        if (isspace(c)) {
            // An empty token means a repeated separator and is not counted as a field.
            if (!tok.empty()) ++fields, tok.clear();
        } else {
            tok += char(c);
        }
    }
    while ((c = std::fgetc(f)) != EOF) b.push_back(uint8_t(c));
    std::fclose(f);
    return b;
}

TEST_F(RealFiles, TiffCornerFromTheOrientationTag) {
    if (!riotest::have("pnmtotiff") || !riotest::have("tiffset")) GTEST_SKIP() << "netpbm or libtiff-tools missing";
    std::string ppm = ppmOf(dir_, 5, 4, 1, "in.ppm"), tif = dir_.path("x.tif");
    for (int tag = 1; tag <= 8; ++tag) {
        // The picture is converted afresh for each tag, so tiffset changes a new file and not the
        // result of the round before.
        ASSERT_EQ(riotest::run("pnmtotiff -truecolor " + ppm + " > " + tif + " 2>/dev/null && tiffset -s 274 " +
                               std::to_string(tag) + " " + tif),
                  0);
        ImageSize size{};
        int32_t mode = 0, corner = -1;
        ASSERT_EQ(imageDLM_readFileInfo(&size, &mode, &corner, tif.c_str(), -1), 0) << tag;
        // Of the eight orientation tags, 4 (first row at the bottom, first column at the left)
        // gives corner 2; the others report 0.
        EXPECT_EQ(corner, tag == 4 ? 2 : 0) << "tag " << tag;
        // The stored width is reported even for tags 5 to 8, where rows and columns are exchanged.
        EXPECT_EQ(size.x, 5);
        EXPECT_EQ(mode, COLORMODE_RGB);
    }
}

TEST_F(RealFiles, HalfSizeReadWithinOneOfImageMagickAndRoundTrip) {
    if (!riotest::have("pnmtotiff") || !riotest::have("convert-im6.q16") || !riotest::have("tifftopnm"))
        GTEST_SKIP() << "tools missing";
    std::string ppm = ppmOf(dir_, 16, 10, 7, "in.ppm"), tif = dir_.path("in.tif"), ref = dir_.path("ref.ppm");
    ASSERT_EQ(riotest::run("pnmtotiff " + ppm + " > " + tif + " 2>/dev/null"), 0);
    // Scaling by exactly one half averages blocks of 2 x 2 pixels, which gives an independent
    // reference for the reader's own reduction.
    ASSERT_EQ(riotest::run("convert-im6.q16 " + ppm + " -scale 50% " + ref), 0);
    Bytes want = ppmPixels(ref);
    uint8_t *rgb = nullptr;
    ImageSize size{}, half{8, 5};
    ASSERT_EQ(imageDLM_readFileToRGB(&rgb, &size, tif.c_str(), -1, &half, 0), 0);
    // An assertion, because a failed conversion would leave want too short for the loop below.
    ASSERT_EQ(want.size(), 3u * 8 * 5);
    // The layouts differ: the library's rows are planar with 24 bytes per row, the PPM is
    // interleaved. Pixel (2, 1) in green is rgb[24 + 8 + 2] and want[(8 + 2) * 3 + 1]. A
    // difference of 1 allows for rounding.
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(rgb[y * 24 + c * 8 + x], want[(y * 8 + x) * 3 + c], 1);

    // Written as TIFF, it decodes with libtiff's own tool to the same pixels.
    std::string out = dir_.path("out.tif"), back = dir_.path("back.ppm");
    qhFile_clearStamps();
    // Type -1 on a write takes the type from the .tif ending.
    ASSERT_EQ(imageDLM_createFileFromRGB(out.c_str(), -1, COLORMODE_RGB, &half, rgb, 0), 0);
    EXPECT_EQ(qhFile_stampCount(), 1);
    ASSERT_EQ(riotest::run("tifftopnm " + out + " > " + back + " 2>/dev/null"), 0);
    Bytes got = ppmPixels(back);
    ASSERT_EQ(got.size(), 3u * 8 * 5);
    // No tolerance here: what was written must come back bit for bit, unlike the scaled comparison
    // above.
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(got[(y * 8 + x) * 3 + c], rgb[y * 24 + c * 8 + x]);
    dlmSystem_kelFree(rgb);
}

TEST_F(RealFiles, BilevelTiffIntoBufferKeepsBlackInkBlack) {
    if (!riotest::have("pnmtotiff")) GTEST_SKIP() << "netpbm missing";
    // PBM: 1 = black. Row 0 = 1100 0000 01, row 1 = 0011 1111 10 (10 x 2).
    Bytes pbm = {'P', '4', '\n', '1', '0', ' ', '2', '\n', 0xC0, 0x40, 0x3F, 0x80};
    std::string in = dir_.write("in.pbm", pbm);
    // Runs the same picture through a compressed and an uncompressed file, which must give the
    // same colours.
    for (const char *opt : {"-g4", "-none"}) {
        SCOPED_TRACE(opt);
        std::string tif = dir_.path(std::string("bits") + opt + ".tif");
        ASSERT_EQ(riotest::run(std::string("pnmtotiff ") + opt + " " + in + " > " + tif + " 2>/dev/null"), 0);
        void *img = nullptr;
        int32_t format = 0, mode = 0, count = 0;
        uint8_t r[256], g[256], b[256];
        // The null wanted size keeps the stored 10 x 2, so each pixel can be checked against its
        // source bit.
        ASSERT_EQ(imageDLM_readFileToBuffer(&img, &format, &mode, r, g, b, &count, nullptr, tif.c_str(), -1, 0, 0), 0);
        ASSERT_EQ(format, IMAGEFMT_BYTEMAP);
        EXPECT_EQ(mode, COLORMODE_MONO);
        EXPECT_EQ(count, 2);
        const uint8_t *p = static_cast<uint8_t *>(img);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 10; ++x) {
                // The PBM header takes 8 bytes, so the bits begin at index 8 with two bytes per
                // row. Pixel 9 of row 0 is bit 0x40 of byte 9, which is set, hence black.
                bool black = pbm[8 + 2 * y + x / 8] & (0x80 >> (x % 8));
                // Looked up through the palette, so the test holds whichever of the two indices
                // the library uses for black.
                EXPECT_EQ(r[p[y * 10 + x]], black ? 0 : 255) << x << "," << y;
            }
        dlmSystem_kelFree(img);
    }
}

TEST_F(RealFiles, HostForwardersReachTheLoadedLibrary) {
    // The forwarders need the host to find and load the module, and this variable supplies its
    // path; without it the test is skipped, not failed.
    if (!std::getenv("QUILLHOST_MODULE_PATH")) GTEST_SKIP() << "run through ctest (module path)";
    if (!riotest::have("pnmtotiff")) GTEST_SKIP() << "netpbm missing";
    std::string ppm = ppmOf(dir_, 6, 3, 3, "in.ppm"), tif = dir_.path("in.tif");
    ASSERT_EQ(riotest::run("pnmtotiff -truecolor " + ppm + " > " + tif + " 2>/dev/null"), 0);
    ImageSize size{};
    int32_t mode = 0;
    ASSERT_EQ(kelImage_readFileInfo(&size, &mode, nullptr, tif.c_str(), -1), 0);
    EXPECT_EQ(size.x, 6);
    EXPECT_EQ(mode, COLORMODE_RGB);
    uint8_t *rgb = nullptr;
    ASSERT_EQ(kelImage_readFileToRGB(&rgb, &size, tif.c_str(), -1, nullptr, 0), 0);
    // The output pointer starts out equal to the input, and size serves as both input and output.
    // After the call the raster is reached through turned alone, and rgb is not used or freed
    // again.
    void *turned = rgb;
    ASSERT_EQ(kelImage_rotate(&turned, &size, rgb, &size, IMAGEFMT_RGBROWS, 90, 0), 0);
    // A quarter turn makes the 6 x 3 picture 3 x 6, so the new width is the old height.
    EXPECT_EQ(size.x, 3);
    imageDLM_freeImage(turned, &size, IMAGEFMT_RGBROWS);
}

}  // namespace
