/*
 * Serves reads from memory first and from the file beyond the cached prefix, with the cursor
 * getters built on the same path so that one flag collects their short reads.
 */
#include "common/bytes.h"

#include <algorithm>

namespace rio {

ByteSource::ByteSource(FILE *f, size_t prefix) : file_(f) {
    prefix_.resize(prefix);
    size_t got = 0;
    if (f && std::fseek(f, 0, SEEK_SET) == 0) got = std::fread(prefix_.data(), 1, prefix, f);
    prefix_.resize(got);
    // Fewer bytes than asked is taken as the end of the file, so readAt does not go back to it.
    prefixWhole_ = got < prefix;
    mem_ = prefix_.data();
    memSize_ = got;
}

size_t ByteSource::readAt(uint64_t offset, void *dst, size_t n) {
    uint8_t *out = static_cast<uint8_t *>(dst);
    size_t done = 0;
    if (offset < memSize_) {
        done = std::min(n, static_cast<size_t>(memSize_ - offset));
        std::memcpy(out, mem_ + offset, done);
    }
    // With a 65536-byte prefix, 10 bytes at offset 65530 take 6 from the cache and 4 from the
    // file.
    if (done == n || !file_ || prefixWhole_) return done;
    uint64_t at = offset + done;
    if (at > static_cast<uint64_t>(INT64_MAX)) return done;
    if (fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0) return done;
    return done + std::fread(out + done, 1, n - done, file_);
}

uint8_t ByteSource::get8() {
    uint8_t b = 0;
    if (!readExact(pos_, &b, 1)) b = 0;
    pos_ += 1;
    return b;
}

uint16_t ByteSource::get16le() {
    uint8_t b[2] = {0, 0};
    // A partial read may have filled b[0], so both bytes are cleared; the cursor moves on
    // regardless.
    if (!readExact(pos_, b, 2)) b[0] = b[1] = 0;
    pos_ += 2;
    return le16(b);
}

uint16_t ByteSource::get16be() {
    uint8_t b[2] = {0, 0};
    if (!readExact(pos_, b, 2)) b[0] = b[1] = 0;
    pos_ += 2;
    return be16(b);
}

uint32_t ByteSource::get32le() {
    uint8_t b[4] = {0, 0, 0, 0};
    if (!readExact(pos_, b, 4)) std::memset(b, 0, 4);
    pos_ += 4;
    return le32(b);
}

uint32_t ByteSource::get32be() {
    uint8_t b[4] = {0, 0, 0, 0};
    if (!readExact(pos_, b, 4)) std::memset(b, 0, 4);
    pos_ += 4;
    return be32(b);
}

}  // namespace rio
