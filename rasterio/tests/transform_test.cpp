// Geometric operations, checked against netpbm and ImageMagick where they
// have a counterpart, and against brute-force references elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/raster.h"
#include "fixtures.h"
#include "qhtest.h"
#include "rasterio/imagedlm.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Transform_ : public qhtest::HostTest {};

// ---- Raster helpers ---------------------------------------------------------

uint8_t *hostCopy(const Bytes &b) {
    // At least one byte is requested even for an empty raster, so a zero-length request never
    // reaches the allocator. The block belongs to the caller, and a failed allocation comes back
    // as null rather than being asserted here.
    auto *p = static_cast<uint8_t *>(dlmSystem_kelMalloc(b.size() ? b.size() : 1));
    if (p && !b.empty()) std::memcpy(p, b.data(), b.size());
    return p;
}

// The generator is seeded from the argument, so a failing case gives the same bytes on the next
// run. A smaller `mod` narrows the values: with 3 the bytes are 0, 1 or 2, and equal neighbours
// become common.
Bytes randomBytes(size_t n, uint32_t seed, int mod = 256) {
    std::mt19937 g(seed);
    Bytes b(n);
    for (auto &v : b) v = static_cast<uint8_t>(g() % mod);
    return b;
}

// Bit map rows (format 1) with the spare bits clear.
Bytes randomBits(int32_t w, int32_t h, uint32_t seed) {
    size_t rb = (w + 7) / 8;
    Bytes b = randomBytes(rb * h, seed);
    // For w = 11 a row takes 2 bytes and the last holds 3 pixels, so the mask is 0xFF << 5, cut to
    // 0xE0. Widths that are multiples of 8 have to be skipped: their shift would be 8, and the
    // mask would wipe a full byte of pixels.
    if (w % 8)
        for (int32_t y = 0; y < h; ++y) b[rb * y + rb - 1] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
    return b;
}

// Format 5 <-> pixel-interleaved (P6 order).
Bytes planarToPixels(const Bytes &p, int32_t w, int32_t h) {
    // In format 5 a row holds w reds, then w greens, then w blues. With w = 3, the blue sample of
    // pixel 1 in row 0 moves from index 2 * 3 + 1 = 7 to index 1 * 3 + 2 = 5.
    Bytes o(p.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) o[(size_t(y) * w + x) * 3 + c] = p[size_t(y) * 3 * w + c * w + x];
    return o;
}
// Row arrays of formats 2 and 8 built from / flattened to formats 1 and 3.
void **encodeRowsOf(const Bytes &flat, ImageSize s, int32_t format) {
    // Zeroed pointers matter when a later row cannot be allocated: the entries not yet filled are
    // then null and not stray values when the half-built array is handed over to be freed.
    auto **rows = static_cast<void **>(dlmSystem_kelCalloc(s.y, sizeof(void *)));
    if (!rows) return nullptr;
    size_t rb = format == IMAGEFMT_RLEBITMAP ? (s.x + 7) / 8 : s.x;
    std::vector<uint16_t> runs(IMAGE_RLE_MAXRUNS(size_t(s.x)));
    // A unit takes at least a value byte and a count byte, so a row without any repeats needs two
    // bytes per pixel. A width of 13 gets 28 bytes.
    Bytes enc(2 * s.x + 2);
    for (int32_t y = 0; y < s.y; ++y) {
        // Both encoders report the length in bytes, also for the 16-bit runs, so the same number
        // serves the allocation and the copy below.
        int32_t len = 0;
        const uint8_t *in = flat.data() + rb * y;
        if (format == IMAGEFMT_RLEBITMAP)
            imageDLM_runLengthEncodeBitMapRow(runs.data(), &len, in, s.x);
        else
            imageDLM_packByteBuffer(enc.data(), &len, in, s.x);
        // Rows are encoded into scratch buffers first and then copied into blocks of just the
        // encoded length. An access past the end of a row therefore leaves its block instead of
        // landing in slack space.
        rows[y] = dlmSystem_kelMalloc(len);
        if (!rows[y]) {  // under injected allocation failures
            imageDLM_freeImage(rows, &s, format);
            return nullptr;
        }
        std::memcpy(rows[y], format == IMAGEFMT_RLEBITMAP ? static_cast<void *>(runs.data()) : enc.data(), len);
    }
    return rows;
}
// `s` must be the present size of the row array, not that of the source picture: after a quarter
// turn of an 11 x 5 raster there are 11 rows of 5 pixels to decode.
Bytes decodeRowsOf(void *const *rows, ImageSize s, int32_t format) {
    size_t rb = format == IMAGEFMT_RLEBITMAP ? (s.x + 7) / 8 : s.x;
    Bytes out(rb * s.y);
    for (int32_t y = 0; y < s.y; ++y) {
        if (format == IMAGEFMT_RLEBITMAP)
            imageDLM_runLengthDecodeBitMapRow(out.data() + rb * y, static_cast<const uint16_t *>(rows[y]), s.x);
        else
            imageDLM_unpackByteBuffer(out.data() + rb * y, static_cast<const uint8_t *>(rows[y]), s.x);
    }
    return out;
}

// ---- PNM files for the netpbm and ImageMagick checks -----------------------

struct Pnm {
    char kind = 0;  // '4', '5', '6'
    int32_t w = 0, h = 0;
    // Raster bytes as they stand in the file: for '4' rows of packed bits padded to whole bytes,
    // for '5' one byte per pixel, for '6' three interleaved bytes per pixel.
    Bytes data;
};

bool writePnm(const std::string &path, const Pnm &p) {
    // A 5 x 3 grey map gets the header "P5\n5 3\n255\n". Kind '4' has no maximum value, so that
    // line is left out; written there, it would be read as pixel data.
    std::string head = "P" + std::string(1, p.kind) + "\n" + std::to_string(p.w) + " " +
                       std::to_string(p.h) + "\n" + (p.kind == '4' ? "" : "255\n");
    Bytes b(head.begin(), head.end());
    b.insert(b.end(), p.data.begin(), p.data.end());
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return true;
}

bool readPnm(const std::string &path, Pnm &p) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    Bytes b;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    size_t i = 0;
    // Returns the next header word, skipping leading whitespace and '#' comments. It stops on the
    // whitespace after the word without consuming it, and the step over one byte before the raster
    // depends on that. At the end of the data it returns what it has, possibly an empty string.
    auto token = [&]() {
        std::string t;
        while (i < b.size()) {
            if (b[i] == '#') {
                while (i < b.size() && b[i] != '\n') ++i;
            } else if (isspace(b[i])) {
                if (!t.empty()) break;
                ++i;
            } else {
                t += char(b[i++]);
            }
        }
        return t;
    };
    std::string magic = token();
    // An empty file yields an empty token and is turned down here, before any number is parsed.
    if (magic.size() != 2 || magic[0] != 'P') return false;
    p.kind = magic[1];
    p.w = std::stoi(token());
    p.h = std::stoi(token());
    // The maximum value is read past and dropped for the kinds that have one. Calling this for '4'
    // would swallow raster bytes as if they were a header word.
    if (p.kind != '4') token();
    ++i;  // the single whitespace byte before the raster
    // The index is clamped because a file that ends right after its header leaves `i` one past the
    // end; the result is then an empty raster and not a bad iterator range.
    p.data.assign(b.begin() + std::min(i, b.size()), b.end());
    return true;
}

bool haveNetpbm() { return riotest::have("pnmflip") && riotest::have("pnmenlarge"); }

// Runs `cmd IN > OUT` over a PNM and reads the result.
bool runPnmTool(riotest::TempDir &dir, const Pnm &in, const std::string &cmd, Pnm &out) {
    // Both names are reused on every call with the same directory, so a result lives in `out` and
    // its file is overwritten by the next call. The input path follows `cmd` directly, which lets
    // a command ending in "<" take its picture from standard input.
    std::string a = dir.path("in.pnm"), b = dir.path("out.pnm");
    if (!writePnm(a, in)) return false;
    if (riotest::run(cmd + " " + a + " > " + b + " 2>/dev/null") != 0) return false;
    return readPnm(b, out);
}

// ---- Rotation and mirroring against pnmflip ---------------------------------

// The raster of `format` for a w x h picture, and its PNM form.
struct Picture {
    int32_t format;
    ImageSize size;
    Bytes pixels;  // format 1, 3, 5, 6, 7 layout; formats 2 and 8 use 1 and 3
    // Brings the formats down to three file kinds, so that one tool can check them all. The
    // row-array formats need no decoding here, since `pixels` is kept flat for them as well.
    Pnm pnm() const {
        Pnm p;
        p.w = size.x;
        p.h = size.y;
        switch (format) {
            case IMAGEFMT_BITMAP:
            case IMAGEFMT_RLEBITMAP: p.kind = '4'; p.data = pixels; break;
            case IMAGEFMT_BYTEMAP:
            case IMAGEFMT_PACKBYTE: p.kind = '5'; p.data = pixels; break;
            case IMAGEFMT_RGBROWS: p.kind = '6'; p.data = planarToPixels(pixels, size.x, size.y); break;
            case IMAGEFMT_RGBPIXELS: p.kind = '6'; p.data = pixels; break;
            case IMAGEFMT_RGBA: {
                p.kind = '6';
                // Takes three bytes out of each four. The fourth has no place in a '6' file, so
                // comparisons made through this form say nothing about it.
                for (size_t i = 0; i < pixels.size(); i += 4) p.data.insert(p.data.end(), &pixels[i], &pixels[i] + 3);
                break;
            }
        }
        return p;
    }
    // Host raster in `format`.
    void *make() const {
        // The result may be a flat block or an array of separately allocated rows. Callers free it
        // through imageDLM_freeImage with the matching format and size, and a null result means
        // that an allocation failed.
        if (format == IMAGEFMT_RLEBITMAP || format == IMAGEFMT_PACKBYTE) return encodeRowsOf(pixels, size, format);
        return hostCopy(pixels);
    }
    // A host raster back in the flat layout of `pixels`.
    Bytes read(void *raster, ImageSize s) const {
        // The size is a parameter because the raster may have changed shape since `make`. Row
        // arrays are decoded, so two rasters are compared by their pixels and not by how their
        // runs happen to be split.
        if (format == IMAGEFMT_RLEBITMAP || format == IMAGEFMT_PACKBYTE)
            return decodeRowsOf(static_cast<void **>(raster), s, format);
        size_t n = 0;
        rio::rasterBytes(s, format, &n);
        const uint8_t *p = static_cast<uint8_t *>(raster);
        return Bytes(p, p + n);
    }
};

Picture picture(int32_t format, int32_t w, int32_t h, uint32_t seed) {
    Picture p{format, {w, h}, {}};
    switch (format) {
        case IMAGEFMT_BITMAP:
        case IMAGEFMT_RLEBITMAP: p.pixels = randomBits(w, h, seed); break;
        case IMAGEFMT_BYTEMAP:
        case IMAGEFMT_BYTEMAP2: p.pixels = randomBytes(size_t(w) * h, seed); break;
        case IMAGEFMT_PACKBYTE: p.pixels = randomBytes(size_t(w) * h, seed, 3); break;  // runs worth packing
        case IMAGEFMT_RGBROWS:
        case IMAGEFMT_RGBPIXELS: p.pixels = randomBytes(size_t(w) * h * 3, seed); break;
        case IMAGEFMT_RGBA:
            p.pixels = randomBytes(size_t(w) * h * 4, seed);
            // The fourth byte of each pixel is set to a fixed 0, while the three colour bytes stay
            // random.
            for (size_t i = 3; i < p.pixels.size(); i += 4) p.pixels[i] = 0;
            break;
    }
    return p;
}

// Our result as PNM pixels, for comparison with a tool's output.
Bytes asPnmPixels(const Picture &like, const Bytes &flat, ImageSize s) {
    // A result goes through the same conversion as the source picture did, but with its own size
    // `s`. Passing the source size after a quarter turn would regroup the samples of a planar
    // raster wrongly.
    Picture q{like.format, s, flat};
    return q.pnm().data;
}

struct TurnCase {
    const char *op;  // pnmflip option
    int32_t angle;   // 0: mirror
    // Read only when `angle` is 0: 1 swaps left and right like "-lr", 0 swaps top and bottom like
    // "-tb".
    int32_t leftRight;
};

TEST_F(Transform_, TurnsAndMirrorsMatchPnmflipInEveryFormat) {
    if (!haveNetpbm()) GTEST_SKIP() << "netpbm not installed";
    const TurnCase cases[] = {{"-r90", 90, 0}, {"-r180", 180, 0}, {"-r270", 270, 0},
                              {"-lr", 0, 1},   {"-tb", 0, 0}};
    const int32_t formats[] = {IMAGEFMT_BITMAP, IMAGEFMT_RLEBITMAP, IMAGEFMT_BYTEMAP,
                               IMAGEFMT_RGBROWS, IMAGEFMT_RGBPIXELS, IMAGEFMT_RGBA,
                               IMAGEFMT_PACKBYTE};
    // Odd sizes (bit rows with spare bits), a single row and a single column,
    // and one larger than the turning band.
    const ImageSize sizes[] = {{11, 5}, {1, 7}, {9, 1}, {70, 67}};
    riotest::TempDir dir;
    for (int32_t format : formats)
        for (ImageSize sz : sizes)
            for (const TurnCase &c : cases) {
                SCOPED_TRACE(std::string(c.op) + " format " + std::to_string(format) + " " +
                             std::to_string(sz.x) + "x" + std::to_string(sz.y));
                // The seed is built from format and width, and the widths differ and stay below
                // 100, so no two combinations share a seed. The five operations on one combination
                // all start from the same picture.
                Picture pic = picture(format, sz.x, sz.y, format * 100 + sz.x);
                Pnm ref;
                ASSERT_TRUE(runPnmTool(dir, pic.pnm(), std::string("pnmflip ") + c.op, ref));
                void *img = pic.make();
                ImageSize out = sz;
                if (c.angle) {
                    // Starting with the handle equal to the source asks for a replacement in
                    // place: on success the handle points to the new raster and `img` is stale
                    // until it is reassigned below.
                    void *handle = img;
                    ASSERT_EQ(imageDLM_rotate(&handle, &out, img, &sz, format, c.angle, 0), 0);
                    img = handle;  // the old raster was freed
                } else {
                    ASSERT_EQ(imageDLM_mirror(img, &sz, format, c.leftRight, 0), 0);
                }
                EXPECT_EQ(out.x, ref.w);
                EXPECT_EQ(out.y, ref.h);
                // For bit maps this compares whole bytes, so the spare bits at the row ends have
                // to agree with the tool's file too.
                EXPECT_EQ(asPnmPixels(pic, pic.read(img, out), out), ref.data);
                // The size after the turn is passed, because a row array has as many rows as the
                // turned picture is high: 11 for a source of 11 x 5.
                imageDLM_freeImage(img, &out, format);
            }
}

TEST_F(Transform_, QuarterTurnOfSmallMapAndBadArguments) {
    // 1 2 3 / 4 5 6 turned by 90 (counter-clockwise): 3 6 / 2 5 / 1 4.
    Bytes src = {1, 2, 3, 4, 5, 6};
    ImageSize sz{3, 2}, out{};
    uint8_t *img = hostCopy(src);
    void *handle = nullptr;  // not the source: the source stays
    ASSERT_EQ(imageDLM_rotate(&handle, &out, img, &sz, IMAGEFMT_BYTEMAP, 90, 0), 0);
    EXPECT_EQ(out.x, 2);
    EXPECT_EQ(out.y, 3);
    EXPECT_EQ(Bytes(static_cast<uint8_t *>(handle), static_cast<uint8_t *>(handle) + 6),
              (Bytes{3, 6, 2, 5, 1, 4}));
    dlmSystem_kelFree(handle);
    // With the handle on the source again, a turn that went through would free `img`. The refused
    // calls must leave the handle alone, which is checked before the raster is freed by hand.
    handle = img;
    EXPECT_EQ(imageDLM_rotate(&handle, &out, img, &sz, IMAGEFMT_BYTEMAP, 45, 0), IMGERR_BADARG);
    EXPECT_EQ(imageDLM_rotate(&handle, &out, img, &sz, 9, 90, 0), IMGERR_BADARG);
    EXPECT_EQ(imageDLM_mirror(img, &sz, 0, 1, 0), IMGERR_BADARG);
    EXPECT_EQ(handle, img);
    dlmSystem_kelFree(img);
}

// Stop function for the tests below: 0 lets the work go on, and any other value ends it. It lets
// some rows pass first, so the operation is interrupted when it has already started and has
// partial results to drop.
intptr_t stopAtRow(intptr_t, intptr_t row, intptr_t, intptr_t, intptr_t, intptr_t) {
    return row == 3 ? 7 : 0;
}

TEST_F(Transform_, StopsLeaveTheRasterAndReportTheirStatus) {
    Picture pic = picture(IMAGEFMT_PACKBYTE, 8, 6, 1);
    ImageSize sz = pic.size, out = sz;
    void *img = pic.make();
    void *handle = img;
    EXPECT_EQ(imageDLM_rotate(&handle, &out, img, &sz, IMAGEFMT_PACKBYTE, 90, stopAtRow), IMGERR_STOPPED);
    EXPECT_EQ(handle, img);
    // A completed quarter turn of this 8 x 6 raster would have set the width to 6. Still finding 8
    // shows that the output size is not written when the turn is stopped.
    EXPECT_EQ(out.x, 8);
    EXPECT_EQ(imageDLM_mirror(img, &sz, IMAGEFMT_PACKBYTE, 1, stopAtRow), IMGERR_STOPPED);
    imageDLM_freeImage(img, &sz, IMAGEFMT_PACKBYTE);

    // resize hands back the stop function's own value, and no raster.
    Bytes rgb = randomBytes(3 * 8 * 6, 2);
    ImageSize half{4, 3};
    // The pointer starts as a non-null dummy, so the null check below passes only if the call
    // itself stores null.
    uint8_t *res = reinterpret_cast<uint8_t *>(1);
    EXPECT_EQ(imageDLM_resize(&res, &half, rgb.data(), &sz, stopAtRow), 7);
    EXPECT_EQ(res, nullptr);
}

TEST_F(Transform_, OutOfMemoryAnywhereLeavesNothingBehind) {
    Picture pack = picture(IMAGEFMT_PACKBYTE, 13, 9, 3);
    Picture runs = picture(IMAGEFMT_RLEBITMAP, 13, 9, 4);
    Bytes rgb = randomBytes(3 * 13 * 9, 5);
    ImageSize sz = pack.size;
    // The outline is closed by repeating its first point, and that repeat is counted in the 4
    // passed to imageDLM_setMapPolygon.
    const DPoint2d tri[] = {{0, 0}, {12, 2}, {3, 9}, {0, 0}};
    // The body can run many times with an allocation failing at a different place, so it builds
    // all of its rasters afresh and frees them on each way out. It returns whether the statuses
    // and pointers agreed, instead of asserting halfway and leaving blocks behind.
    qhtest::forEachAllocationFailure([&] {
        void *img = pack.make();
        void *rl = runs.make();
        // One of the two may exist while the other is null, so both are handed to
        // imageDLM_freeImage. Returning true counts the round as passed, since none of the
        // operations under test has run yet.
        if (!img || !rl) {  // the fixture itself hit the failure
            imageDLM_freeImage(img, &sz, IMAGEFMT_PACKBYTE);
            imageDLM_freeImage(rl, &sz, IMAGEFMT_RLEBITMAP);
            return true;
        }
        bool ok = true;
        ImageSize out = sz;
        void *handle = img;
        int32_t st = imageDLM_rotate(&handle, &out, img, &sz, IMAGEFMT_PACKBYTE, 270, 0);
        // Running out of memory is an accepted outcome, but the source must then still be in the
        // handle; otherwise the rest of the body would work on a raster that is gone.
        ok &= st == 0 || (st == IMGERR_NOMEMORY && handle == img);
        img = handle;
        // `cur` has to follow `img`: 9 x 13 after a successful turn, 13 x 9 after a failed one.
        // The polygon fill, the warp and the final frees all use it, and a mismatch would walk the
        // wrong number of rows.
        ImageSize cur = st == 0 ? out : sz;
        st = imageDLM_mirror(rl, &sz, IMAGEFMT_RLEBITMAP, 1, 0);
        ok &= st == 0 || st == IMGERR_NOMEMORY;
        st = imageDLM_setMapPolygon(img, nullptr, &cur, IMAGEFMT_PACKBYTE, tri, 4, 1, 9, 0);
        ok &= st == 0 || st == IMGERR_NOMEMORY;
        uint8_t *res = nullptr;
        // From 13 x 9 to 29 x 4 enlarges across and reduces down, so a single call goes through
        // both kinds of resampling and whatever buffers they need.
        ImageSize big{29, 4};
        st = imageDLM_resize(&res, &big, rgb.data(), &sz, 0);
        // Status and pointer must tell the same story: a raster exactly when the status is 0. A
        // failure that still handed out a pointer, or a success without one, makes the round fail.
        ok &= (st == 0) == (res != nullptr) && (st == 0 || st == IMGERR_NOMEMORY);
        dlmSystem_kelFree(res);
        void *w = nullptr;
        // The same matrix as `copy` in the warp test: the offset of 1 in the second row makes up
        // for rows being counted from the bottom, so the whole source is read.
        Transform t{{{1, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 1, 0}}};
        uint8_t fill = 0;
        st = imageDLM_warp(&w, &cur, img, &cur, IMAGEFMT_PACKBYTE, &t, &fill, 0);
        ok &= (st == 0) == (w != nullptr) && (st == 0 || st == IMGERR_NOMEMORY);
        imageDLM_freeImage(w, &cur, IMAGEFMT_PACKBYTE);
        imageDLM_freeImage(img, &cur, IMAGEFMT_PACKBYTE);
        imageDLM_freeImage(rl, &sz, IMAGEFMT_RLEBITMAP);
        return ok;
    });
}

// ---- Orientation turns against ImageMagick on tagged TIFF files -------------

TEST_F(Transform_, OrientationTurnsMatchAutoOrientOfTaggedTiffs) {
    if (!riotest::have("pnmtotiff") || !riotest::have("tiffset") || !riotest::have("convert-im6.q16"))
        GTEST_SKIP() << "netpbm, libtiff-tools or imagemagick missing";
    // Our orientation code -> the TIFF Orientation tag of the same storage.
    const int32_t tagOf[8] = {5, 6, 8, 7, 1, 2, 4, 3};
    riotest::TempDir dir;
    const int32_t w = 5, h = 3;
    // One grey picture with unequal sides serves all orientations. With 5 x 3, a turn that forgets
    // to swap width and height shows up in the size checks before any pixel is compared.
    Picture grey = picture(IMAGEFMT_BYTEMAP, w, h, 77);
    std::string pgm = dir.path("s.pgm"), tif = dir.path("s.tif"), out = dir.path("o.pgm");
    ASSERT_TRUE(writePnm(pgm, grey.pnm()));
    for (int32_t orient = 0; orient < 8; ++orient) {
        SCOPED_TRACE("orientation " + std::to_string(orient));
        // The TIFF is written anew for each orientation because tiffset changes the file in place.
        // Tag 274 is Orientation; codes 0 to 3 map to tags 5 to 8, whose stored rows are columns
        // of the picture, so those four come out 3 x 5.
        ASSERT_EQ(riotest::run("pnmtotiff " + pgm + " > " + tif + " 2>/dev/null && tiffset -s 274 " +
                               std::to_string(tagOf[orient]) + " " + tif),
                  0);
        ASSERT_EQ(riotest::run("convert-im6.q16 " + tif + " -auto-orient pgm:" + out), 0);
        Pnm ref;
        ASSERT_TRUE(readPnm(out, ref));
        for (int32_t format : {IMAGEFMT_BYTEMAP, IMAGEFMT_PACKBYTE}) {
            Picture p = grey;
            // Only the format label changes. Both formats keep the same flat layout in `pixels`,
            // and `make` does the packing.
            p.format = format;
            void *img = p.make();
            ImageSize sz = p.size;
            // Pointer and size are both updated by the call, so the checks and the free below must
            // use `img` and `sz` and not `p.size`.
            ASSERT_EQ(imageDLM_convertToUpperLeftHorizontal(&img, &sz, orient, format, 0), 0);
            EXPECT_EQ(sz.x, ref.w);
            EXPECT_EQ(sz.y, ref.h);
            EXPECT_EQ(p.read(img, sz), ref.data);
            imageDLM_freeImage(img, &sz, format);
        }
    }
}

// ---- Pixel doubling and resampling ------------------------------------------

TEST_F(Transform_, DoublingMatchesPnmenlarge) {
    if (!haveNetpbm()) GTEST_SKIP() << "netpbm not installed";
    riotest::TempDir dir;
    for (int32_t format : {IMAGEFMT_BYTEMAP, IMAGEFMT_RGBROWS}) {
        Picture p = picture(format, 7, 4, 9);
        Pnm ref;
        ASSERT_TRUE(runPnmTool(dir, p.pnm(), "pnmenlarge 2", ref));
        // Doubling both sides gives four times the bytes: 28 become 112 for the byte map. The last
        // argument of the call is 1 for a single plane and 3 for rows of three planes.
        Bytes out(p.pixels.size() * 4);
        ASSERT_EQ(imageDLM_doubleImage(out.data(), p.pixels.data(), &p.size, format == IMAGEFMT_BYTEMAP ? 1 : 3), 0);
        EXPECT_EQ(asPnmPixels(p, out, {14, 8}), ref.data) << "format " << format;
    }
}

TEST_F(Transform_, EnlargingWeightsAndSameSizeCopy) {
    // 2 -> 4 across: weights 512/0, 384/128, 256/256, then the last sample.
    Bytes rgb = {0, 200, 40, 40, 100, 60};
    ImageSize src{2, 1}, dst{4, 1};
    uint8_t *out = nullptr;
    ASSERT_EQ(imageDLM_resize(&out, &dst, rgb.data(), &src, 0), 0);
    // Weights are out of 512. Red goes from 0 to 200: (384 * 0 + 128 * 200) / 512 = 50, then 100,
    // then the last sample 200. Blue falls from 100 to 60 and gives 100, 90, 80, 60. The planes
    // are weighted separately, so flat green stays at 40.
    EXPECT_EQ(Bytes(out, out + 12), (Bytes{0, 50, 100, 200, 40, 40, 40, 40, 100, 90, 80, 60}));
    dlmSystem_kelFree(out);

    Bytes img = randomBytes(3 * 9 * 5, 11);
    ImageSize same{9, 5};
    ASSERT_EQ(imageDLM_resize(&out, &same, img.data(), &same, 0), 0);
    EXPECT_EQ(Bytes(out, out + img.size()), img);
    dlmSystem_kelFree(out);
}

TEST_F(Transform_, EveryAxisLengthPairCompletesEveryDestination) {
    // Sizes 1..24 both ways: no destination row or column is lost or
    // doubled (a flat grey stays near grey) and no access leaves a buffer.
    for (int32_t n = 1; n <= 24; ++n)
        for (int32_t m = 1; m <= 24; ++m) {
            // Width and height move in opposite directions, so one call often enlarges one axis
            // and reduces the other: n = 10 and m = 20 takes 10 x 11 to 20 x 5.
            ImageSize src{n, n + 1}, dst{m, 25 - m};
            Bytes flat(3 * size_t(src.x) * src.y, 120);
            uint8_t *out = nullptr;
            ASSERT_EQ(imageDLM_resize(&out, &dst, flat.data(), &src, 0), 0);
            for (size_t i = 0; i < 3 * size_t(dst.x) * dst.y; ++i)
                ASSERT_NEAR(out[i], 120, 12) << n << " -> " << m << " at " << i;
            dlmSystem_kelFree(out);
        }
}

TEST_F(Transform_, IntegerReductionsWithinOneOfImageMagickScale) {
    if (!riotest::have("convert-im6.q16")) GTEST_SKIP() << "imagemagick missing";
    riotest::TempDir dir;
    // Each side divides evenly by `f`, for example 27 x 12 by 3 gives 9 x 4, so a destination
    // pixel covers a whole block of f x f source pixels and both programs average the same
    // samples.
    struct Case { int32_t w, h, f; } cases[] = {{24, 18, 2}, {27, 12, 3}, {20, 20, 4}};
    for (auto c : cases) {
        Picture p = picture(IMAGEFMT_RGBROWS, c.w, c.h, c.w * c.f);
        ImageSize dst{c.w / c.f, c.h / c.f};
        Pnm ref;
        // The "!" makes the tool take the size as given instead of keeping the proportions. The
        // command ends in "<" because runPnmTool appends the input path, which turns the file into
        // standard input.
        ASSERT_TRUE(runPnmTool(dir, p.pnm(),
                               "convert-im6.q16 -scale " + std::to_string(dst.x) + "x" +
                                   std::to_string(dst.y) + "! ppm:- ppm:-  <",
                               ref));
        uint8_t *out = nullptr;
        ASSERT_EQ(imageDLM_resize(&out, &dst, p.pixels.data(), &p.size, 0), 0);
        Bytes ours = asPnmPixels(p, Bytes(out, out + 3 * size_t(dst.x) * dst.y), dst);
        ASSERT_EQ(ours.size(), ref.data.size());
        // A difference of one is allowed because the two programs may round an average
        // differently. The size check above keeps this loop from reading past the reference.
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_NEAR(ours[i], ref.data[i], 1) << "1/" << c.f << " at " << i;
        dlmSystem_kelFree(out);
    }
}

// ---- Sub-images --------------------------------------------------------------

TEST_F(Transform_, SubImageSteppingAndClamping) {
    Bytes src = {10, 20, 30, 40, 50, 60, 70, 80, 90};  // 3 x 3
    ImageSize s{3, 3};
    struct Case {
        const char *what;
        ImageSize dst;
        // Left, top, right and bottom as sample positions, both ends included. Fractions are cut
        // off: in "single", x = 1.5 and y = 2 read index 2 * 3 + 1 = 7, which holds 80.
        double rect[4];
        Bytes want;
    } cases[] = {
        // Endpoint-aligned: 2 -> 4 samples 0, 0, 0, 1.
        {"enlarge", {4, 1}, {0, 0, 1, 0}, {10, 10, 10, 20}},
        // One destination sample: the lower bound, no endless stepping.
        {"single", {1, 1}, {1.5, 2, 2, 2}, {80}},
        {"single column", {1, 3}, {2, 0, 2, 2}, {30, 60, 90}},
        // A rectangle past every edge reads only clamped samples.
        {"clamped", {3, 2}, {-4, -4, 40, 40}, {10, 30, 30, 70, 90, 90}},
        {"whole", {3, 3}, {0, 0, 2, 2}, src},
    };
    for (const auto &c : cases) {
        Bytes out(size_t(c.dst.x) * c.dst.y, 0);
        ASSERT_EQ(imageDLM_extractByteMapSubImage(out.data(), &c.dst, src.data(), &s, c.rect, nullptr), 0);
        EXPECT_EQ(out, c.want) << c.what;
    }
    // Non-finite rectangles and empty destinations do nothing.
    Bytes out(4, 0xEE);
    ImageSize d{2, 2}, none{0, 2};
    const double nan[4] = {0, NAN, 1, 1};
    EXPECT_EQ(imageDLM_extractByteMapSubImage(out.data(), &d, src.data(), &s, nan, nullptr), 0);
    EXPECT_EQ(imageDLM_extractByteMapSubImage(out.data(), &none, src.data(), &s, nullptr, nullptr), 0);
    EXPECT_EQ(out, Bytes(4, 0xEE));
    // Translation table.
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(255 - i);
    ImageSize one{1, 1};
    // Without a rectangle the whole source is meant, and a single destination pixel takes its
    // lower bound, the first sample. That is 10, and the table turns it into 255 - 10 = 245.
    ASSERT_EQ(imageDLM_extractByteMapSubImage(out.data(), &one, src.data(), &s, nullptr, table), 0);
    EXPECT_EQ(out[0], 245);
}

TEST_F(Transform_, WholeSourceSubImageCopiesEveryFormatExactly) {
    for (int32_t format : {IMAGEFMT_BITMAP, IMAGEFMT_RLEBITMAP, IMAGEFMT_BYTEMAP, IMAGEFMT_RGBROWS,
                           IMAGEFMT_PACKBYTE}) {
        Picture p = picture(format, 13, 6, 21);
        void *src = p.make();
        // The destination is set up by the caller in two ways. Row formats get an array of null
        // pointers that the call fills with rows of its own, while flat formats need the complete
        // buffer in advance.
        void *dst;
        if (format == IMAGEFMT_RLEBITMAP || format == IMAGEFMT_PACKBYTE)
            dst = dlmSystem_kelCalloc(6, sizeof(void *));
        else
            dst = dlmSystem_kelCalloc(p.pixels.size(), 1);
        ASSERT_EQ(imageDLM_extractSubImage(dst, &p.size, src, &p.size, nullptr, format), 0);
        EXPECT_EQ(p.read(dst, p.size), p.pixels) << "format " << format;
        imageDLM_freeImage(src, &p.size, format);
        imageDLM_freeImage(dst, &p.size, format);
    }
    ImageSize s{1, 1};
    uint8_t b = 0;
    EXPECT_EQ(imageDLM_extractSubImage(&b, &s, &b, &s, nullptr, IMAGEFMT_RGBA), IMGERR_BADARG);
}

TEST_F(Transform_, ByteMapsFromBitMapsAndPackByteRows) {
    // 10 x 2 bit map: row 0 = 1100000001, row 1 = 0011111110.
    Bytes bits = {0xC0, 0x40, 0x3F, 0x80};
    ImageSize s{10, 2}, half{5, 2};
    void *rows = encodeRowsOf(bits, s, IMAGEFMT_RLEBITMAP);
    // Five samples from 0 to 8 fall on columns 0, 2, 4, 6 and 8. Row 0 has only column 0 set among
    // them and gives 7 3 3 3 3; row 1 has only column 0 clear and gives 3 7 7 7 7. So 7 stands for
    // set pixels and 3 for clear ones.
    const double rect[4] = {0, 0, 8, 1};  // every other column
    Bytes want = {7, 3, 3, 3, 3, 3, 7, 7, 7, 7};
    // The flag tells the call how to read the source pointer, as an array of run rows or as a flat
    // bit map. It must match what is passed, since the pointer itself carries no type.
    for (int rl : {0, 1}) {
        Bytes out(10, 0);
        ASSERT_EQ(imageDLM_subByteMapFromBitMap(out.data(), &half, rl ? rows : bits.data(), &s, rect, 7, 3, rl), 0);
        EXPECT_EQ(out, want) << "runLength " << rl;
    }
    Bytes out(10, 0);
    ASSERT_EQ(imageDLM_subByteMapFromRLEBitMap(out.data(), &half, static_cast<uint16_t *const *>(rows), &s, rect, 7, 3), 0);
    EXPECT_EQ(out, want);
    imageDLM_freeImage(rows, &s, IMAGEFMT_RLEBITMAP);

    Picture p = picture(IMAGEFMT_PACKBYTE, 9, 4, 8);
    void *pr = p.make();
    Bytes viaPack(4), viaMap(4);
    ImageSize d{2, 2};
    // The right edge at 7.5 checks that both readers cut the fraction the same way: the samples
    // are columns 1 and 7 of rows 1 and 3.
    const double r2[4] = {1, 1, 7.5, 3};
    ASSERT_EQ(imageDLM_subByteMapFromPackByte(viaPack.data(), &d, static_cast<uint8_t *const *>(pr), &p.size, r2, nullptr), 0);
    ASSERT_EQ(imageDLM_extractByteMapSubImage(viaMap.data(), &d, p.pixels.data(), &p.size, r2, nullptr), 0);
    EXPECT_EQ(viaPack, viaMap);
    imageDLM_freeImage(pr, &p.size, IMAGEFMT_PACKBYTE);
}

// ---- Warp ---------------------------------------------------------------------

TEST_F(Transform_, WarpCopiesThroughTheRowConventionAndFillsOutside) {
    // (c, H - r - 1) + (0, 1) reads source (c, H - (H - r)) = (c, r): a copy.
    const Transform copy{{{1, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 1, 0}}};
    // Without the one-row offset the bottom row maps to sy = 0, outside.
    const Transform low{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    // One offset is too large for any integer coordinate and the other is not a number. The pixels
    // are not compared for this matrix; the call has to return 0 and leave a raster that can be
    // freed.
    const Transform away{{{1, 0, 0, 1e300}, {0, 1, 0, NAN}, {0, 0, 1, 0}}};
    // Three different values show which entry is used: byte maps take the first, RGB rows take one
    // per plane, and for bit maps the nonzero first entry gives set bits.
    const uint8_t fill[3] = {1, 2, 3};
    for (int32_t format : {IMAGEFMT_BITMAP, IMAGEFMT_RLEBITMAP, IMAGEFMT_BYTEMAP, IMAGEFMT_RGBROWS,
                           IMAGEFMT_PACKBYTE}) {
        for (ImageSize sz : {ImageSize{6, 4}, ImageSize{1, 1}}) {
            SCOPED_TRACE("format " + std::to_string(format) + " width " + std::to_string(sz.x));
            Picture p = picture(format, sz.x, sz.y, 31);
            void *src = p.make();
            void *out = nullptr;
            ASSERT_EQ(imageDLM_warp(&out, &sz, src, &sz, format, &copy, fill, 0), 0);
            Bytes copied = p.read(out, sz);
            if (format == IMAGEFMT_BITMAP && sz.x % 8)  // rows start filled, spare bits too
                for (size_t i = (sz.x + 7) / 8 - 1; i < copied.size(); i += (sz.x + 7) / 8)
                    copied[i] &= uint8_t(0xFF << (8 - sz.x % 8));
            EXPECT_EQ(copied, p.pixels);
            imageDLM_freeImage(out, &sz, format);

            ASSERT_EQ(imageDLM_warp(&out, &sz, src, &sz, format, &low, fill, 0), 0);
            Bytes got = p.read(out, sz);
            // Dividing the flat result by the height gives the bytes per row for any format, for
            // example 72 / 4 = 18 for RGB rows of width 6.
            size_t rb = got.size() / sz.y;
            Bytes bottom(got.end() - rb, got.end());
            Bytes expectFill(rb, fill[0]);
            if (format == IMAGEFMT_BITMAP || format == IMAGEFMT_RLEBITMAP) {
                expectFill = Bytes(rb, 0xFF);
                // A decoded run row has its spare bits clear, so at width 6 a filled row reads
                // 0xFC. A plain bit map keeps whole filled bytes, and the next line puts 0xFF back
                // for it.
                if (sz.x % 8) expectFill.back() = uint8_t(0xFF << (8 - sz.x % 8));
                if (format == IMAGEFMT_BITMAP) expectFill = Bytes(rb, 0xFF);  // whole bytes
            }
            if (format == IMAGEFMT_RGBROWS)
                for (int c = 0; c < 3; ++c)
                    for (int32_t x = 0; x < sz.x; ++x) expectFill[c * sz.x + x] = fill[c];
            EXPECT_EQ(bottom, expectFill);
            imageDLM_freeImage(out, &sz, format);

            ASSERT_EQ(imageDLM_warp(&out, &sz, src, &sz, format, &away, fill, 0), 0);
            imageDLM_freeImage(out, &sz, format);
            imageDLM_freeImage(src, &sz, format);
        }
    }
    void *out = reinterpret_cast<void *>(1);
    ImageSize s{2, 2};
    uint8_t b[4] = {};
    EXPECT_EQ(imageDLM_warp(&out, &s, b, &s, IMAGEFMT_RGBPIXELS, &copy, fill, 0), IMGERR_BADARG);
    EXPECT_EQ(out, nullptr);
}

// ---- Polygon fills --------------------------------------------------------------

// Brute force: is (x, y) inside the closed outline (even-odd, ray to +x)?
bool insidePolygon(const std::vector<DPoint2d> &p, double x, double y) {
    bool in = false;
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        const DPoint2d &a = p[i], &b = p[i + 1];
        // Including one end and not the other makes a vertex that lies on the sample line count
        // once between its two edges. Horizontal edges never pass this test, so the division below
        // cannot be by zero.
        if ((a.y <= y) != (b.y <= y)) {
            double cx = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (cx > x) in = !in;
        }
    }
    return in;
}

// Pixel (x, r) is filled when its whole width on the sample line y = r + 0.5
// lies inside (or with `outside`, outside) with no boundary point within it,
// for rows fully within the outline's vertical extent (all rows for
// `outside`).
Bytes referenceFill(const std::vector<DPoint2d> &p, ImageSize s, bool outside) {
    double minY = 1e9, maxY = -1e9;
    for (auto &q : p) minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
    Bytes out(size_t(s.x) * s.y, 0);
    for (int32_t r = 0; r < s.y; ++r) {
        // A row is kept only when the outline covers its full height. With y from 0.5 to 9.5, rows
        // 1 to 8 stay; rows 0 and 9 are half covered and are skipped.
        if (!outside && (r < std::ceil(minY) || r >= std::floor(maxY))) continue;
        for (int32_t x = 0; x < s.x; ++x) {
            // Boundary points (crossings of the sample line, touching
            // vertices included) inside the pixel leave it unfilled; else
            // its midpoint decides.
            bool all = insidePolygon(p, x + 0.5, r + 0.5) != outside;
            for (size_t i = 0; i + 1 < p.size() && all; ++i) {
                const DPoint2d &a = p[i], &b = p[i + 1];
                double y = r + 0.5;
                if ((a.y <= y) != (b.y <= y)) {
                    double cx = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
                    // Both comparisons are strict, so an edge running exactly along a pixel border
                    // does not spoil the pixel. The sliver from x = 4 to x = 5 keeps column 4 this
                    // way.
                    all = !(cx > x && cx < x + 1);
                }
            }
            out[size_t(r) * s.x + x] = all;
        }
    }
    return out;
}

TEST_F(Transform_, PolygonFillsMatchBruteForceInEveryFormat) {
    std::mt19937 g(5);
    // A width of 23 leaves one spare bit in each 3-byte bit row, so fills up to the last column
    // are tested next to padding.
    ImageSize s{23, 17};
    std::vector<std::vector<DPoint2d>> polys = {
        // Horizontal edges on sample lines (pixel-centre outlines): the run
        // along y = 2.5 must not invert the rest of the row.
        {{1.5, 0.5}, {8.5, 0.5}, {8.5, 2.5}, {14.5, 2.5}, {14.5, 9.5}, {1.5, 9.5}, {1.5, 0.5}},
        // Reaching past both side edges and the bottom.
        {{-5, 3}, {30, 4.25}, {26, 20}, {-2, 16}, {-5, 3}},
        // A sliver one pixel wide.
        {{4, 2}, {5, 2}, {5, 12}, {4, 12}, {4, 2}},
    };
    for (int i = 0; i < 6; ++i) {
        std::vector<DPoint2d> p;
        // Coordinates are quarters, x from -1 to 23.75 and y from -1 to 17.75. Vertices can
        // therefore lie outside the raster on each side or exactly on a sample line, and seven
        // random points often give outlines that cross themselves.
        for (int k = 0; k < 7; ++k) p.push_back({(g() % 100) / 4.0 - 1, (g() % 76) / 4.0 - 1});
        // Repeating the first point closes the outline. The reference functions walk pairs of
        // neighbours without wrapping round, so the last edge would be lost without it.
        p.push_back(p.front());
        polys.push_back(p);
    }
    for (size_t pi = 0; pi < polys.size(); ++pi)
        for (int outside : {0, 1}) {
            SCOPED_TRACE("polygon " + std::to_string(pi) + " outside " + std::to_string(outside));
            const auto &p = polys[pi];
            Bytes want = referenceFill(p, s, outside);
            int32_t n = int32_t(p.size());
            Bytes map(size_t(s.x) * s.y, 0);
            int32_t touched = -1;
            ASSERT_EQ(imageDLM_setMapPolygon(map.data(), &touched, &s, IMAGEFMT_BYTEMAP, p.data(), n, outside, 1, 0), 0);
            for (size_t i = 0; i < map.size(); ++i)
                EXPECT_EQ(map[i], want[i]) << "pixel " << i % s.x << ", " << i / s.x;
            // `touched` starts at -1, so the call must store a value in either case: 1 if at least
            // one pixel was filled, 0 if none was.
            EXPECT_EQ(touched, std::count(want.begin(), want.end(), 1) > 0 ? 1 : 0);
            // The other formats fill the same pixels.
            Picture bits{IMAGEFMT_BITMAP, s, Bytes(size_t((s.x + 7) / 8) * s.y, 0)};
            Bytes flatBits = bits.pixels;
            ASSERT_EQ(imageDLM_setMapPolygon(flatBits.data(), nullptr, &s, IMAGEFMT_BITMAP, p.data(), n, outside, 1, 0), 0);
            for (int32_t format : {IMAGEFMT_RLEBITMAP, IMAGEFMT_PACKBYTE}) {
                Picture q{format, s, format == IMAGEFMT_PACKBYTE ? Bytes(map.size(), 0) : bits.pixels};
                void *rows = q.make();
                ASSERT_EQ(imageDLM_setMapPolygon(rows, nullptr, &s, format, p.data(), n, outside, 1, 0), 0);
                // Run rows are held against the plain bit map and packed rows against the
                // reference. The bit map in turn is checked pixel by pixel in the loop that
                // follows, so all formats are tied to the same reference.
                EXPECT_EQ(q.read(rows, s), format == IMAGEFMT_PACKBYTE ? want : flatBits);
                imageDLM_freeImage(rows, &s, format);
            }
            for (int32_t r = 0; r < s.y; ++r)
                for (int32_t x = 0; x < s.x; ++x)
                    ASSERT_EQ(bool(flatBits[r * 3 + x / 8] & (0x80 >> (x % 8))), bool(want[r * s.x + x]));
            // Planar rows, with a different colour byte for each plane, so a fill that mixes up
            // planes or misplaces their offsets is caught.
            Bytes rgb(3 * map.size(), 0);
            const uint8_t colour[3] = {9, 8, 7};
            ASSERT_EQ(imageDLM_setRGBPolygon(rgb.data(), nullptr, &s, p.data(), n, outside, colour, 0), 0);
            for (int32_t r = 0; r < s.y; ++r)
                for (int c = 0; c < 3; ++c)
                    for (int32_t x = 0; x < s.x; ++x)
                        ASSERT_EQ(rgb[size_t(r) * 3 * s.x + c * s.x + x], want[size_t(r) * s.x + x] ? colour[c] : 0);
        }
}

TEST_F(Transform_, PolygonEdgeCases) {
    ImageSize s{6, 4};
    Bytes map(24, 0);
    int32_t touched = -1;
    // Missing the raster with `outside`: every pixel of every row, the last
    // column included.
    const DPoint2d far[] = {{50, 50}, {60, 50}, {60, 60}, {50, 50}};
    ASSERT_EQ(imageDLM_setMapPolygon(map.data(), &touched, &s, IMAGEFMT_BYTEMAP, far, 4, 1, 5, 0), 0);
    EXPECT_EQ(map, Bytes(24, 5));
    EXPECT_EQ(touched, 1);
    // Inside, the same polygon touches nothing.
    ASSERT_EQ(imageDLM_setMapPolygon(map.data(), &touched, &s, IMAGEFMT_BYTEMAP, far, 4, 0, 1, 0), 0);
    EXPECT_EQ(touched, 0);
    // A horizontal edge on the sample line of row 2 (y = 2.5): the row
    // spans 2..13, from the left side to the far vertical edge.
    const DPoint2d step[] = {{1.5, 0.5}, {8.5, 0.5}, {8.5, 2.5}, {14.5, 2.5},
                             {14.5, 9.5}, {1.5, 9.5}, {1.5, 0.5}};
    ImageSize wide{16, 4};
    Bytes rows(64, 0);
    ASSERT_EQ(imageDLM_setMapPolygon(rows.data(), nullptr, &wide, IMAGEFMT_BYTEMAP, step, 7, 0, 1, 0), 0);
    Bytes row2(16, 0);
    // Pixels 1 and 14 are cut by the edges at 1.5 and 14.5 and stay clear, which leaves columns 2
    // to 13 set. With 16 pixels per row, row 2 begins at index 32.
    std::fill(row2.begin() + 2, row2.begin() + 14, 1);
    EXPECT_EQ(Bytes(rows.begin() + 32, rows.begin() + 48), row2);
    const DPoint2d nan[] = {{0, 0}, {NAN, 1}, {0, 3}, {0, 0}};
    EXPECT_EQ(imageDLM_setMapPolygon(map.data(), &touched, &s, IMAGEFMT_BYTEMAP, nan, 4, 0, 1, 0), IMGERR_BADARG);
    // Three-plane rows are refused here because this call takes a single value;
    // imageDLM_setRGBPolygon takes a colour for them.
    EXPECT_EQ(imageDLM_setMapPolygon(map.data(), &touched, &s, IMAGEFMT_RGBROWS, far, 4, 0, 1, 0), IMGERR_BADARG);
}

// ---- Row copies -------------------------------------------------------------------

TEST_F(Transform_, RowCopiesClipAtTheirCount) {
    // Units (value, n) with a 16-bit count at an odd offset that runs past
    // `count`; the destination holds exactly `count` bytes.
    const uint8_t units[] = {0, 7, 2, 9, 0, 0x10, 0x27};  // 7 x2, 9 x 10000
    Bytes dst(5, 0);
    // A count byte of 0 announces a 16-bit count, low byte first: 0x10, 0x27 is 0x2710 = 10000.
    // Two 7s leave room for three 9s, and the remaining 9997 must be dropped, as the buffer ends
    // there.
    ASSERT_EQ(imageDLM_orientByteMapFromByteMap(dst.data(), units + 1, 5, 1, nullptr, 1), 0);
    EXPECT_EQ(dst, (Bytes{7, 7, 9, 9, 9}));
    // Backwards with a table.
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(i + 1);
    const uint8_t plain[] = {1, 2, 3};
    Bytes back(3, 0);
    // With a step of -1 the caller passes the address of the last byte and the writes move towards
    // the front. The table adds one, so 1 2 3 is stored from the back as 2, 3, 4.
    ASSERT_EQ(imageDLM_orientByteMapFromByteMap(back.data() + 2, plain, 3, 0, table, -1), 0);
    EXPECT_EQ(back, (Bytes{4, 3, 2}));
    // Down a column of a 2-byte-wide map.
    Bytes col(6, 0);
    ASSERT_EQ(imageDLM_orientByteMapFromByteMap(col.data() + 1, plain, 3, 0, nullptr, 2), 0);
    EXPECT_EQ(col, (Bytes{0, 1, 0, 2, 0, 3}));

    // Runs (16-bit, unaligned): 2 clear, 3 set, 0 clear, 60000 set.
    uint8_t runs[9] = {0xAA};
    const uint16_t r16[] = {2, 3, 0, 60000};
    std::memcpy(runs + 1, r16, sizeof r16);
    Bytes v(8, 0);
    // The first three runs cover 5 pixels, so of the run of 60000 only 3 may be written. The empty
    // clear run must not end the row or swap the meaning of the runs after it.
    ASSERT_EQ(imageDLM_orientByteMapFromBitMap(v.data(), runs + 1, 8, 1, 4, 1), 0);
    EXPECT_EQ(v, (Bytes{0, 0, 4, 4, 4, 4, 4, 4}));
    // Bits down a column: stride ceil(12 / 8) = 2 bytes, bit 3.
    const uint8_t srcBits[] = {0xA0};  // 1 0 1
    Bytes colBits(6, 0);
    // A negative step other than -1 is the destination width in pixels and moves down one row per
    // source pixel. Bit 3 of a byte is 0x10, and the set pixels 0 and 2 land in bytes 0 and 4.
    ASSERT_EQ(imageDLM_orientBitMapFromBitMap(colBits.data(), srcBits, 3, 0, -12, 3), 0);
    EXPECT_EQ(colBits, (Bytes{0x10, 0, 0, 0, 0x10, 0}));
    Bytes rev(2, 0);
    // Here -1 means one bit backwards from bit 9, so source pixel i lands on bit 9 - i. The same
    // argument thus gives either a direction or a row stride.
    ASSERT_EQ(imageDLM_orientBitMapFromBitMap(rev.data(), runs + 1, 7, 1, -1, 9), 0);
    // Set pixels 2..6 land on bits 7..3.
    EXPECT_EQ(rev, (Bytes{0x1F, 0x00}));
    // Left-justify pixels 3..12 of a run row and of the same plain row.
    Bytes lj(2, 0xFF), ljPlain(2, 0xFF);
    const uint8_t plainRow[] = {0x3F, 0xFF};  // the runs 2, 3, 0, 60000 as bits
    ASSERT_EQ(imageDLM_leftJustifyBitMap(lj.data(), runs + 1, 3, 10, 1), 0);
    ASSERT_EQ(imageDLM_leftJustifyBitMap(ljPlain.data(), plainRow, 3, 10, 0), 0);
    // All ten pixels are set, giving 0xFF and then two bits, 0xC0. The buffers began as 0xFF, so
    // the six spare bits must have been cleared by the call.
    EXPECT_EQ(lj, (Bytes{0xFF, 0xC0}));
    EXPECT_EQ(ljPlain, lj);
}

}  // namespace
