// A transport for tests of host-side entries: it keeps every request and
// answers receive from a script instead of running the nodes.
#include <cstring>
#include <deque>

#include "renderer/transport.h"

namespace rtr::capture {
namespace {
// One planned answer: when a request with opcode "on" is sent, "reply" and the words become the
// reply. Bit 15 of both opcodes is masked off at use.
struct Scripted {
    uint16_t on, reply;
    std::vector<uint32_t> words;
};
// Requests and replies share this buffer, so a scripted reply overwrites the request that caused
// it.
uint32_t g_area[kCommandWords];
uint16_t g_opcode = 0, g_length = 0;
bool g_pending = false, g_replyPresent = false;
std::vector<Sent> g_sent;
std::deque<Scripted> g_script;
std::vector<uint32_t> g_reply;
uint16_t g_replyOpcode = 0;
const TransportOps *g_previous = nullptr;
bool g_installed = false;

// Records opcode and length and hands out the shared buffer, which the caller fills before cSend.
// An oversized request also cancels an earlier pending one.
uint32_t *cAlloc(Path, uint32_t opcode, uint32_t length) {
    if (length > kCommandBytes) {
        g_pending = false;
        return nullptr;
    }
    g_opcode = static_cast<uint16_t>(opcode & 0x7FFF);
    g_length = static_cast<uint16_t>(length);
    g_pending = true;
    return g_area;
}

int32_t cSend(Path) {
    if (!g_pending) return -1;
    g_pending = false;
    g_replyPresent = false;
    // The request is copied before a reply can overwrite it. Only whole words are kept: a length
    // of 10 gives 2 words.
    g_sent.push_back(Sent{g_opcode, std::vector<uint32_t>(g_area, g_area + g_length / 4)});
    // Only the front entry is tried. If it does not match, it stays in place and the send succeeds
    // without a reply, so scripts must follow the order of the requests.
    if (!g_script.empty() && (g_script.front().on & 0x7FFF) == g_opcode) {
        Scripted s = std::move(g_script.front());
        g_script.pop_front();
        g_reply = std::move(s.words);
        if (g_reply.size() > kCommandWords) g_reply.resize(kCommandWords);
        g_replyOpcode = static_cast<uint16_t>(s.reply & 0x7FFF);
        std::memcpy(g_area, g_reply.data(), g_reply.size() * 4);
        g_replyPresent = true;
    }
    return 0;
}

// Does not consume the reply; repeated calls return the same one until the next send or clear.
int32_t cReceive(Path, uint16_t *opcode, uint16_t *length, uint32_t **payload, int32_t) {
    if (opcode) *opcode = g_replyPresent ? g_replyOpcode : kNoReply;
    if (length) *length = g_replyPresent ? static_cast<uint16_t>(g_reply.size() * 4) : 0;
    if (payload) *payload = g_replyPresent ? g_area : nullptr;
    return g_replyPresent ? 0 : -1;
}

void cRelease(Path) {}

int32_t cReply(uint16_t, uint32_t, const uint32_t *) { return -1; }

const TransportOps kCapture = {cAlloc, cSend, cReceive, cRelease, cReply};
}  // namespace

void install() {
    // The guard keeps a second install from saving the capture transport as its own predecessor.
    if (!g_installed) g_previous = installTransport(&kCapture);
    g_installed = true;
    clear();
}

void uninstall() {
    if (g_installed) installTransport(g_previous);
    g_installed = false;
    clear();
}

void script(uint16_t on, uint16_t replyOpcode, std::vector<uint32_t> words) {
    g_script.push_back(Scripted{on, replyOpcode, std::move(words)});
}

const std::vector<Sent> &sent() { return g_sent; }

void clear() {
    g_sent.clear();
    g_script.clear();
    g_reply.clear();
    g_pending = g_replyPresent = false;
}

}  // namespace rtr::capture
