// Movie frame lists: editing keeps every frame's picture, transitions,
// numbered sequences, saving, and frame-by-frame output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "qhtest.h"
#include "rasterio/imagedlm.h"

namespace {

using riotest::TempDir;
using Bytes = std::vector<uint8_t>;

// Checks movies kept as a linked list of frames, where a node may store just a rectangle of
// changed pixels over the picture before it. Most editing tests take full pictures before an edit,
// change the list, and compare the pictures again, so they judge what is shown and not how it is
// stored. The helpers build colour movies, cut a frame down to a rectangle and paint frames back
// into flat buffers. Later tests send movies through numbered images, FLC and AVI files. The 12 by
// 8 size is built into the helpers and into the expected transition counts.
constexpr int32_t W = 12, H = 8;

// A colour picture whose every pixel tells frame k apart.
uint8_t *colourFrame(int32_t k) {
    // Comes from the library's allocator because a colour movie takes the buffer over and frees it
    // later. Null is passed on to the caller, which the test with failing allocations relies on.
    auto *p = static_cast<uint8_t *>(dlmSystem_kelMalloc(3 * W * H));
    if (!p) return nullptr;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            p[y * 3 * W + x] = static_cast<uint8_t>(10 * k + x);
            p[y * 3 * W + W + x] = static_cast<uint8_t>(y * 20);
            // Values wrap at 256: for k = 9 blue is 360 - 256 = 104, still apart from the 0, 40,
            // 80 and 120 of frames 0 to 3.
            p[y * 3 * W + 2 * W + x] = static_cast<uint8_t>(k * 40);
        }
    return p;
}

Bytes picture(const ImageMovie &m, int32_t i) {
    // A map movie gives one palette index per pixel, a colour movie three bytes. The size comes
    // from W and H and not from m.size, so the movie must have exactly these dimensions.
    Bytes b(static_cast<size_t>(W) * H * (m.paletteCount ? 1 : 3));
    EXPECT_EQ(imageDLM_getMovieFrame(b.data(), nullptr, &m, i), 0);
    return b;
}

// Paints each frame afresh by index, so a delta left on the wrong predecessor shows up as a
// changed picture.
std::vector<Bytes> pictures(const ImageMovie &m) {
    std::vector<Bytes> v;
    for (int32_t i = 0; i < m.numFrames; ++i) v.push_back(picture(m, i));
    return v;
}

// A colour movie of n full frames, then (optionally) frame 1 turned into a
// small delta so that edits must make followers full.
ImageMovie colourMovie(int32_t n) {
    // With n = 0 this gives an empty movie with size, speed and gamma set, and allocates nothing
    // itself. On success the movie owns the frames it was handed.
    ImageMovie m{};
    m.size = {W, H};
    m.speed = 5;
    m.gamma = 1.0;
    for (int32_t k = 0; k < n; ++k) EXPECT_EQ(imageDLM_insertMovieFrame(&m, nullptr, colourFrame(k), 0), 0);
    return m;
}

// Cuts a full frame down to an inclusive rectangle. The node must still be full, because its data
// is read with the movie's line length and from its top left corner. Outside the rectangle the
// frame now shows its predecessor, so its picture changes; tests take their reference pictures
// after this call.
void makeDelta(ImageMovie &m, int32_t index, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    MovieFrame *n = nullptr;
    ASSERT_EQ(imageDLM_getMovieFrame(nullptr, &n, &m, index), 0);
    // Both corners belong to the rectangle: x 2 to 5 and y 1 to 3 give 4 by 3 pixels, 36 bytes
    // instead of 288.
    const int32_t rw = x1 - x0 + 1, rh = y1 - y0 + 1;
    auto *d = static_cast<uint8_t *>(dlmSystem_kelMalloc(3 * rw * rh));
    for (int32_t y = 0; y < rh; ++y)
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t x = 0; x < rw; ++x)
                d[(y * 3 + c) * rw + x] = n->data[(y0 + y) * 3 * W + c * W + x0 + x];
    // Released after the copy, which reads from it. The replacement comes from the same allocator
    // because the movie will free it.
    dlmSystem_kelFree(n->data);
    n->data = d;
    // The rectangle has to change together with the data, since it tells how many bytes the node
    // holds and where they go.
    n->x0 = x0, n->y0 = y0, n->x1 = x1, n->y1 = y1;
}

class MovieTest : public qhtest::HostTest {};

TEST_F(MovieTest, InsertDeleteAndMakeFullKeepEveryPicture) {
    ImageMovie m = colourMovie(4);
    // Frame 2 shows frame 1's picture except a rectangle: a true delta.
    makeDelta(m, 2, 2, 1, 5, 3);
    std::vector<Bytes> before = pictures(m);
    // Insert after frame 1: frame 2 must keep its picture.
    MovieFrame *f1 = nullptr;
    ASSERT_EQ(imageDLM_getMovieFrame(nullptr, &f1, &m, 1), 0);
    uint8_t *extra = colourFrame(9);
    // Copied before the insertion, after which the buffer belongs to the movie.
    Bytes extraPic(extra, extra + 3 * W * H);
    ASSERT_EQ(imageDLM_insertMovieFrame(&m, f1, extra, 0), 0);  // the node owns it now
    ASSERT_EQ(m.numFrames, 5);
    std::vector<Bytes> after = pictures(m);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[2], extraPic);
    // The delta was drawn over frame 1 and now follows the inserted picture. It keeps its look
    // only if the insertion fills in the pixels outside its rectangle.
    EXPECT_EQ(after[3], before[2]);
    EXPECT_EQ(after[4], before[3]);
    // Delete the inserted frame: the next node becomes the current one.
    MovieFrame *node = nullptr;
    ASSERT_EQ(imageDLM_getMovieFrame(nullptr, &node, &m, 2), 0);
    ASSERT_EQ(imageDLM_deleteMovieFrame(&m, &node), 0);
    // The whole list is compared, so this also shows that inserting and deleting cancel out.
    EXPECT_EQ(pictures(m), before);
    // Delete the first frame (null): the delta that follows stays right.
    makeDelta(m, 1, 0, 0, 3, 3);
    before = pictures(m);
    node = nullptr;
    ASSERT_EQ(imageDLM_deleteMovieFrame(&m, &node), 0);
    std::vector<Bytes> rest = pictures(m);
    ASSERT_EQ(rest.size(), 3u);
    // The delta is now the first frame with nothing beneath it, so deletion must have given it the
    // pixels of the removed frame.
    EXPECT_EQ(rest[0], before[1]);
    // The last frame: the node becomes the preceding one.
    ASSERT_EQ(imageDLM_getMovieFrame(nullptr, &node, &m, 2), 0);
    MovieFrame *prev = nullptr;
    ASSERT_EQ(imageDLM_getMovieFrame(nullptr, &prev, &m, 1), 0);
    ASSERT_EQ(imageDLM_deleteMovieFrame(&m, &node), 0);
    EXPECT_EQ(node, prev);
    // Index = count paints everything and gives no node; beyond: an error.
    MovieFrame *none = prev;
    EXPECT_EQ(imageDLM_getMovieFrame(nullptr, &none, &m, m.numFrames), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(imageDLM_getMovieFrame(nullptr, &none, &m, m.numFrames + 1), IMGERR_FRAMECOUNT);
    EXPECT_EQ(imageDLM_getMovieFrame(nullptr, &none, &m, -1), IMGERR_BADARG);
    while (m.numFrames) ASSERT_EQ(imageDLM_deleteMovieFrame(&m, nullptr), 0);
    EXPECT_EQ(m.firstFrame, nullptr);
    // Deleting from an empty movie reports an error and does not touch the list.
    EXPECT_EQ(imageDLM_deleteMovieFrame(&m, nullptr), IMGERR_FRAMECOUNT);
    imageDLM_freeMovie(&m);
}

TEST_F(MovieTest, MapMoviesDitherACopyAndLeaveTheCallersFrame) {
    ImageMovie m{};
    m.size = {W, H};
    m.paletteCount = 2;
    m.gamma = 1.0;
    // Entry 0 stays black from the zero initialisation, so the palette is black and a light grey.
    m.red[1] = m.green[1] = m.blue[1] = 252;
    uint8_t *rgb = colourFrame(3);
    ASSERT_EQ(imageDLM_insertMovieFrame(&m, nullptr, rgb, 0), 0);
    dlmSystem_kelFree(rgb);  // still the caller's
    // Here picture returns W * H palette indices, which must stay below the palette count of 2.
    Bytes p = picture(m, 0);
    for (uint8_t v : p) EXPECT_LT(v, 2);
    imageDLM_freeMovie(&m);
}

// Inserting a list of full frames with each transition, both ways.
struct InsertCase {
    // 0 generates nothing, 1 wipes across columns, 2 wipes across rows and 3 blends.
    int32_t transition, count, replace;
    int32_t frames;  // the movie's count afterwards
    // Frames of a second transition, placed after the inserted ones, count in frames but not here.
    int32_t gen;     // frames generated before the inserted ones
    bool firstKept;  // frame 0 is not blended
};

// GoogleTest finds this by argument type and uses it to name a failing case; without it the struct
// is printed as raw bytes.
void PrintTo(const InsertCase &k, std::ostream *os) {
    *os << "transition " << k.transition << " count " << k.count << (k.replace ? " replace" : " overlap");
}

class TransitionTest : public MovieTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(TransitionTest, PicturesLeadFromOneSideToTheOther) {
    const InsertCase k = GetParam();
    ImageMovie m = colourMovie(3);
    makeDelta(m, 2, 1, 1, 4, 4);
    std::vector<Bytes> before = pictures(m);
    ImageMovie list = colourMovie(2);  // frames 0 and 1 again, to be inserted
    for (MovieFrame *f = list.firstFrame; f; f = f->next)  // apart from the movie's frames
        for (int32_t i = 0; i < W * H; ++i) f->data[i] ^= 0x80;
    std::vector<Bytes> inserted = pictures(list);
    // The nodes are handed over through head, and the list is emptied so that it no longer refers
    // to frames the movie will own.
    MovieFrame *head = list.firstFrame;
    list.firstFrame = nullptr;
    list.numFrames = 0;
    MovieFrame *a = nullptr;
    ASSERT_EQ(imageDLM_getMovieFrame(nullptr, &a, &m, 1), 0);
    ASSERT_EQ(imageDLM_insertMovie(&m, a, &head, k.transition, k.count, k.replace, 0), 0);
    // A null head shows that the movie has taken the nodes.
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(m.numFrames, k.frames);
    std::vector<Bytes> after = pictures(m);
    ASSERT_EQ(static_cast<int32_t>(after.size()), k.frames);
    if (k.firstKept) {
        EXPECT_EQ(after[0], before[0]);
    }
    // The movie's last frame keeps its picture whatever came before it.
    EXPECT_EQ(after.back(), before[2]);
    if (k.replace) {
        EXPECT_EQ(after[1], before[1]);
        // Generated frames, then the inserted ones as they were.
        const int32_t gen = k.gen;
        // Frames 0 and 1 come first, then the generated ones. With gen = 4 those are at 2 to 5 and
        // the inserted frames at 6 and 7, with the movie's old last frame at 8.
        EXPECT_EQ(after[2 + gen], inserted[0]);
        EXPECT_EQ(after[3 + gen], inserted[1]);
        if (k.transition != 3 && gen > 0) {
            EXPECT_EQ(after[1 + gen], inserted[0]) << "the wipe ends on N";
        }
        if (k.transition == 3 && gen > 0) {
            // Frame k blends (k N + (count + 1 - k) A) / (count + 1).
            int32_t i = 7;
            // This is the first blend, k = 1. With count 2, bytes of 135 for N and 17 for A give
            // (135 + 2 * 17) / 3 = 56, rounded down.
            uint32_t want = (1u * inserted[0][i] + uint32_t(k.count) * before[1][i]) / uint32_t(k.count + 1);
            EXPECT_EQ(after[2][i], want);
        }
    } else {
        // Overlapped: the last blended frame shows the inserted frame in full
        // for wipes.
        if ((k.transition == 1 || k.transition == 2) && k.count > 0) {
            // An overlap uses up to 2 frames, as the list has 2 and the movie has 2 up to the
            // insertion point. Count 2 puts the second inserted frame at index 1, count 1 the
            // first.
            EXPECT_EQ(after[1], inserted[std::min(k.count, 2) - 1]);
        }
    }
    imageDLM_freeMovie(&m);
}

// For wipes the strip is the side divided by count, rounded down but at least 1, and the frames
// are the side divided by the strip. Count 4 over 12 columns gives strips of 3 and 4 frames; count
// 3 over 8 rows gives strips of 2 and also 4 frames. Overlapping shortens the movie instead: 5 - 2
// = 3 frames for counts 2 and 9, and 5 - 1 = 4 for count 1.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, TransitionTest,
    ::testing::Values(InsertCase{0, 4, 1, 5, 0, true}, InsertCase{1, 4, 1, 5 + 4, 4, true},
                      // 12 columns in strips of 2: 6 frames
                      InsertCase{1, 5, 1, 5 + 6, 6, true}, InsertCase{2, 3, 1, 5 + 4, 4, true},
                      InsertCase{3, 2, 1, 5 + 2, 2, true},
                      // count 1 is below the 2 frames from `after` on: a second
                      // transition leads into the movie's next frame
                      InsertCase{3, 1, 1, 5 + 2, 1, true}, InsertCase{1, 1, 1, 5 + 2, 1, true},
                      // count over the width: one column per strip
                      InsertCase{1, 50, 1, 5 + 12, 12, true}, InsertCase{2, 50, 1, 5 + 8, 8, true},
                      InsertCase{1, 0, 1, 5, 0, true},
                      // overlap: count limited to the frames on both sides
                      InsertCase{1, 2, 0, 3, 0, false}, InsertCase{2, 1, 0, 4, 0, true},
                      InsertCase{3, 9, 0, 3, 0, false}, InsertCase{1, 0, 0, 5, 0, true}));

TEST_F(MovieTest, HostileInsertionsAreRefused) {
    ImageMovie m = colourMovie(2);
    MovieFrame *node = static_cast<MovieFrame *>(dlmSystem_kelCalloc(1, sizeof(MovieFrame)));
    // Four pixels in one line, matching the rectangle set next, so the node itself is consistent
    // and just its position is wrong.
    node->data = static_cast<uint8_t *>(dlmSystem_kelMalloc(3 * 4));
    // Columns 11 to 14, while the movie ends at column 11.
    node->x0 = W - 1, node->x1 = W + 2;  // leaves the movie
    MovieFrame *list = node;
    EXPECT_EQ(imageDLM_insertMovie(&m, nullptr, &list, 1, 2, 1, 0), IMGERR_BADARG);
    // Brings the rectangle back inside, so the refusals that follow come from the transition, the
    // count and the unknown node in turn.
    node->x0 = node->x1 = 0;
    EXPECT_EQ(imageDLM_insertMovie(&m, nullptr, &list, 4, 2, 1, 0), IMGERR_BADARG);
    EXPECT_EQ(imageDLM_insertMovie(&m, nullptr, &list, 1, -1, 1, 0), IMGERR_BADARG);
    MovieFrame stranger{};
    EXPECT_EQ(imageDLM_insertMovie(&m, &stranger, &list, 1, 1, 1, 0), IMGERR_BADARG);
    // A refused insertion leaves the list with the caller, which is why the node is freed by hand
    // at the end.
    EXPECT_EQ(list, node);
    // A palette count past the arrays.
    ImageMovie bad = m;
    bad.paletteCount = 300;
    EXPECT_EQ(imageDLM_insertMovie(&bad, nullptr, &list, 1, 1, 1, 0), IMGERR_BADARG);
    EXPECT_EQ(imageDLM_getMovieFrame(nullptr, nullptr, &bad, 0), IMGERR_BADARG);
    EXPECT_EQ(imageDLM_saveMovie("/tmp/never.flc", IMAGETYPE_FLC, 3, &bad, 0, 0), IMGERR_BADARG);
    bad.paletteCount = -1;
    uint8_t *f = colourFrame(0);
    EXPECT_EQ(imageDLM_insertMovieFrame(&bad, nullptr, f, 0), IMGERR_BADARG);
    // The refused frame was not taken over, so it still has to be freed here.
    dlmSystem_kelFree(f);
    dlmSystem_kelFree(node->data);
    dlmSystem_kelFree(node);
    imageDLM_freeMovie(&m);
}

TEST_F(MovieTest, EditsFailSoundlyWhenMemoryRunsOut) {
    // The body has to cope with a failure at whichever allocation comes next, and must leave no
    // frame without an owner.
    qhtest::forEachAllocationFailure([] {
        // Called with 0 frames because the helper expects its insertions to succeed, which would
        // report a failure here.
        ImageMovie m = colourMovie(0);
        for (int32_t k = 0; k < 3; ++k) {
            uint8_t *f = colourFrame(k);
            if (!f) break;
            // Ownership passes on success alone, so a frame that was refused is freed here.
            if (imageDLM_insertMovieFrame(&m, m.firstFrame, f, 0) != 0) dlmSystem_kelFree(f);
        }
        ImageMovie l = colourMovie(0);
        if (uint8_t *f = colourFrame(5); f && imageDLM_insertMovieFrame(&l, nullptr, f, 0) != 0)
            dlmSystem_kelFree(f);
        MovieFrame *head = l.firstFrame;
        int32_t st = imageDLM_insertMovie(&m, nullptr, &head, 3, 2, 1, 0);
        // After success the nodes belong to m while l still points to one of them, so l may be
        // freed just when the insertion failed.
        if (st != 0) imageDLM_freeMovie(&l);
        MovieFrame *n = nullptr;
        imageDLM_deleteMovieFrame(&m, &n);
        int32_t count = 0;
        // The invariant under test: whichever steps failed, numFrames equals the number of linked
        // nodes.
        for (MovieFrame *f = m.firstFrame; f; f = f->next) ++count;
        bool ok = count == m.numFrames;
        imageDLM_freeMovie(&m);
        return ok;
    });
}

// The last number in the file name is changed, ignoring the extension and the folders. Status 1
// means there is no number there, as in d9/name.tif, and -1 that the result is impossible; the
// text stays as it was in both cases. Padding keeps its width, 007 + 5 giving 012, but grows when
// needed, 9 + 1 giving 10.
TEST(MovieNames, NumbersAdvanceKeepingTheirPadding) {
    struct {
        const char *in;
        int32_t by;
        const char *out;
        int32_t status;
    } cases[] = {{"f099.tif", 1, "f100.tif", 0}, {"frame9", 1, "frame10", 0},
                 {"a1/b2/c007.x9", 5, "a1/b2/c012.x9", 0}, {"run.tif", 1, "run.tif", 1},
                 {"d9/name.tif", 1, "d9/name.tif", 1}, {"f005.tif", -6, "f005.tif", -1},
                 {"f010.tif", -3, "f007.tif", 0}};
    for (auto &c : cases) {
        char b[KEL_MAXPATH];
        std::strcpy(b, c.in);
        EXPECT_EQ(kelString_incrementNumber(b, c.by), c.status) << c.in;
        EXPECT_STREQ(b, c.out);
    }
    // With the digit the name has KEL_MAXPATH - 1 characters and fills the buffer with its
    // terminator. Going from 9 to 10 needs one character more, so it is refused.
    std::string longName(KEL_MAXPATH - 2, 'a');
    longName += "9";
    char b[KEL_MAXPATH];
    std::strcpy(b, longName.c_str());
    EXPECT_EQ(kelString_incrementNumber(b, 1), -1);
}

TEST_F(MovieTest, NumberedSequencesReadAtTheFirstSizeAndSaveFramePerFile) {
    TempDir t;
    // Frames of two sizes: the second is read at the first's.
    ImageMovie src = colourMovie(3);
    std::string base = t.path("seq000.tif");
    // One call writes three files, counting up from the name given.
    ASSERT_EQ(imageDLM_saveMovie(base.c_str(), IMAGETYPE_TIFF, COLORMODE_RGB, &src, 0, 0), 0);
    t.path("seq001.tif");
    t.path("seq002.tif");
    // Taken before the movie is freed, for comparison with what is read back.
    std::vector<Bytes> want = pictures(src);
    imageDLM_freeMovie(&src);
    ImageMovie m{};
    ASSERT_EQ(imageDLM_readMovie(&m, base.c_str(), -1, nullptr, nullptr, nullptr, 0, 1.0, 0, 0, 0), 0);
    EXPECT_EQ(m.numFrames, 3);
    // The movie began zeroed, so the speed was set by the reader.
    EXPECT_EQ(m.speed, 5);
    EXPECT_EQ(pictures(m), want);
    imageDLM_freeMovie(&m);
    // A larger frame in the sequence arrives at the movie's size.
    ImageMovie big{};
    big.size = {W * 2, H};
    big.speed = 5;
    // A black frame of 24 by 8 pixels, 576 bytes.
    auto *f = static_cast<uint8_t *>(dlmSystem_kelCalloc(3 * 2 * W * H, 1));
    ASSERT_EQ(imageDLM_insertMovieFrame(&big, nullptr, f, 0), 0);
    // A movie of one frame writes just this file, which extends the sequence on disk to four.
    ASSERT_EQ(imageDLM_saveMovie(t.path("seq003.tif").c_str(), IMAGETYPE_TIFF, COLORMODE_RGB, &big, 0, 0), 0);
    imageDLM_freeMovie(&big);
    ASSERT_EQ(imageDLM_readMovie(&m, base.c_str(), -1, nullptr, nullptr, nullptr, 0, 1.0, 0, 0, 0), 0);
    EXPECT_EQ(m.numFrames, 4);
    EXPECT_EQ(m.size.x, W);
    imageDLM_freeMovie(&m);
}

TEST_F(MovieTest, SavingStopsAtTheFirstFailingFrame) {
    TempDir t;
    ImageMovie m = colourMovie(3);
    // Frame 1's name is taken by a folder: frame 2 must not be written.
    std::string dir = t.path("out001.tif");
    // A folder cannot be opened for writing as a file, which makes the second frame fail after the
    // first has been written.
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::string first = t.path("out000.tif");
    std::string third = t.path("out002.tif");
    EXPECT_NE(imageDLM_saveMovie(first.c_str(), IMAGETYPE_TIFF, COLORMODE_RGB, &m, 0, 0), 0);
    struct stat st;
    // stat failing shows that saving ended at the failure and did not skip to the next frame.
    EXPECT_EQ(stat(third.c_str(), &st), -1);
    rmdir(dir.c_str());
    // JPEG at quality -1 is written at 90; a type without movies is refused.
    EXPECT_EQ(imageDLM_extendedSaveMovie(t.path("j0.jpg").c_str(), IMAGETYPE_JPEG, COLORMODE_RGB, &m,
                                         -1, 0, 0),
              0);
    t.path("j1.jpg");
    t.path("j2.jpg");
    EXPECT_EQ(imageDLM_saveMovie(t.path("x.cal").c_str(), IMAGETYPE_CALS, 1, &m, 0, 0), IMGERR_UNSUPPORTED);
    // Many frames need a number in the name.
    EXPECT_EQ(imageDLM_saveMovie(t.path("plain.tif").c_str(), IMAGETYPE_TIFF, 1, &m, 0, 0), IMGERR_BADARG);
    imageDLM_freeMovie(&m);
}

TEST_F(MovieTest, FrameByFrameOutput) {
    TempDir t;
    ImageMovie m{};
    m.size = {W, H};
    m.speed = 7;
    m.gamma = 1.0;
    // Numbered images: the name advances in place, within KEL_MAXPATH.
    char path[KEL_MAXPATH];
    std::string p0 = t.path("fr8.tif");
    t.path("fr9.tif");
    t.path("fr10.tif");
    std::strcpy(path, p0.c_str());
    // Not null beforehand, so the check shows that createMovie clears the handle; numbered images
    // are written without one.
    void *h = reinterpret_cast<void *>(1);
    ASSERT_EQ(imageDLM_createMovie(&h, &m, path, IMAGETYPE_TIFF), 0);
    EXPECT_EQ(h, nullptr);
    for (int32_t k = 0; k < 3; ++k) {
        uint8_t *f = colourFrame(k);
        EXPECT_EQ(imageDLM_addMovieFrame(h, &m, f, path, IMAGETYPE_TIFF, COLORMODE_RGB, 0, 0), 0);
        dlmSystem_kelFree(f);
    }
    // Three frames went to fr8, fr9 and fr10, and the path already names the next one.
    EXPECT_EQ(std::string(path), t.dir() + "/fr11.tif");
    EXPECT_EQ(imageDLM_completeMovie(h, &m, path, IMAGETYPE_TIFF, 0, 0, 0, 0), 0);
    // The name fills the buffer and ends in 9, so the number after it would not fit; the frame is
    // refused.
    std::string full(KEL_MAXPATH - 1, 'x');
    full.replace(full.size() - 1, 1, "9");
    std::strcpy(path, full.c_str());
    uint8_t *f = colourFrame(0);
    EXPECT_EQ(imageDLM_addMovieFrame(nullptr, &m, f, path, IMAGETYPE_TIFF, 1, 0, 0), IMGERR_BADARG);
    // FLC: frames gather in the movie and are written at completion.
    std::string flc = t.path("inc.flc");
    ASSERT_EQ(imageDLM_createMovie(&h, &m, flc.c_str(), IMAGETYPE_FLC), 0);
    // The same buffer is added three times and freed once afterwards, so the movie must hold
    // copies.
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(imageDLM_addMovieFrame(h, &m, f, nullptr, IMAGETYPE_FLC, 1, 0, 0), 0);
    // Exactly 3, so the frames written as numbered images before were not gathered in the movie.
    EXPECT_EQ(m.numFrames, 3);
    ASSERT_EQ(imageDLM_completeMovie(h, &m, flc.c_str(), IMAGETYPE_FLC, 0, 0, 0, 0), 0);
    dlmSystem_kelFree(f);
    imageDLM_freeMovie(&m);
    ImageMovie back{};
    ASSERT_EQ(imageDLM_readMovie(&back, flc.c_str(), IMAGETYPE_FLC, nullptr, nullptr, nullptr, 0, 1.0, 0, 0, 0), 0);
    EXPECT_EQ(back.numFrames, 3);
    // The speed travels in the FLC file, since this movie began zeroed.
    EXPECT_EQ(back.speed, 7);
    imageDLM_freeMovie(&back);
    EXPECT_EQ(imageDLM_createMovie(&h, &m, flc.c_str(), IMAGETYPE_TARNTG4), IMGERR_UNSUPPORTED);
}

TEST_F(MovieTest, ReadingStopsKeepingTheFramesRead) {
    TempDir t;
    ImageMovie m = colourMovie(4);
    std::string p = t.path("stop.flc");
    ASSERT_EQ(imageDLM_saveMovie(p.c_str(), IMAGETYPE_FLC, 3, &m, 0, 0), 0);
    imageDLM_freeMovie(&m);
    // The callback has no captures so that it converts to a plain function pointer; its state has
    // to be static and is reset before use.
    static int calls;
    calls = 0;
    KelFunction stopSecond = [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) -> intptr_t {
        // Four calls pass and the fifth stops the reading. The exact frame is left open, so the
        // test asks for more than 0 and fewer than 4 frames.
        return ++calls > 4;
    };
    EXPECT_EQ(imageDLM_readMovie(&m, p.c_str(), IMAGETYPE_FLC, nullptr, nullptr, nullptr, 0, 1.0, 0,
                                 stopSecond, 0),
              1);
    EXPECT_GT(m.numFrames, 0);
    EXPECT_LT(m.numFrames, 4);
    // A stopped read still hands over the frames it has, and the caller must free them.
    imageDLM_freeMovie(&m);
    // Progress: -1 first, then each frame.
    static std::vector<intptr_t> seen;
    seen.clear();
    KelFunction prog = [](intptr_t i, intptr_t n, intptr_t, intptr_t, intptr_t, intptr_t) -> intptr_t {
        seen.push_back(i);
        seen.push_back(n);
        return 0;
    };
    ASSERT_EQ(imageDLM_readMovie(&m, p.c_str(), IMAGETYPE_FLC, nullptr, nullptr, nullptr, 0, 1.0, 0, 0, prog), 0);
    // Pairs of index and total: the total of 4 is already known at the first call with -1.
    EXPECT_EQ(seen, (std::vector<intptr_t>{-1, 4, 0, 4, 1, 4, 2, 4, 3, 4}));
    imageDLM_freeMovie(&m);
}

}  // namespace

namespace {

// Returns what the command prints to standard output. Its exit status is dropped, and a failed
// popen gives an empty string, so callers notice a failure by the missing text.
std::string capture(const std::string &c) {
    std::string out;
    FILE *p = popen(c.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

TEST_F(MovieTest, AviFilesPassFfprobe) {
    if (!riotest::have("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    ASSERT_EQ(imageDLM_isAVIAvailable(), 1);
    TempDir t;
    struct {
        int32_t w, h;
        const char *codec;
    } sizes[] = {{W, H, "codec_name=msvideo1"}, {W + 1, H, "codec_name=rawvideo"}};
    for (auto &s : sizes) {
        ImageMovie m{};
        m.size = {s.w, s.h};
        m.speed = 5;
        std::string p = t.path("m.avi");
        void *h = nullptr;
        ASSERT_EQ(imageDLM_createMovie(&h, &m, p.c_str(), IMAGETYPE_AVI), 0);
        std::vector<uint8_t> f(3 * s.w * s.h);
        for (int32_t k = 0; k < 4; ++k) {
            // The buffer is refilled for each frame and still holds frame 3 after the loop, which
            // the pixel check below depends on.
            for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 3 + k * 17);
            ASSERT_EQ(imageDLM_addMovieFrame(h, &m, f.data(), nullptr, IMAGETYPE_AVI, 1, 0, 0), 0);
        }
        ASSERT_EQ(imageDLM_completeMovie(h, &m, p.c_str(), IMAGETYPE_AVI, 0, 0, 0, 0), 0);
        std::string probe = capture("ffprobe -v error -count_frames -show_streams " + p);
        EXPECT_NE(probe.find(s.codec), std::string::npos) << probe;
        EXPECT_NE(probe.find("width=" + std::to_string(s.w)), std::string::npos);
        // The speed counts in seventieths of a second: 70 / 5 = 14 frames per second.
        EXPECT_NE(probe.find("r_frame_rate=14/1"), std::string::npos);
        EXPECT_NE(probe.find("nb_read_frames=4"), std::string::npos);
        if (s.w != W) {
            // Sizes the block codec cannot take are stored as they are: exact.
            std::string raw = t.path("m.rgb");
            ASSERT_EQ(riotest::run("ffmpeg -v error -y -i " + p + " -pix_fmt rgb24 -f rawvideo " + raw), 0);
            FILE *rf = std::fopen(raw.c_str(), "rb");
            ASSERT_NE(rf, nullptr);
            std::vector<uint8_t> got(f.size() * 4);
            // Shrinks to the bytes actually read, so that a short file fails the size check before
            // pixels are compared.
            got.resize(std::fread(got.data(), 1, got.size(), rf));
            std::fclose(rf);
            ASSERT_EQ(got.size(), f.size() * 4);
            // Mismatches are counted and reported once instead of pixel by pixel. The last of the
            // 4 frames is compared, with ffmpeg's RGB triplets on one side and planar lines on the
            // other.
            size_t bad = 0;
            for (int32_t y = 0; y < s.h; ++y)
                for (int32_t x = 0; x < s.w; ++x)
                    for (int c = 0; c < 3; ++c)
                        bad += got[3 * f.size() + (size_t(y) * s.w + x) * 3 + c] != f[size_t(y) * 3 * s.w + c * s.w + x];
            EXPECT_EQ(bad, 0u);
        }
    }
    // A map movie saved as AVI goes through its palette.
    ImageMovie m{};
    m.size = {W, H};
    m.speed = 7;
    m.paletteCount = 2;
    m.red[1] = 252;
    auto *map = static_cast<uint8_t *>(dlmSystem_kelCalloc(3 * W * H, 1));
    ASSERT_EQ(imageDLM_insertMovieFrame(&m, nullptr, map, 0), 0);
    // A map movie keeps its own converted copy, so the colour buffer remains with the caller.
    dlmSystem_kelFree(map);
    std::string p = t.path("map.avi");
    ASSERT_EQ(imageDLM_saveMovie(p.c_str(), IMAGETYPE_AVI, 1, &m, 0, 0), 0);
    // The other speed gives 70 / 7 = 10 frames per second, this time through saveMovie.
    EXPECT_NE(capture("ffprobe -v error -show_streams " + p).find("r_frame_rate=10/1"), std::string::npos);
    imageDLM_freeMovie(&m);
}

}  // namespace
