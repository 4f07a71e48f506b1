// The pixel node's request opcodes by name, the record from which each
// handler group installs itself, and the node error statuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "renderer/transport.h"

namespace rtr {

// Node error status (the word 0x2DC replies with): a failed allocation.
constexpr int32_t kStatusNoMemory = 11;

// Opcodes the pixel node handles (bit 15, "forward through the pipe", is
// added by senders on the host side).
namespace op {
enum : uint16_t {
    kSystem = 0x000,
    kReset = 0x008,
    kScreen = 0x010,
    kDoubleBuffer = 0x014,
    kSwap = 0x018,
    kTransferFormat = 0x01C,
    kWriteMode = 0x020,
    kDrawImage = 0x024,
    kWriteImage = 0x028,
    kScaleBias = 0x02C,
    kCopyBuffer = 0x038,
    kPutScanLine = 0x03C,
    kGetScanLine = 0x040,
    kColour = 0x044,
    kAlpha = 0x048,
    kClearColour = 0x04C,
    kClearAlpha = 0x050,
    kClearZ = 0x054,
    kClearAll = 0x058,
    kGradedFill = 0x05C,
    kViewport = 0x060,
    kDepthRange = 0x06C,
    kRenderFlags = 0x07C,
    kSmoothFlags = 0x080,
    kAccumulate = 0x084,
    kLoadTexture = 0x094,
    kDefineMapping = 0x098,
    kSelectMapping = 0x0A0,
    kTextureBlend = 0x0A8,
    kFacetColour = 0x0AC,
    kShadingType = 0x0B0,
    kColourTable = 0x0BC,
    kTiming = 0x0C0,
    kPoint = 0x0C8,
    kLine = 0x0E4,
    kDefineCursor = 0x100,
    kMoveCursor = 0x104,
    kShowCursor = 0x108,
    kSpanFirst = 0x118,  // spans are kSpanFirst + 4k, k = 0 .. kSpanCount - 1
    kSpanGouraud = 0x134,
    kSpanTextured = 0x144,
    kSpanPerPixel = 0x150,
    kSpanPerPixelTextured = 0x154,
    kSpanLevel = 0x158,
    kTextureTransparency = 0x22C,
    kDirectionalLight = 0x244,
    kPointLight = 0x248,
    kSpotLight = 0x24C,
    kConeLight = 0x250,
    kSwitchLights = 0x254,
    kAmbient = 0x258,
    kMaterial = 0x25C,
    kShadowView = 0x2BC,
    kSelectFace = 0x2C4,
    kUnusedFace = 0x2C8,
    kBumpTangents = 0x2CC,
    kShadingFlags = 0x2D0,
    kSelectContext = 0x2D4,
    kFog = 0x2D8,
    kStatus = 0x2DC,
};
constexpr uint32_t kSpanCount = 17;
constexpr uint16_t span(uint32_t k) { return static_cast<uint16_t>(kSpanFirst + 4 * k); }
}  // namespace op

// Every opcode's table slot is opcode / 4; the node tables hold kTableEntries
// slots, so the highest opcode a table can take is this.
constexpr uint16_t kHighestOpcode = static_cast<uint16_t>((kTableEntries - 1) * 4);

// One handler of a group: its opcode, the routine, the fewest payload words
// it reads, and the name reports use.
struct OpcodeEntry {
    uint16_t opcode;
    Handler fn;
    uint16_t minWords;
    const char *name;
};

constexpr bool opcodeFits(uint16_t opcode) {
    return opcode % 4 == 0 && opcode > 0 && opcode <= kHighestOpcode;
}
// Compile-time check of a group's list: every opcode a table slot, none twice.
constexpr bool validList(std::span<const OpcodeEntry> list) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (!opcodeFits(list[i].opcode) || !list[i].fn || !list[i].name || !list[i].name[0]) return false;
        for (size_t j = i + 1; j < list.size(); ++j)
            if (list[i].opcode == list[j].opcode) return false;
    }
    return true;
}

// Installs every entry of a group into the node's full table.
void installList(NodeId node, std::span<const OpcodeEntry> list);
// Name of the handler installed for opcode (bits 0-14), or null.
const char *opcodeName(NodeId node, uint16_t opcode);

}  // namespace rtr
