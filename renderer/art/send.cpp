// Sending, replies, vertex payloads and the vertex accumulator.
#include <cstring>

#include "internal.h"

namespace art {

// The count is in words, while the transport's alloc takes bytes, hence the times 4. A missing
// transport, an oversized request or a failed alloc gives -1 with nothing sent; otherwise the
// transport's own result is returned.
int32_t send(const char *who, uint16_t opcode, const uint32_t *words, uint32_t count) {
    const rtr::TransportOps *ops = rtr::transport();
    if (!ops) return -1;
    if (count > rtr::kCommandWords) {
        complain("%s: request of %u words does not fit the command area (%u words)\n", who,
                 static_cast<unsigned>(count), static_cast<unsigned>(rtr::kCommandWords));
        return -1;
    }
    uint32_t *p = ops->alloc(rtr::hostToNodePath(), opcode, count * 4);
    if (!p) return -1;
    // A request without payload may pass null words, as readMatrix does, so the copy is skipped
    // for a zero count.
    if (count) std::memmove(p, words, count * 4);
    return ops->send(rtr::hostToNodePath());
}

// The returned words point at the transport's payload and are not a copy, so read them before
// calling release(). With no transport or no reply, the default Reply comes back.
Reply receive(const char *who, uint16_t expected) {
    Reply r;
    const rtr::TransportOps *ops = rtr::transport();
    if (!ops) return r;
    uint16_t op = rtr::kNoReply, len = 0;
    uint32_t *payload = nullptr;
    if (ops->receive(rtr::nodeToHostPath(), &op, &len, &payload, 1) != 0 || op == rtr::kNoReply) return r;
    // Bit 15 is ignored on both sides, so 0x8040 matches 0x0040. A mismatch is only reported; the
    // reply is still handed to the caller.
    if ((op & 0x7FFF) != (expected & 0x7FFF))
        complain("%s: unexpected opcode 0x%4x from node. 0x%4x was expected\n", who, op, expected);
    r.present = true;
    r.opcode = op;
    // The length is in bytes and a trailing partial word is dropped: 10 bytes give 2 words.
    r.count = payload ? len / 4u : 0u;
    r.words = payload;
    return r;
}

void release() {
    if (const rtr::TransportOps *ops = rtr::transport()) ops->release(rtr::nodeToHostPath());
}

// The size is the number of words per vertex and must be at least 1, because it is a divisor
// below. A result of 1 means rejected arguments; 0 means they passed the checks, since the result
// of send is not looked at.
int32_t sendVertices(const char *who, uint16_t opcode, int32_t n, int32_t size, const float *v) {
    const int32_t most = static_cast<int32_t>((rtr::kCommandWords - 1) / static_cast<uint32_t>(size));
    if (n < 0 || n > most) {
        complain("%s: %d vertices of %d words do not fit one request (0..%d)\n", who, n, size, most);
        return 1;
    }
    if (n > 0 && !v) {
        complain("%s: null vertex array\n", who);
        return 1;
    }
    uint32_t words[rtr::kCommandWords];
    // The header word holds the vertex count and the stride in bytes, so 8-word vertices give 32.
    // It is the one word subtracted in the limit above.
    words[0] = halves(n, size * 4);
    const size_t count = static_cast<size_t>(n) * static_cast<size_t>(size);
    if (count) std::memcpy(words + 1, v, count * 4);
    send(who, opcode, words, static_cast<uint32_t>(count + 1));
    return 0;
}

int32_t accumulate(const char *who, const float *v, int32_t size) {
    HostState &h = host();
    // Checked before the copy, so a refused vertex leaves the data, index and counts as they were.
    if (h.accIndex + size > kAccumulatorWords) {
        complain("%s: the vertex accumulator is full (%d words)\n", who, kAccumulatorWords);
        return 1;
    }
    std::memcpy(h.accumulator + h.accIndex, v, static_cast<size_t>(size) * 4);
    h.accIndex += size;
    // Each vertex size has its own counter: 3 words use slot 0, 5 slot 1, 6 slot 2, and other
    // sizes slot 3.
    int32_t slot = size == 3 ? 0 : size == 5 ? 1 : size == 6 ? 2 : 3;
    ++h.accCount[slot];
    return 0;
}

// The reply is transposed while it is copied: word 1 lands in m[4] and word 4 in m[1]. A reply
// shorter than 16 words leaves the remaining elements of m untouched.
int32_t readMatrix(const char *who, uint16_t request, uint16_t replyOpcode, float *m) {
    if (!m) {
        complain("%s: null matrix\n", who);
        return 1;
    }
    if (send(who, request, nullptr, 0) != 0) return -1;
    Reply r = receive(who, replyOpcode);
    if (!r.present) {
        release();
        return -1;
    }
    // Word k is host element (k mod 4, k div 4); only the words carried count.
    for (uint32_t k = 0; k < r.count && k < 16; ++k) m[(k % 4) * 4 + k / 4] = asFloat(r.words[k]);
    // Only now may the payload go back, because the loop above reads it in place.
    release();
    return 0;
}

}  // namespace art
