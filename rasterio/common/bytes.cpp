/*
 * Serves a read from the memory block or cached prefix first, then from the refill window if there
 * is one, then from the file. The integer getters read at pos_ through readExact and advance it
 * even on failure, so a truncated file yields zeros and a set flag while the cursor keeps its
 * layout.
 */
#include "common/bytes.h"

#include <algorithm>

namespace rio {

ByteSource::ByteSource(FILE *f, size_t prefix) : file_(f) {
    prefix_.resize(prefix);
    size_t got = 0;
    if (f && std::fseek(f, 0, SEEK_SET) == 0) got = std::fread(prefix_.data(), 1, prefix, f);
    prefix_.resize(got);
    // Fewer bytes than asked for means the prefix holds all that can be read, so readAt never goes
    // back to the file.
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
    if (done == n || !file_ || prefixWhole_) return done;
    uint64_t at = offset + done;
    if (at > static_cast<uint64_t>(INT64_MAX)) return done;
    if (window_) {
        while (done < n) {
            if (at < winBase_ || at - winBase_ >= winLen_) {
                // Filling the window would gain nothing for a request at least as large as the
                // window itself.
                if (n - done >= windowSize_) break;  // large reads go straight to the file
                if (!refill(at)) return done;
            }
            const size_t k = std::min(n - done, static_cast<size_t>(winBase_ + winLen_ - at));
            std::memcpy(out + done, window_.get() + (at - winBase_), k);
            done += k;
            at += k;
        }
        if (done == n) return done;
    }
    // Always positioned: the caller may share the FILE with other readers.
    if (fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0) return done;
    return done + std::fread(out + done, 1, n - done, file_);
}

bool ByteSource::buffer(size_t bytes) {
    if (!file_ || bytes == 0) return true;
    window_ = qh::hostAlloc(bytes);
    windowSize_ = window_ ? bytes : 0;
    winLen_ = 0;
    return window_ != nullptr;
}

bool ByteSource::refill(uint64_t at) {
    // Emptied before the seek, so a failure cannot leave old bytes to be served for a new
    // position.
    winLen_ = 0;
    if (fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0) return false;
    winBase_ = at;
    winLen_ = std::fread(window_.get(), 1, windowSize_, file_);
    return winLen_ > 0;
}

uint8_t ByteSource::get8() {
    uint8_t b = 0;
    if (!readExact(pos_, &b, 1)) b = 0;
    pos_ += 1;
    return b;
}

uint16_t ByteSource::get16le() {
    uint8_t b[2] = {0, 0};
    if (!readExact(pos_, b, 2)) b[0] = b[1] = 0;
    pos_ += 2;
    return le16(b);
}

uint16_t ByteSource::get16be() {
    uint8_t b[2] = {0, 0};
    // A read that got one of the two bytes is dropped whole, not returned as half a value.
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
