// The pixel node's opcode lists as a whole: every entry a table slot, no
// opcode claimed twice, every handler installed under its name, and the
// name given when a request is too short for its handler.
#include <set>
#include <string>

#include "render_fixture.h"
#include "renderer/opcodes.h"

using namespace rtest;

namespace {

class Opcodes : public RenderTest {};

TEST_F(Opcodes, EveryListedHandlerIsInstalledUnderItsName) {
    std::set<uint16_t> seen;
    std::set<std::string> names;
    size_t entries = 0;
    for (std::span<const rtr::OpcodeEntry> list : pxn::opcodeLists()) {
        EXPECT_TRUE(rtr::validList(list));
        for (const rtr::OpcodeEntry &e : list) {
            ++entries;
            SCOPED_TRACE(e.name);
            EXPECT_TRUE(rtr::opcodeFits(e.opcode));
            EXPECT_LT(static_cast<uint32_t>(e.opcode) / 4, rtr::kTableEntries);
            EXPECT_TRUE(seen.insert(e.opcode).second) << "claimed twice: " << e.opcode;
            EXPECT_TRUE(names.insert(e.name).second) << "name used twice";
            EXPECT_STREQ(rtr::opcodeName(rtr::kPixelNode, e.opcode), e.name);
        }
    }
    EXPECT_EQ(seen.size(), entries);
    // Slots no list claims stay unnamed and report without a name.
    for (uint32_t i = 1; i < rtr::kTableEntries; ++i) {
        auto opcode = static_cast<uint16_t>(i * 4);
        if (!seen.count(opcode)) {
            EXPECT_EQ(rtr::opcodeName(rtr::kPixelNode, opcode), nullptr) << opcode;
        }
    }
}

TEST_F(Opcodes, ShortRequestsAreReportedWithTheHandlersName) {
    for (std::span<const rtr::OpcodeEntry> list : pxn::opcodeLists())
        for (const rtr::OpcodeEntry &e : list) {
            if (e.minWords == 0) continue;
            SCOPED_TRACE(e.name);
            rtr::diagClear();
            pixelSend(e.opcode, std::vector<uint32_t>(e.minWords - 1u, 0));
            std::string want = "Unprocessed opcode " + std::to_string(e.opcode) + " (size " +
                               std::to_string(e.minWords - 1u) + ")";
            EXPECT_TRUE(rtr::diagContains(want.c_str()));
            EXPECT_TRUE(rtr::diagContains((std::string(" is ") + e.name + ",").c_str()));
        }
    // An opcode without a handler is reported by number only.
    rtr::diagClear();
    pixelSend(0x0030, {1, 2});
    EXPECT_TRUE(rtr::diagContains("Unprocessed opcode 48 (size 2)"));
    EXPECT_FALSE(rtr::diagContains(" is "));
}

}  // namespace
