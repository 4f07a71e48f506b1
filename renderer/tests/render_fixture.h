// Fixture for renderer tests: nodes started in-process over a small virtual
// screen mirrored into host view 0, with node reports captured.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "qhtest.h"
#include "quillhost/view.h"
#include "renderer/pixel.h"
#include "renderer/transport.h"

namespace rtest {

// Request words are 32 bits wide, so a float travels as its bit pattern and is not converted:
// fw(1.f) is 0x3F800000.
inline uint32_t fw(float f) { return std::bit_cast<uint32_t>(f); }
// Going through uint16_t first stops a negative lo from sign-extending over hi. halves(32, 24)
// gives 0x00180020.
inline uint32_t halves(int32_t lo, int32_t hi) {
    return static_cast<uint16_t>(lo) | static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16;
}
// Red sits in the low byte: rgb(1, 2, 3) is 0x00030201. Components are not masked, so a value
// above 255 would spill into the next one.
inline uint32_t rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0) {
    return r | g << 8 | b << 16 | a << 24;
}

// A scratch folder for files a test writes; removed with its contents.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp replaces the six X characters in place, which is why the template is a writable
        // array.
        char t[] = "/tmp/rtestXXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string &name) const { return path + "/" + name; }
    std::string write(const std::string &name, const std::string &text) const {
        std::string p = file(name);
        FILE *f = std::fopen(p.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return p;
    }
};

// A file that cannot be opened reads as empty, so a comparison with expected bytes fails instead
// of crashing.
inline std::vector<uint8_t> readFile(const std::string &path) {
    std::vector<uint8_t> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    // An int, so that a 0xFF byte stays distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return out;
}

class RenderTest : public qhtest::HostTest {
protected:
    static constexpr int32_t W = 32, H = 24;
    TempDir tmp;

    // The environment is settled before NODEinit because start-up reads it; PPMCONFIG names a file
    // that does not exist, which gives the default configuration. Settings are reset since they
    // outlive a single test.
    void SetUp() override {
        qhtest::HostTest::SetUp();
        setenv("PPMCONFIG", tmp.file("missing.ppm").c_str(), 1);
        unsetenv("PPM_FEEDBACK");
        rtr::diagCapture(true);
        rtr::diagClear();
        qhView_create(0, W, H);
        rtr::settings() = rtr::NodeSettings{};
        if (startNodes()) {
            // A fatal failure here makes gtest skip the test body, but TearDown still runs.
            ASSERT_EQ(rtr::NODEinit(0), 0);
            screen(W, H);
            viewport(0, W - 1, 0, H - 1);
        }
    }
    // The capture transport goes first: NODEexit sends a closing system request, which would
    // otherwise be recorded and never reach the nodes. Some tests have already called NODEexit, so
    // it has to tolerate a second call.
    void TearDown() override {
        rtr::capture::uninstall();
        rtr::NODEexit();
        pxn::setHostFrameBuffer(nullptr, 0);
        qhView_destroy(0);
        rtr::diagCapture(false);
        unsetenv("PPM_FEEDBACK");
        qhtest::HostTest::TearDown();
    }
    // A subclass that returns false gets no nodes, screen or viewport from SetUp and must start
    // them itself.
    virtual bool startNodes() { return true; }

    int32_t send(uint16_t opcode, std::vector<uint32_t> words = {}) {
        return rtr::sendRequest(opcode, words.data(), static_cast<uint32_t>(words.size()));
    }
    // A request straight to the pixel node, as the pipe node passes it on
    // (points and lines in screen space).
    void pixelSend(uint16_t opcode, std::vector<uint32_t> words = {}) {
        rtr::Request r{static_cast<uint16_t>(words.size()), static_cast<uint16_t>(opcode & 0x7FFF), words.data()};
        rtr::forwardToPixel(r);
    }
    void screen(int32_t w, int32_t h, int32_t pw = 1280, int32_t ph = 1024) {
        send(0x8010, {halves(w, h), halves(pw, ph)});
    }
    void viewport(int32_t x0, int32_t x1, int32_t y0, int32_t y1) { send(0x8060, {halves(x0, x1), halves(y0, y1)}); }
    // The current colour word, through the pipe node's float channels (each
    // byte as (b + 0.5) / 255, which the node turns back into b).
    void colour(uint32_t word) {
        auto ch = [&](int s) { return fw((static_cast<float>((word >> s) & 255u) + 0.5f) / 255.f); };
        send(0x8044, {ch(0), ch(8), ch(16)});
        send(0x8048, {word >> 24});
    }
    void clear(uint32_t word) {
        colour(word);
        send(0x004C);
    }
    void depthRange(float n, float f) { send(0x806C, {fw(n), fw(f)}); }
    void renderFlags(uint32_t f) { send(0x807C, {f}); }
    void material(float t) {
        std::vector<uint32_t> m(12, 0);
        m[9] = fw(1.f);
        m[10] = fw(t);
        send(0x825C, m);
    }

    // Needs a live colour buffer, so a screen request must have succeeded first. Rows are
    // colourStride pixels apart, which need not equal the width; depth rows in zAt are packed at
    // the width.
    uint32_t px(int32_t x, int32_t y) const {
        const pxn::BufferSet &s = pxn::live();
        return s.colour[static_cast<size_t>(y) * s.colourStride + static_cast<size_t>(x)];
    }
    float zAt(int32_t x, int32_t y) const {
        const pxn::BufferSet &s = pxn::live();
        return s.z[static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x)];
    }
    // Picture of the colour buffer: '#' where the pixel equals `on`, '.' otherwise.
    std::string mask(uint32_t on, int32_t x0, int32_t x1, int32_t y0, int32_t y1) const {
        // Bounds are inclusive and each row ends in a newline. The comparison covers all 32 bits,
        // including the top byte.
        std::string s;
        for (int32_t y = y0; y <= y1; ++y) {
            for (int32_t x = x0; x <= x1; ++x) s += px(x, y) == on ? '#' : '.';
            s += '\n';
        }
        return s;
    }
    // The host view shows exactly the colour buffer (RGB bytes).
    void expectViewMatches(int32_t dx = 0, int32_t dy = 0) const {
        const pxn::BufferSet &s = pxn::live();
        // Counts differing pixels, so that a wholly wrong picture reports the first five instead
        // of hundreds.
        int bad = 0;
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = 0; x < s.width; ++x)
                if (qhView_pixel(0, x + dx, y + dy) != static_cast<int64_t>(px(x, y) & 0xFFFFFF) && bad++ < 5)
                    ADD_FAILURE() << "view differs at " << x << "," << y;
    }
    // Reply of the last request, or empty with ok false.
    bool reply(uint16_t &opcode, std::vector<uint32_t> &words) {
        uint16_t len = 0;
        uint32_t *p = nullptr;
        int32_t rc = rtr::transport()->receive(rtr::nodeToHostPath(), &opcode, &len, &p, 1);
        // The length is in bytes, so 64 gives 16 words. A null pointer leaves words empty, which
        // also clears what an earlier reply put there.
        words.assign(p, p + (p ? len / 4 : 0));
        return rc == 0;
    }
};

}  // namespace rtest
