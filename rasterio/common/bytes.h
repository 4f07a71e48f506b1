// Byte sources and sinks shared by every reader and writer. A source serves
// reads at any offset from a memory block or a file (with a cached prefix, so
// that many header tests cost one read, and optionally a refill buffer, so
// that a sequential cursor costs one file read per buffer); short reads are
// recorded, never undefined. Integers are assembled byte by byte in the
// stated order.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "quillhost/hostmem.h"

namespace rio {

inline uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}
inline double leF64(const uint8_t *p) {
    uint64_t v = static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32;
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}
inline void putLe16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putBe16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void putLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putBe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void putLeF64(uint8_t *p, double d) {
    uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    putLe32(p, static_cast<uint32_t>(v));
    putLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Random-access bytes from memory or from an open file.
class ByteSource {
public:
    // Over memory the caller keeps alive.
    ByteSource(const uint8_t *data, size_t size) : mem_(data), memSize_(size) {}
    // Over a file the caller keeps open; the first `prefix` bytes are cached.
    explicit ByteSource(FILE *f, size_t prefix = 64 * 1024);
    // A copy would read through the original's prefix buffer.
    ByteSource(const ByteSource &) = delete;
    ByteSource &operator=(const ByteSource &) = delete;

    // Copies up to n bytes from `offset`; returns how many were available.
    size_t readAt(uint64_t offset, void *dst, size_t n);
    // Reads exactly n bytes or returns false (and records a short read).
    bool readExact(uint64_t offset, void *dst, size_t n) {
        if (readAt(offset, dst, n) == n) return true;
        shortRead_ = true;
        return false;
    }
    bool shortRead() const { return shortRead_; }

    // A refill buffer of `bytes` for sequential reading of a file beyond the
    // prefix (host memory); false when there is no room for it.
    bool buffer(size_t bytes = 64 * 1024);

    // A cursor over the source with bounded sequential getters; past the end
    // they yield 0 and set the short-read flag.
    uint64_t tell() const { return pos_; }
    bool seek(uint64_t pos) {
        pos_ = pos;
        return pos <= static_cast<uint64_t>(INT64_MAX);
    }
    // The next byte, or -1 at the end.
    int next() {
        if (pos_ >= winBase_ && pos_ - winBase_ < winLen_) return window_.get()[pos_++ - winBase_];
        uint8_t b;
        if (readAt(pos_, &b, 1) != 1) return -1;
        ++pos_;
        return b;
    }
    // Skips n bytes that must exist; false when the data end first.
    bool skip(size_t n) {
        if (n == 0) return true;
        uint8_t b;
        if (readAt(pos_ + n - 1, &b, 1) != 1) return false;
        pos_ += n;
        return true;
    }
    bool atEnd() {
        uint8_t b;
        return readAt(pos_, &b, 1) == 0;
    }
    uint8_t get8();
    uint16_t get16le();
    uint16_t get16be();
    uint32_t get32le();
    uint32_t get32be();
    bool getBytes(void *dst, size_t n) {
        if (pos_ >= winBase_ && n <= winLen_ && pos_ - winBase_ <= winLen_ - n) {
            std::memcpy(dst, window_.get() + (pos_ - winBase_), n);
            pos_ += n;
            return true;
        }
        bool ok = readExact(pos_, dst, n);
        pos_ += n;
        return ok;
    }

private:
    const uint8_t *mem_ = nullptr;
    size_t memSize_ = 0;
    FILE *file_ = nullptr;
    std::vector<uint8_t> prefix_;  // a fixed size, never one a file names
    // The refill buffer: bytes winBase_ .. winBase_ + winLen_ of the file.
    bool refill(uint64_t at);
    qh::HostPtr<uint8_t> window_;
    size_t windowSize_ = 0, winLen_ = 0;
    uint64_t winBase_ = 0;
    bool prefixWhole_ = false;  // the file ended within the prefix
    uint64_t pos_ = 0;
    bool shortRead_ = false;
};

// Buffered writes to a file; a failed or short write is remembered and
// reported by ok()/finish().
class ByteSink {
public:
    explicit ByteSink(FILE *f) : f_(f) {}
    void put(const void *data, size_t n) {
        if (failed_) return;
        if (std::fwrite(data, 1, n, f_) != n) failed_ = true;
    }
    void put8(uint8_t v) { put(&v, 1); }
    void put16le(uint16_t v) { uint8_t b[2]; putLe16(b, v); put(b, 2); }
    void put16be(uint16_t v) { uint8_t b[2]; putBe16(b, v); put(b, 2); }
    void put32le(uint32_t v) { uint8_t b[4]; putLe32(b, v); put(b, 4); }
    void put32be(uint32_t v) { uint8_t b[4]; putBe32(b, v); put(b, 4); }
    bool ok() const { return !failed_; }
    // Flushes; false when any write failed.
    bool finish() {
        if (!failed_ && std::fflush(f_) != 0) failed_ = true;
        return !failed_;
    }

private:
    FILE *f_;
    bool failed_ = false;
};

}  // namespace rio
