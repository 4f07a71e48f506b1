// Nodes started through the host table over a small screen, with the pixel
// node's requests from the pipe node collected where a test asks for them.
#pragma once
#include "render_fixture.h"
#include "renderer/art_info.h"
#include "renderer/pipe.h"

namespace rtest {

inline const struct ART_functions &table() { return ART_functions.table; }

class PipeTest : public RenderTest {
protected:
    bool startNodes() override { return false; }
    void SetUp() override {
        RenderTest::SetUp();
        art::host() = art::HostState{};
        art::windowChanged();
        art::clearMessages();
        setenv("PPM_SCREEN_SIZE", (std::to_string(W) + " " + std::to_string(H)).c_str(), 1);
        ASSERT_EQ(table().ARTinit(nullptr), 0);
        unsetenv("PPM_SCREEN_SIZE");
        // Screen coordinates: x right, y down, one unit per pixel.
        table().ortho2(0, static_cast<float>(W - 1), static_cast<float>(H - 1), 0);
    }
    void TearDown() override {
        table().exit();
        art::host() = art::HostState{};
        art::windowChanged();
        collected().clear();
        RenderTest::TearDown();
    }
    // Pixel requests of `opcode` from now on are kept instead of executed.
    struct Seen {
        uint16_t opcode;
        std::vector<uint32_t> words;
    };
    static std::vector<Seen> &collected() {
        static std::vector<Seen> c;
        return c;
    }
    static void keep(rtr::Request &r) { collected().push_back(Seen{r.opcode, {r.payload, r.payload + r.count}}); }
    void collect(uint16_t opcode) { rtr::installHandler(rtr::kPixelNode, opcode, keep, 0); }
    static float f(uint32_t w) { return std::bit_cast<float>(w); }
};

}  // namespace rtest
