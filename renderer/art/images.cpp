// Host-side texture and image file entries: loading textures and defining
// mappings (with the counters kept in step with the pixel node), resetting
// them, environment faces, bump conversion, and drawing or writing image
// files. File names travel after the request's words, NUL-terminated and
// zero-padded to whole words; one that does not fit is refused.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../pixel/textures.h"
#include "internal.h"
#include "renderer/imagefile.h"

namespace art {
namespace {

// Mapping numbers start at 1 because define_mapping increments before it returns, so 4095 is the
// last number it can hand out.
constexpr int32_t kMaxMappings = 4095;

// Words followed by a path; false (with a message) when it does not fit.
struct PathRequest {
    // Zero-filled at construction, which supplies the padding after the path. Use a fresh object
    // for each request, since a second build would leave old bytes behind a shorter name.
    uint32_t words[rtr::kCommandWords] = {};
    uint32_t count = 0;
    // Puts the n head words first and the path right behind them, then sets count to the words to
    // send. n must not exceed kCommandWords, because the room left is worked out by an unsigned
    // subtraction.
    bool build(const char *who, const uint32_t *head, uint32_t n, const char *path) {
        const size_t len = std::strlen(path) + 1;
        // Rounds up to whole words with the terminator counted: a 5-character name is 6 bytes and
        // takes 2 words, and a 7-character name is 8 bytes and also takes 2.
        const size_t pathWords = (len + 3) / 4;
        if (pathWords > rtr::kCommandWords - n) {
            complain("%s: file name of %zu bytes does not fit the request\n", who, len - 1);
            return false;
        }
        std::memcpy(words, head, n * 4);
        std::memcpy(reinterpret_cast<char *>(words + n), path, len);  // the padding stays zero
        count = n + static_cast<uint32_t>(pathWords);
        return true;
    }
};

// The node's status (read and cleared), read directly so that a kept
// status is not taken for it.
int32_t nodeStatus(const char *who) {
    // A failed send also yields 0, so a caller has to test its own request's send result as well
    // as this status.
    if (send(who, 0x02DC, nullptr, 0) != 0) return 0;
    Reply r = receive(who, 0x02DC);
    // A missing or empty reply counts as status 0. The word is copied out here because r.words is
    // not to be used after release().
    int32_t s = r.present && r.count ? static_cast<int32_t>(r.words[0]) : 0;
    release();
    return s;
}

// Reads and clears the node status before a request whose status the entry
// reads; a non-zero one is kept for the next get_status.
void takeStatus(const char *who) {
    int32_t s = nodeStatus(who);
    // The first kept status wins; a later one is dropped until get_status has handed the first one
    // out.
    if (s != 0 && host().keptStatus == 0) host().keptStatus = s;
}

// Opens and reads a header for the entry `who`; false with a message.
bool readFileHeader(const char *who, const char *path, rim::HeaderData &d, bool quotedOpen) {
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        // errno is saved at once, since the calls made for the first message may change it.
        int e = errno;
        if (quotedOpen) complain("%s: Cannot open '%s'\n", who, path);
        complain("%s: %s: %s\n", who, path, std::strerror(e));
        return false;
    }
    int32_t rc = rim::readHeader(f, d);
    // Closed before rc is tested, so both outcomes leave no open file.
    std::fclose(f);
    if (rc != 0) {
        // The format string has no newline of its own; the fallback text brings one.
        complain("%s: '%s' cannot be read: %s", who, path,
                 rtr::PPMerrorDetail()[0] ? rtr::PPMerrorDetail() : "not an image file of a known format\n");
        return false;
    }
    return true;
}

// The signed casts also refuse a 32-bit size with its top bit set, which would turn negative.
// Callers can then treat both sizes as positive int32_t values.
bool sizesPositive(const char *who, const char *path, const rim::Header &h) {
    if (static_cast<int32_t>(h.width) <= 0) {
        complain("%s: '%s' Number of pixels must be larger than 0\n", who, path);
        return false;
    }
    if (static_cast<int32_t>(h.height) <= 0) {
        complain("%s: '%s' Number of lines must be larger than 0\n", who, path);
        return false;
    }
    return true;
}

// The window clip of texture loading: end = min(start + n, size); a start
// beyond the end becomes 0.
void clipTexture(int32_t &start, int32_t &n, uint32_t size) {
    // Summed in 64 bits so that a large start plus n cannot overflow. With start 100, n 4096 and
    // size 256, end is cut to 256 and n becomes 156.
    int64_t end = static_cast<int64_t>(start) + n;
    if (end > static_cast<int64_t>(size)) end = size;
    // With start 300, n 10 and size 256, end is 256, so start drops to 0 and n becomes 256. A
    // start equal to size is not caught here and leaves n at 0.
    if (end < start) start = 0;
    n = static_cast<int32_t>(end - start);
}

}  // namespace

namespace impl {

// Returns the new texture id, or -1. w and h are read and written: the caller gets back the
// limited and clipped sizes, possibly even when a later step fails. x and y are local copies, so a
// start that clipTexture moves to 0 is not reported back.
int32_t NODEload_texture(const char *path, int32_t x, int32_t y, int32_t *w, int32_t *h) {
    const char *who = "NODEload_texture";
    if (!path || !w || !h) {
        complain("NODEload_texture: missing file name or size\n");
        return -1;
    }
    // A reference into the shared settings, so the increment at the end moves the counter that
    // reset_textures puts back to 1.
    int32_t &next = rtr::settings().nextTextureId;
    if (next >= pxn::kMaxTextureId + 1) {
        complain("NODEload_texture: Error: '%s': trying to define too many textures.\n", path);
        return -1;
    }
    if (x < 0) {
        complain("NODEload_texture: '%s' Initial x value (%d) must be >= than 0\n", path, x);
        return -1;
    }
    if (y < 0) {
        complain("NODEload_texture: '%s' Initial y value (%d) must be >= than 0\n", path, y);
        return -1;
    }
    // A size outside 1..4096 asks for as much as possible; the clip below then cuts 4096 down to
    // what the image holds.
    if (*w < 1 || *w > 4096) *w = 4096;
    if (*h < 1 || *h > 4096) *h = 4096;
    // The host reads the header only to check the format and clip the window. The request carries
    // the path, not pixels.
    rim::HeaderData d;
    if (!readFileHeader(who, path, d, false)) return -1;
    const uint32_t kind = d.h.kind;
    if (kind != rim::kRgbaPacked && kind != rim::kRgbPacked && kind != rim::kGif && kind != rim::kCel) {
        complain("NODEload_texture: '%s' has Unsupported image format %d\n", path, static_cast<int>(kind));
        return -1;
    }
    // Has to come before clipTexture, which narrows its results to int32_t.
    if (!sizesPositive("NODEload_texture", path, d.h)) return -1;
    clipTexture(x, *w, d.h.width);
    clipTexture(y, *h, d.h.height);
    // Catches a start exactly at the image's edge, which the clip turns into a zero extent.
    if (*w <= 0 || *h <= 0) {
        complain("NODEload_texture: '%s' window at %d, %d lies outside the image\n", path, x, y);
        return -1;
    }
    // Built after clipping, so the node receives the final window under the id about to be
    // assigned.
    const uint32_t head[5] = {word(next), word(x), word(y), word(*w), word(*h)};
    PathRequest req;
    if (!req.build(who, head, 5, path)) return -1;
    // Empties the node status first, so that a non-zero one read below belongs to this load.
    takeStatus(who);
    if (send(who, 0x0094, req.words, req.count) != 0 || nodeStatus(who) != 0) {
        complain("NODEload_texture: '%s' could not be loaded\n", path);
        return -1;
    }
    // The counter moves only on success, so a failed load leaves its id for the next attempt.
    // define_mapping does the opposite.
    return next++;
}

int32_t define_mapping(int32_t texture, int32_t x, int32_t y, int32_t w, int32_t h) {
    const char *who = "define_mapping";
    HostState &hs = host();
    // This refusal comes before the counter moves, so it uses up no number.
    if (hs.nextMapping >= kMaxMappings) {
        complain("define_mapping: Error: trying to define too many mappings\n");
        return -1;
    }
    takeStatus(who);
    // Each size goes before its start (w, x, h, y), unlike the texture request, which sends x, y,
    // w, h.
    const uint32_t words[5] = {word(texture), word(w), word(x), word(h), word(y)};
    int32_t sent = send(who, 0x0098, words, 5);
    const int32_t number = ++hs.nextMapping;  // a failed definition still takes its number
    if (sent != 0 || nodeStatus(who) != 0) return -1;
    return number;
}

void reset_textures(void) {
    // The two definition opcodes sent without words, mappings before textures. The counters are
    // reset whether or not the sends succeed.
    send("reset_textures", 0x0098, nullptr, 0);
    send("reset_textures", 0x0094, nullptr, 0);
    // Mappings count up before use and textures after, so 0 here and 1 below both make the next
    // number 1.
    host().nextMapping = 0;
    rtr::settings().nextTextureId = 1;
}

void set_environment_faces(int32_t m0, int32_t m1, int32_t m2, int32_t m3, int32_t m4, int32_t m5) {
    // Indexed by the node's face number: face 0 takes m4, face 1 takes m5, face 2 takes m1, and so
    // on.
    const int32_t order[6] = {m4, m5, m1, m0, m3, m2};
    for (uint32_t face = 0; face < 6; ++face) {
        // Bit 18 lies above every number define_mapping returns (at most 4095), so the OR leaves
        // the number intact: mapping 5 becomes 0x40005.
        const uint32_t code = word(order[face]) | 0x40000u;
        // Each face takes a pair of requests, the mapping word and then the face index; keep the
        // two together and in this order.
        send("set_environment_faces", 0x00A0, &code, 1);
        send("set_environment_faces", 0x02C4, &face, 1);
    }
}

int32_t PNmake_bump(const ARTTextureRecord *t) {
    if (!t || !t->pixels || t->width < 1 || t->height < 1) {
        complain("PNmake_bump: no texture pixels to convert\n");
        return 1;
    }
    // Turns makeBump's true for success into the entry's 0 for success.
    return pxn::makeBump(t->pixels, t->width, t->height) ? 0 : 1;
}

// Returns 0 when drawn, 1 for a bad argument or a path that does not fit, and 4 when the file or
// the node fails.
int32_t put_image(const char *path, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t format, int32_t x,
                  int32_t y) {
    const char *who = "put_image";
    if (!path) {
        complain("put_image: missing file name\n");
        return 1;
    }
    const ARTWindowRecord &win = window();
    // Makes the target relative to the window's origin, in 64 bits so the subtraction cannot
    // overflow: x 120 in a window starting at 100 gives 20.
    const int64_t rx = static_cast<int64_t>(x) - win.x0, ry = static_cast<int64_t>(y) - win.y0;
    if (rx < 0 || rx > ARTscreen_x) {
        complain("put_image: '%s' Target x value (%d) must be between 0 and screen size\n", path, static_cast<int>(rx));
        return 1;
    }
    if (ry < 0 || ry > ARTscreen_y) {
        complain("put_image: '%s' Target y value (%d) must be between 0 and screen size\n", path, static_cast<int>(ry));
        return 1;
    }
    if (sx < 0) {
        complain("put_image: '%s' Initial x value (%d) must be >= than 0\n", path, sx);
        return 1;
    }
    if (sy < 0) {
        complain("put_image: '%s' Initial y value (%d) must be >= than 0\n", path, sy);
        return 1;
    }
    // A trial build with blank head words, so a name that is too long returns 1 before the file is
    // opened. The real head needs the image size from the header.
    PathRequest probe;
    const uint32_t none[6] = {};
    if (!probe.build(who, none, 6, path)) return 1;
    rim::HeaderData d;
    if (!readFileHeader(who, path, d, true)) return 4;
    const uint32_t kind = d.h.kind;
    if (kind != rim::kRgbaPacked && kind != rim::kRgbPacked && kind != rim::kGif && kind != rim::kCel &&
        kind != rim::kTarga && kind != rim::kTargaRle) {
        complain("put_image: '%s' Unsupported image format %d\n", path, static_cast<int>(kind));
        return 4;
    }
    if (!sizesPositive("put_image", path, d.h)) return 4;
    // Both casts are sound because sx and sy were checked as non-negative. Passing this test
    // leaves at least one pixel for fit to work with.
    if (static_cast<uint32_t>(sx) >= d.h.width || static_cast<uint32_t>(sy) >= d.h.height) {
        complain("put_image: '%s' is smaller than its initial x and y values (%d, %d)\n", path, sx, sy);
        return 4;
    }
    auto fit = [](int64_t n, int64_t start, int64_t size, int64_t room) {
        // A negative n, or one past the image's edge, means up to that edge. With n -1, start 10,
        // size 100 and room 50, n becomes 90 and the result is 50. An n of 0 stays 0.
        if (n < 0 || start + n > size) n = size - start;
        return n < room ? n : room;
    };
    // ARTscreen_x is the last column, hence the + 1: on a 640-wide screen a target at 600 has room
    // for 40.
    const int64_t cw = fit(w, sx, d.h.width, ARTscreen_x - rx + 1);
    const int64_t ch = fit(h, sy, d.h.height, ARTscreen_y - ry + 1);
    const uint32_t head[6] = {word(sx), word(sy), static_cast<uint32_t>(cw), static_cast<uint32_t>(ch),
                              static_cast<uint32_t>(rx), static_cast<uint32_t>(ry)};
    PathRequest req;
    if (!req.build(who, head, 6, path)) return 1;
    takeStatus(who);
    // Only bit 0x80 of the caller's format is used; the rest comes from the kind found in the
    // file.
    const uint32_t transfer = (static_cast<uint32_t>(format) & 0x80u) | kind;
    send(who, 0x801C, &transfer, 1);
    if (send(who, 0x8024, req.words, req.count) != 0) return 4;
    if (nodeStatus(who) != 0) {
        complain("put_image: '%s' could not be drawn\n", path);
        return 4;
    }
    return 0;
}

// Returns 0 when written, 1 for a refused argument and 4 when the request or the write fails.
int32_t get_image(int32_t format, const char *path, int32_t x, int32_t y, int32_t w, int32_t h) {
    const char *who = "get_image";
    if (!path) {
        complain("get_image: missing file name\n");
        return 1;
    }
    const ARTWindowRecord &win = window();
    const int64_t rx = static_cast<int64_t>(x) - win.x0, ry = static_cast<int64_t>(y) - win.y0;
    if (rx < 0 || rx > ARTscreen_x) {
        complain("get_image: Initial x value (%d) must be between 0 and screen size\n", static_cast<int>(rx));
        return 1;
    }
    if (ry < 0 || ry > ARTscreen_y) {
        complain("get_image: Initial y value (%d) must be between 0 and screen size\n", static_cast<int>(ry));
        return 1;
    }
    // A negative size means up to the screen edge. A size that is too large is refused, not
    // clipped as in put_image: at column 600 of 640, -1 gives 40 but 41 fails.
    int64_t cw = w < 0 ? ARTscreen_x - rx + 1 : w, ch = h < 0 ? ARTscreen_y - ry + 1 : h;
    if (cw == 0 || rx + cw > static_cast<int64_t>(ARTscreen_x) + 1) {
        complain("get_image: x size must not exceed screen size\n");
        return 1;
    }
    if (ch == 0 || ry + ch > static_cast<int64_t>(ARTscreen_y) + 1) {
        complain("get_image: y size must not exceed screen size\n");
        return 1;
    }
    const uint32_t head[4] = {static_cast<uint32_t>(rx), static_cast<uint32_t>(ry), static_cast<uint32_t>(cw),
                              static_cast<uint32_t>(ch)};
    PathRequest req;
    if (!req.build(who, head, 4, path)) return 1;
    const uint32_t transfer = word(format);
    send(who, 0x801C, &transfer, 1);
    if (send(who, 0x0028, req.words, req.count) != 0) return 4;
    // The outcome arrives as this request's own reply, so the node status is neither emptied
    // before nor read after.
    Reply r = receive(who, 0x0028);
    // Evaluated before release() because it reads r.words. A missing or empty reply counts as
    // failure.
    const bool ok = r.present && r.count >= 1 && r.words[0] == 0;
    release();
    if (!ok) {
        complain("get_image: '%s' could not be written\n", path);
        return 4;
    }
    return 0;
}

}  // namespace impl
}  // namespace art
