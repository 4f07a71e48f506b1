// RIFF AVI files with one video stream: a writer (header block of fixed
// layout rewritten at release, frames in 'movi', an 'idx1' index; frames
// past the first RIFF's limit go to extension RIFFs with their own indexes
// and a super index, as large-file readers expect) and a
// reader of the same shape, which also takes what other programs write
// ('rec ' lists, extra streams, junk chunks, missing index).
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "msvc.h"
#include "vfw/vfw.h"
#include "vfw/vfw_testing.h"

namespace {

// Reads four characters, so s must have at least that many. The result is compared with values
// from get32, which needs the same byte order.
constexpr uint32_t fcc(const char *s) { return VFW_FOURCC(s[0], s[1], s[2], s[3]); }

inline void put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
// Lowest byte first on every host, as RIFF wants it: 0x01020304 is stored as 04 03 02 01.
inline void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Layout of the written header block. Room for the extension of large
// files (a super index of one entry per RIFF, and the extended header) is
// kept as JUNK and filled only when the frames need more than one RIFF.
constexpr size_t kAvihAt = 24, kStrhAt = 100, kStrfAt = 164, kIndxAt = 212;
constexpr size_t kIndxEntries = 256;
// Chunk header, fixed index fields and 16 bytes per entry: 8 + 24 + 4096 = 4128 bytes, whether
// filled or left as JUNK.
constexpr size_t kIndxBytes = 8 + 24 + 16 * kIndxEntries;
constexpr size_t kOdmlAt = kIndxAt + kIndxBytes, kOdmlBytes = 12 + 8 + 248;
constexpr size_t kMoviListAt = kOdmlAt + kOdmlBytes;
// Works out to 4616 for the 'movi' code and 4620 for the first frame chunk.
constexpr size_t kMoviFccAt = kMoviListAt + 8, kDataAt = kMoviFccAt + 4;

// Limits each RIFF rather than the whole file. writeSample reads it for every frame, so a change
// also affects files that are already open.
uint64_t gMaxFileBytes = VFW_MAX_FILE_BYTES;

struct Sample {
    // The reader stores the position of the data here, but the writer's index stores that of the
    // chunk header, 8 bytes earlier. closeRiff adds those 8 bytes back.
    uint64_t offset;  // of the data, from the file start
    uint32_t size;
    // AVIIF_ flags when writing. The reader stores 0, as it takes samples from the chunks and does
    // not consult an index.
    uint32_t flags;
};

void writeBitmapHeader(uint8_t *p, const BITMAPINFOHEADER &b) {
    // The size field is written as 40 whatever b.biSize says, because exactly 40 bytes are stored.
    put32(p, 40);
    put32(p + 4, uint32_t(b.biWidth));
    put32(p + 8, uint32_t(b.biHeight));
    put16(p + 12, b.biPlanes);
    put16(p + 14, b.biBitCount);
    put32(p + 16, b.biCompression);
    put32(p + 20, b.biSizeImage);
    put32(p + 24, uint32_t(b.biXPelsPerMeter));
    put32(p + 28, uint32_t(b.biYPelsPerMeter));
    put32(p + 32, b.biClrUsed);
    put32(p + 36, b.biClrImportant);
}

BITMAPINFOHEADER readBitmapHeader(const uint8_t *p) {
    // The caller must supply 40 bytes. Reading field by field avoids relying on the alignment of p
    // or the byte order of the host.
    BITMAPINFOHEADER b{};
    b.biSize = get32(p);
    b.biWidth = int32_t(get32(p + 4));
    b.biHeight = int32_t(get32(p + 8));
    b.biPlanes = get16(p + 12);
    b.biBitCount = get16(p + 14);
    b.biCompression = get32(p + 16);
    b.biSizeImage = get32(p + 20);
    b.biXPelsPerMeter = int32_t(get32(p + 24));
    b.biYPelsPerMeter = int32_t(get32(p + 28));
    b.biClrUsed = get32(p + 32);
    b.biClrImportant = get32(p + 36);
    return b;
}

// Bytes of one stored frame of an uncompressed format (rows padded to 4).
bool dibBytes(const BITMAPINFOHEADER &b, size_t *out) {
    // A negative height means rows stored from the top and is allowed. INT32_MIN is not, since it
    // has no positive counterpart in 32 bits.
    if (b.biWidth <= 0 || b.biHeight == 0 || b.biHeight == INT32_MIN) return false;
    if (b.biBitCount != 24 && b.biBitCount != 32) return false;
    // Rounds the bits of a row up to whole 32-bit words. A width of 5 at 24 bits gives (120 + 31)
    // / 32 = 4 words, so 16 bytes instead of 15.
    uint64_t row = (uint64_t(b.biWidth) * b.biBitCount + 31) / 32 * 4;
    uint64_t n = row * uint64_t(b.biHeight < 0 ? -int64_t(b.biHeight) : b.biHeight);
    // The API passes byte counts as int32_t, so a larger frame could not be reported.
    if (n > INT32_MAX) return false;
    *out = size_t(n);
    return true;
}

}  // namespace

// Serves two roles. The file's own stream has no target, holds the stored format and is deleted
// with the file. A coding wrapper has a target, takes the caller's frames and is deleted by
// AVIStreamRelease.
struct VfwStream {
    VfwFile *file = nullptr;
    AVISTREAMINFOA info{};
    BITMAPINFOHEADER stored{};  // the format in the file
    bool haveFormat = false;
    // A coding wrapper writes into `target` (the file's stream).
    VfwStream *target = nullptr;
    // Zero means frames are stored as they come; AVIMakeCompressedStream turns the DIB handler
    // into zero as well.
    uint32_t handler = 0;
    std::unique_ptr<vfw::MsvcEncoder> encoder;
    BITMAPINFOHEADER input{};  // what the wrapper's caller writes
    // Kept between calls as the encoder's output buffer.
    std::vector<uint8_t> packet;
    // Reading.
    std::vector<Sample> samples;
    std::unique_ptr<vfw::MsvcDecoder> decoder;
    // The last sample the decoder has taken in, or -1 when it is fresh. Since samples are decoded
    // in order, this decides whether a read can go on or has to start over.
    int32_t decodedUpTo = -1;
    std::vector<uint8_t> frame;
};

struct VfwFile {
    FILE *f = nullptr;
    // Once failed is set, no more frames are accepted and the header is not written.
    bool writing = false, failed = false;
    // Where the next chunk goes. It is tracked here and not taken from the FILE, whose position
    // jumps about when sizes are patched.
    uint64_t pos = 0;
    // Writing: the frames of the RIFF being written (offsets of the chunk
    // headers), and the RIFFs closed before it.
    std::vector<Sample> index;
    // riffStart is 0 only for the first RIFF, and the code uses that to recognize it. moviFcc
    // points at the 'movi' code, with the list's size field 4 bytes before it.
    uint64_t riffStart = 0, moviFcc = kMoviFccAt;
    struct Riff {
        uint64_t indexAt;  // its standard index chunk
        uint32_t indexBytes, frames;
    };
    std::vector<Riff> riffs;
    uint32_t firstFrames = 0, totalFrames = 0, maxChunk = 0;
    uint64_t firstRiffEnd = 0, firstMoviEnd = 0;
    std::vector<uint8_t> idx1;  // the first RIFF's index, kept once it is closed
    VfwStream *stream = nullptr;
    bool streamOwnedByFile = false;
};

namespace {

bool writeAt(FILE *f, uint64_t at, const void *p, size_t n) {
    // Leaves VfwFile::pos alone; callers that append must advance it themselves.
    return fseeko(f, off_t(at), SEEK_SET) == 0 && std::fwrite(p, 1, n, f) == n;
}

uint32_t dataId(const VfwFile &file) {
    const VfwStream *s = file.stream;
    // Compressed frames are marked 'dc' and uncompressed ones 'db'. The chunk headers and all
    // indexes call this, so they agree as long as the stored format stays the same.
    return s && s->stored.biCompression != BI_RGB ? fcc("00dc") : fcc("00db");
}

// The 'idx1' index of the first RIFF: offsets from its 'movi' code.
std::vector<uint8_t> oldIndex(const VfwFile &file) {
    std::vector<uint8_t> idx(8 + 16 * file.index.size());
    put32(idx.data(), fcc("idx1"));
    put32(idx.data() + 4, uint32_t(16 * file.index.size()));
    for (size_t i = 0; i < file.index.size(); ++i) {
        uint8_t *e = idx.data() + 8 + 16 * i;
        put32(e, dataId(file));
        put32(e + 4, file.index[i].flags);
        // Offsets count from the 'movi' code, so the first frame, at 4620, gets 4. The constant
        // makes this right for the first RIFF only. With no frames the result is just the 8-byte
        // chunk header.
        put32(e + 8, uint32_t(file.index[i].offset - kMoviFccAt));
        put32(e + 12, file.index[i].size);
    }
    return idx;
}

size_t standardIndexBytes(size_t frames) { return 8 + 24 + 8 * frames; }

// Ends the RIFF being written: its standard index at the end of its 'movi'
// list, the 'idx1' index after the first one, and both sizes.
bool closeRiff(VfwFile &file) {
    // The order matters: the index is written while pos still marks the end of the frames, then
    // the list size is known, then 'idx1' follows outside the list, and last comes the size of the
    // RIFF.
    const size_t n = file.index.size();
    std::vector<uint8_t> ix(standardIndexBytes(n));
    put32(ix.data(), fcc("ix00"));
    put32(ix.data() + 4, uint32_t(ix.size() - 8));
    put16(ix.data() + 8, 2);  // two 32-bit words per entry
    ix[10] = 0;
    ix[11] = 1;  // an index of chunks
    put32(ix.data() + 12, uint32_t(n));
    put32(ix.data() + 16, dataId(file));
    // The entries are relative to the start of this RIFF, which is stored in 64 bits. That lets
    // 32-bit entries reach frames far into a large file.
    put32(ix.data() + 20, uint32_t(file.riffStart));
    put32(ix.data() + 24, uint32_t(file.riffStart >> 32));
    for (size_t i = 0; i < n; ++i) {
        const Sample &sm = file.index[i];
        // Points at the data behind the 8-byte chunk header. In an extension RIFF the first chunk
        // lies 24 bytes in, so its entry is 32.
        put32(ix.data() + 32 + 8 * i, uint32_t(sm.offset + 8 - file.riffStart));
        // The top bit marks a frame that is not a key frame: 1000 bytes become 0x800003E8.
        put32(ix.data() + 36 + 8 * i, sm.size | (sm.flags & AVIIF_KEYFRAME ? 0 : 0x80000000u));
    }
    if (!writeAt(file.f, file.pos, ix.data(), ix.size())) return false;
    // Recorded before pos moves on, because the super index needs the place where this index
    // starts.
    file.riffs.push_back({file.pos, uint32_t(ix.size()), uint32_t(n)});
    file.pos += ix.size();
    const uint64_t moviEnd = file.pos;
    uint8_t sz[4];
    // The size of a list counts its four-character code, so it is measured from there, and it
    // includes the index just written.
    put32(sz, uint32_t(moviEnd - file.moviFcc));
    if (!writeAt(file.f, file.moviFcc - 4, sz, 4)) return false;
    if (file.riffStart == 0) {
        file.idx1 = oldIndex(file);
        if (!writeAt(file.f, file.pos, file.idx1.data(), file.idx1.size())) return false;
        file.pos += file.idx1.size();
        file.firstFrames = uint32_t(n);
        file.firstMoviEnd = moviEnd;
        file.firstRiffEnd = file.pos;
    }
    // The size of a RIFF leaves out its own first 8 bytes.
    put32(sz, uint32_t(file.pos - file.riffStart - 8));
    return writeAt(file.f, file.riffStart + 4, sz, 4);
}

// Starts an extension RIFF with its own 'movi' list.
bool openRiff(VfwFile &file) {
    // Both size fields stay zero until closeRiff fills them in.
    uint8_t h[24] = {};
    put32(h, fcc("RIFF"));
    put32(h + 8, fcc("AVIX"));
    put32(h + 12, fcc("LIST"));
    put32(h + 20, fcc("movi"));
    if (!writeAt(file.f, file.pos, h, sizeof h)) return false;
    file.riffStart = file.pos;
    file.moviFcc = file.pos + 20;
    file.pos += sizeof h;
    // The index covers one RIFF at a time, so closeRiff has to run before this.
    file.index.clear();
    return true;
}

// Runs once, at release. Until then the start of the file lacks its 'RIFF' code, so a file whose
// writing failed is not recognized as an AVI by openRead.
int32_t finishWrite(VfwFile &file) {
    if (file.failed) return AVIERR_FILEWRITE;
    VfwStream *s = file.stream;
    // Earlier RIFFs exist only if the frames outgrew the first one. The last RIFF is still open
    // then and has to be closed like the others.
    const bool extended = !file.riffs.empty();
    uint64_t firstMoviEnd, firstRiffEnd;
    if (extended) {
        if (!closeRiff(file)) return AVIERR_FILEWRITE;
        firstMoviEnd = file.firstMoviEnd;
        firstRiffEnd = file.firstRiffEnd;
    } else {
        // With a single RIFF there is no standard index, only 'idx1' after the 'movi' list, so the
        // list ends where the frames end.
        file.firstFrames = uint32_t(file.index.size());
        firstMoviEnd = file.pos;
        std::vector<uint8_t> idx = oldIndex(file);
        if (!writeAt(file.f, file.pos, idx.data(), idx.size())) return AVIERR_FILEWRITE;
        file.pos += idx.size();
        firstRiffEnd = file.pos;
    }
    const uint32_t maxChunk = file.maxChunk;

    // Starts as zeros, so fields not set below are stored as 0.
    std::vector<uint8_t> hb(kDataAt, 0);
    uint8_t *h = hb.data();
    put32(h, fcc("RIFF"));
    put32(h + 4, uint32_t(firstRiffEnd - 8));
    put32(h + 8, fcc("AVI "));
    put32(h + 12, fcc("LIST"));
    // Runs from the 'hdrl' code at 20 up to the 'movi' list and so takes in the reserved space
    // too.
    put32(h + 16, uint32_t(kMoviListAt - 20));
    put32(h + 20, fcc("hdrl"));
    AVISTREAMINFOA info = s ? s->info : AVISTREAMINFOA{};
    // A zero rate or scale would lead to a division by zero below, so 1 stands in for it.
    const uint32_t scale = info.dwScale ? info.dwScale : 1, rate = info.dwRate ? info.dwRate : 1;
    const BITMAPINFOHEADER b = s ? s->stored : BITMAPINFOHEADER{};
    uint8_t *a = h + kAvihAt;
    put32(a, fcc("avih"));
    put32(a + 4, 56);
    // Microseconds per frame, rounded down: rate 25 with scale 1 gives 40000, and rate 30000 with
    // scale 1001 gives 33366.
    put32(a + 8, uint32_t(uint64_t(1000000) * scale / rate));
    // Highest data rate in bytes per second, from the largest frame: 10000 bytes at 25 frames give
    // 250000. It is worked out in 64 bits and capped to fit the field.
    put32(a + 12, uint32_t(std::min<uint64_t>(uint64_t(maxChunk) * rate / scale, UINT32_MAX)));
    put32(a + 20, 0x10);  // has an index
    // Counts the first RIFF only. The total goes into 'strh' and, for an extended file, into
    // 'dmlh'.
    put32(a + 24, file.firstFrames);
    put32(a + 32, 1);
    put32(a + 36, std::max(info.dwSuggestedBufferSize, maxChunk));
    put32(a + 40, uint32_t(b.biWidth));
    put32(a + 44, uint32_t(b.biHeight < 0 ? -b.biHeight : b.biHeight));
    put32(h + 88, fcc("LIST"));
    // Ends at kOdmlAt, so the super index or its JUNK filler lies inside the stream's list.
    put32(h + 92, uint32_t(kOdmlAt - 96));
    put32(h + 96, fcc("strl"));
    uint8_t *t = h + kStrhAt;
    put32(t, fcc("strh"));
    put32(t + 4, 56);
    put32(t + 8, fcc("vids"));
    put32(t + 12, b.biCompression == BI_RGB ? 0 : b.biCompression);
    put32(t + 16, info.dwFlags);
    put16(t + 20, info.wPriority);
    put16(t + 22, info.wLanguage);
    put32(t + 24, 0);
    put32(t + 28, scale);
    put32(t + 32, rate);
    put32(t + 36, info.dwStart);
    put32(t + 40, file.totalFrames);
    put32(t + 44, std::max(info.dwSuggestedBufferSize, maxChunk));
    put32(t + 48, info.dwQuality);
    put32(t + 52, 0);
    put16(t + 56, uint16_t(info.rcFrame.left));
    put16(t + 58, uint16_t(info.rcFrame.top));
    put16(t + 60, uint16_t(info.rcFrame.right));
    put16(t + 62, uint16_t(info.rcFrame.bottom));
    put32(h + kStrfAt, fcc("strf"));
    put32(h + kStrfAt + 4, 40);
    writeBitmapHeader(h + kStrfAt + 8, b);
    uint8_t *x = h + kIndxAt, *o = h + kOdmlAt;
    if (extended) {
        put32(x, fcc("indx"));
        put32(x + 4, uint32_t(kIndxBytes - 8));
        put16(x + 8, 4);  // four 32-bit words per entry
        x[10] = 0;
        x[11] = 0;  // an index of indexes
        // One entry per RIFF. writeSample keeps the count within kIndxEntries.
        put32(x + 12, uint32_t(file.riffs.size()));
        put32(x + 16, dataId(file));
        for (size_t i = 0; i < file.riffs.size(); ++i) {
            uint8_t *e = x + 32 + 16 * i;
            put32(e, uint32_t(file.riffs[i].indexAt));
            put32(e + 4, uint32_t(file.riffs[i].indexAt >> 32));
            put32(e + 8, file.riffs[i].indexBytes);
            put32(e + 12, file.riffs[i].frames);
        }
        put32(o, fcc("LIST"));
        put32(o + 4, uint32_t(kOdmlBytes - 8));
        put32(o + 8, fcc("odml"));
        put32(o + 12, fcc("dmlh"));
        put32(o + 16, 248);
        put32(o + 20, file.totalFrames);
    } else {
        put32(x, fcc("JUNK"));
        // The filler has the same sizes as the real chunks, so nothing after it moves.
        put32(x + 4, uint32_t(kIndxBytes - 8));
        put32(o, fcc("JUNK"));
        put32(o + 4, uint32_t(kOdmlBytes - 8));
    }
    put32(h + kMoviListAt, fcc("LIST"));
    put32(h + kMoviListAt + 4, uint32_t(firstMoviEnd - kMoviFccAt));
    put32(h + kMoviFccAt, fcc("movi"));
    // Written last, when all counts and sizes are known. It covers the reserved zeros and the
    // sizes closeRiff put in the same places.
    if (!writeAt(file.f, 0, h, hb.size())) return AVIERR_FILEWRITE;
    return std::fflush(file.f) == 0 ? AVIERR_OK : AVIERR_FILEWRITE;
}

int32_t writeSample(VfwStream &s, const void *data, size_t n, uint32_t flags) {
    VfwFile &file = *s.file;
    if (file.failed) return AVIERR_FILEWRITE;
    // Chunks start at even offsets: 5 bytes of data take 8 + 5 + 1 = 14. The size in the chunk
    // header leaves out the padding byte.
    const uint64_t chunk = 8 + n + (n & 1);
    // Room in this RIFF for the chunk, the indexes after it (and the header
    // of the next RIFF); else a new RIFF, up to the entries of the super index.
    auto fits = [&](uint64_t frames) {
        // The space the indexes will need once this frame is added. Ten frames in the first RIFF
        // need 112 bytes for the standard index and 168 for 'idx1'.
        uint64_t tail = standardIndexBytes(frames) + (file.riffStart == 0 ? 8 + 16 * frames : 0);
        return file.pos - file.riffStart + chunk + tail <= gMaxFileBytes;
    };
    if (!fits(file.index.size() + 1)) {
        // A new RIFF does not help if this one is still empty, as the frame is simply too large.
        // The other test leaves the last super index entry for the RIFF that is open at release.
        // Neither case sets failed, so the file can still be finished.
        if (file.index.empty() || file.riffs.size() + 1 >= kIndxEntries) return AVIERR_FILEWRITE;
        if (!closeRiff(file) || !openRiff(file)) {
            file.failed = true;
            return AVIERR_FILEWRITE;
        }
        if (!fits(1)) return AVIERR_FILEWRITE;
    }
    uint8_t ch[8];
    put32(ch, dataId(file));
    put32(ch + 4, uint32_t(n));
    static const uint8_t pad = 0;
    if (fseeko(file.f, off_t(file.pos), SEEK_SET) != 0 || std::fwrite(ch, 1, 8, file.f) != 8 ||
        (n && std::fwrite(data, 1, n, file.f) != n) || ((n & 1) && std::fwrite(&pad, 1, 1, file.f) != 1)) {
        // Part of the chunk may have been written, so the file is given up for good.
        file.failed = true;
        return AVIERR_FILEWRITE;
    }
    // The entry goes in before pos moves. If push_back throws, the next frame is written over this
    // chunk.
    file.index.push_back({file.pos, uint32_t(n), flags});
    file.pos += chunk;
    ++file.totalFrames;
    file.maxChunk = std::max(file.maxChunk, uint32_t(n));
    return AVIERR_OK;
}

// ---- Reading -----------------------------------------------------------------

struct Parser {
    FILE *f = nullptr;
    uint64_t fileSize = 0;
    // videoIndex stays -1 until a video stream with both headers is found. streamCount counts all
    // streams, because the number in a chunk's code refers to that order.
    int32_t videoIndex = -1, streamCount = 0;
    bool haveStrh = false, haveStrf = false;
    AVISTREAMINFOA info{};
    BITMAPINFOHEADER bih{};
    std::vector<Sample> samples;
    uint32_t dataId1 = 0, dataId2 = 0;

    bool read(uint64_t at, void *p, size_t n) {
        // The size is compared by subtraction, so large values from the file cannot wrap around in
        // at + n.
        return at <= fileSize && n <= fileSize - at && fseeko(f, off_t(at), SEEK_SET) == 0 &&
               std::fread(p, 1, n, f) == n;
    }

    void strl(uint64_t at, uint64_t end) {
        bool video = false;
        while (at + 8 <= end) {
            uint8_t c[8];
            if (!read(at, c, 8)) return;
            uint32_t id = get32(c), size = get32(c + 4);
            uint64_t body = at + 8, next = body + size + (size & 1);
            // A chunk that claims to go past its list is cut at the end of the list. next is still
            // at least at + 8, so the loop moves on.
            if (next > end) next = end, size = uint32_t(end - body);
            // The first 48 bytes hold everything up to the sample size. The frame rectangle comes
            // after them and is read only if the chunk has 56.
            if (id == fcc("strh") && size >= 48) {
                uint8_t b[64] = {};
                if (!read(body, b, std::min<size_t>(size, 64))) return;
                video = get32(b) == fcc("vids");
                if (video && videoIndex < 0) {
                    info.fccType = get32(b);
                    info.fccHandler = get32(b + 4);
                    info.dwFlags = get32(b + 8);
                    info.wPriority = get16(b + 12);
                    info.wLanguage = get16(b + 14);
                    info.dwInitialFrames = get32(b + 16);
                    info.dwScale = get32(b + 20);
                    info.dwRate = get32(b + 24);
                    info.dwStart = get32(b + 28);
                    info.dwLength = get32(b + 32);
                    info.dwSuggestedBufferSize = get32(b + 36);
                    info.dwQuality = get32(b + 40);
                    info.dwSampleSize = get32(b + 44);
                    if (size >= 56) {
                        info.rcFrame = {int16_t(get16(b + 48)), int16_t(get16(b + 50)),
                                        int16_t(get16(b + 52)), int16_t(get16(b + 54))};
                    }
                    haveStrh = true;
                }
            } else if (id == fcc("strf") && video && videoIndex < 0 && size >= 40) {
                uint8_t b[40];
                if (!read(body, b, 40)) return;
                bih = readBitmapHeader(b);
                haveStrf = true;
                videoIndex = streamCount;
            }
            at = next;
        }
    }

    // Walks chunks at every level the same way and records where samples lie without reading their
    // data. Because lists are simply entered, frames inside 'rec ' lists and extension RIFFs come
    // out in file order.
    void list(uint64_t at, uint64_t end, int depth) {
        while (at + 8 <= end) {
            uint8_t c[12];
            if (!read(at, c, 8)) return;
            uint32_t id = get32(c), size = get32(c + 4);
            uint64_t body = at + 8, next = body + uint64_t(size) + (size & 1);
            if (next > end) next = end;
            // The depth limit bounds the recursion on a nested file. A list below it is skipped
            // like an unknown chunk.
            if ((id == fcc("LIST") || id == fcc("RIFF")) && next - body >= 4 && depth < 4) {
                if (!read(body, c + 8, 4)) return;
                uint32_t kind = get32(c + 8);
                if (kind == fcc("strl")) {
                    strl(body + 4, next);
                    ++streamCount;
                } else {
                    list(body + 4, next, depth + 1);
                }
            } else if (videoIndex >= 0 && (id == dataId1 || id == dataId2)) {
                // A last frame cut off by the end of the file is kept with the bytes that are
                // there.
                uint32_t n = uint32_t(std::min<uint64_t>(size, next - body));
                samples.push_back({body, n, 0});
            }
            if (videoIndex >= 0 && dataId1 == 0) {
                // Stream 0 gives "00db" and "00dc", stream 12 gives "12db" and "12dc". Both codes
                // are accepted for any format. They are set only after the stream header, so frame
                // chunks before it are not collected.
                char d[3] = {char('0' + videoIndex / 10 % 10), char('0' + videoIndex % 10), 0};
                dataId1 = VFW_FOURCC(d[0], d[1], 'd', 'b');
                dataId2 = VFW_FOURCC(d[0], d[1], 'd', 'c');
            }
            at = next;
        }
    }
};

int32_t openRead(VfwFile &file, FILE *f) {
    if (fseeko(f, 0, SEEK_END) != 0) return AVIERR_FILEREAD;
    off_t size = ftello(f);
    // Too short even for the RIFF header and its type code.
    if (size < 12) return AVIERR_BADFORMAT;
    Parser p;
    p.f = f;
    p.fileSize = uint64_t(size);
    uint8_t h[12];
    if (!p.read(0, h, 12) || get32(h) != fcc("RIFF") || get32(h + 8) != fcc("AVI "))
        return AVIERR_BADFORMAT;
    // Every top-level RIFF (extensions of large files follow the first).
    p.list(0, p.fileSize, 0);
    if (p.videoIndex < 0 || !p.haveStrh || !p.haveStrf) return AVIERR_NODATA;
    const BITMAPINFOHEADER &b = p.bih;
    // The limits keep a decoded picture of 4 bytes per pixel within int32_t, so the multiplication
    // in frameBytes cannot overflow.
    if (b.biWidth <= 0 || b.biHeight == 0 || b.biHeight == INT32_MIN || b.biWidth > 32768 ||
        b.biHeight > 32768 || b.biHeight < -32768 ||
        uint64_t(b.biWidth) * uint64_t(b.biHeight < 0 ? -int64_t(b.biHeight) : b.biHeight) * 4 > INT32_MAX)
        return AVIERR_BADFORMAT;
    auto *s = new (std::nothrow) VfwStream;
    if (!s) return AVIERR_MEMORY;
    s->file = &file;
    s->info = p.info;
    // The number of samples found replaces the length given in the header.
    s->info.dwLength = uint32_t(p.samples.size());
    s->stored = p.bih;
    s->haveFormat = true;
    s->samples = std::move(p.samples);
    // The stream now belongs to the file. On the error paths above there is no stream yet, and
    // AVIFileOpenA closes the FILE.
    file.stream = s;
    file.streamOwnedByFile = true;
    return AVIERR_OK;
}

// The size of a picture as AVIStreamRead delivers it, not as it is stored. An MSVC picture of 320
// by 240 needs 320 * 240 * 4 = 307200 bytes.
int32_t frameBytes(const VfwStream &s, size_t *n) {
    if (s.stored.biCompression == BI_RGB) return dibBytes(s.stored, n) ? AVIERR_OK : AVIERR_UNSUPPORTED;
    if (s.stored.biCompression == VFW_COMPRESSION_MSVC && s.stored.biBitCount == 16) {
        *n = size_t(s.stored.biWidth) * size_t(s.stored.biHeight < 0 ? -s.stored.biHeight : s.stored.biHeight) * 4;
        return AVIERR_OK;
    }
    return AVIERR_UNSUPPORTED;
}

bool readSample(VfwStream &s, const Sample &sm, std::vector<uint8_t> &buf) {
    buf.resize(sm.size);
    FILE *f = s.file->f;
    // An empty sample succeeds without touching the file.
    return sm.size == 0 || (fseeko(f, off_t(sm.offset), SEEK_SET) == 0 &&
                            std::fread(buf.data(), 1, sm.size, f) == sm.size);
}

}  // namespace

extern "C" {

// Zero brings back the default limit.
void vfwTest_setMaxFileBytes(uint64_t bytes) { gMaxFileBytes = bytes ? bytes : VFW_MAX_FILE_BYTES; }

uint32_t VideoForWindowsVersion(void) { return 0x010A0000u; }
void AVIFileInit(void) {}
void AVIFileExit(void) {}

int32_t AVIFileOpenA(PAVIFILE *fileOut, const char *path, uint32_t mode, void *handler) {
    if (!fileOut) return AVIERR_BADPARAM;
    *fileOut = nullptr;
    if (!path || handler) return AVIERR_BADPARAM;
    auto *file = new (std::nothrow) VfwFile;
    if (!file) return AVIERR_MEMORY;
    file->writing = (mode & (OF_WRITE | OF_CREATE)) != 0;
    // For writing, "wb+" empties a file that already exists.
    file->f = std::fopen(path, file->writing ? "wb+" : "rb");
    if (!file->f) {
        delete file;
        return AVIERR_FILEOPEN;
    }
    int32_t st = AVIERR_OK;
    if (file->writing) {
        // Reserves the header block, so that frames start at kDataAt and finishWrite can fill the
        // block in later.
        uint8_t zero[kDataAt] = {};
        if (std::fwrite(zero, 1, sizeof zero, file->f) != sizeof zero) st = AVIERR_FILEWRITE;
        file->pos = kDataAt;
    } else {
        try {
            st = openRead(*file, file->f);
        } catch (const std::bad_alloc &) {
            st = AVIERR_MEMORY;
        }
    }
    if (st != AVIERR_OK) {
        std::fclose(file->f);
        delete file;
        return st;
    }
    *fileOut = file;
    return AVIERR_OK;
}

// The file is closed and freed whatever the result, so the handle must not be used again even
// after an error. The file's own stream goes with it.
int32_t AVIFileRelease(PAVIFILE file) {
    if (!file) return AVIERR_BADPARAM;
    int32_t st = AVIERR_OK;
    if (file->writing) {
        try {
            st = finishWrite(*file);
        } catch (const std::bad_alloc &) {
            st = AVIERR_MEMORY;
        }
    }
    // fclose may write out the last buffered bytes, so its failure counts for a written file, but
    // it does not replace an earlier error.
    if (std::fclose(file->f) != 0 && file->writing && st == AVIERR_OK) st = AVIERR_FILEWRITE;
    delete file->stream;
    delete file;
    return st;
}

int32_t AVIFileCreateStream(PAVIFILE file, PAVISTREAM *streamOut, const AVISTREAMINFOA *info) {
    if (!streamOut) return AVIERR_BADPARAM;
    *streamOut = nullptr;
    if (!file || !info || !file->writing) return AVIERR_BADPARAM;
    if (file->stream) return AVIERR_UNSUPPORTED;  // one stream per file
    if (info->fccType != streamtypeVIDEO) return AVIERR_UNSUPPORTED;
    auto *s = new (std::nothrow) VfwStream;
    if (!s) return AVIERR_MEMORY;
    s->file = file;
    // Frames are refused until AVIStreamSetFormat has set a format as well.
    s->info = *info;
    file->stream = s;
    file->streamOwnedByFile = true;
    *streamOut = s;
    return AVIERR_OK;
}

int32_t AVIMakeCompressedStream(PAVISTREAM *streamOut, PAVISTREAM source,
                                const AVICOMPRESSOPTIONS *options, void *) {
    if (!streamOut) return AVIERR_BADPARAM;
    *streamOut = nullptr;
    // Only files opened for writing can be wrapped.
    if (!source || !options || !source->file || !source->file->writing) return AVIERR_BADPARAM;
    uint32_t h = options->fccHandler;
    if (h != 0 && h != VFW_HANDLER_DIB && h != VFW_HANDLER_MSVC) return AVIERR_NOCOMPRESSOR;
    auto *s = new (std::nothrow) VfwStream;
    if (!s) return AVIERR_MEMORY;
    s->file = source->file;
    s->info = source->info;
    // The wrapper borrows the source. It must not be written to after the file is released, but it
    // still has to be released by its owner.
    s->target = source;
    s->handler = h == VFW_HANDLER_DIB ? 0 : h;
    *streamOut = s;
    return AVIERR_OK;
}

int32_t AVIStreamSetFormat(PAVISTREAM stream, int32_t, const void *format, int32_t formatBytes) {
    if (!stream || !format || formatBytes < 40 || !stream->file || !stream->file->writing)
        return AVIERR_BADPARAM;
    BITMAPINFOHEADER b = readBitmapHeader(static_cast<const uint8_t *>(format));
    size_t n;
    if (b.biCompression != BI_RGB || !dibBytes(b, &n)) return AVIERR_BADFORMAT;
    b.biSize = 40;
    // The image size is worked out again; the value the caller put there is ignored.
    b.biSizeImage = uint32_t(n);
    VfwStream &target = stream->target ? *stream->target : *stream;
    if (stream->target && stream->handler == VFW_HANDLER_MSVC) {
        // The encoder path takes only 32-bit pictures stored from the bottom row up.
        if (b.biHeight < 0) return AVIERR_BADFORMAT;
        if (b.biBitCount != 32) return AVIERR_BADFORMAT;
        const uint32_t scale = stream->info.dwScale ? stream->info.dwScale : 1;
        // Whole frames per second, rounded down and at least 1: 30000 / 1001 gives 29.
        int32_t rate = int32_t(std::max<uint32_t>(1, stream->info.dwRate / scale));
        try {
            stream->encoder = vfw::MsvcEncoder::create(b.biWidth, b.biHeight, rate);
        } catch (const std::bad_alloc &) {
            return AVIERR_MEMORY;
        }
        if (!stream->encoder) return AVIERR_NOCOMPRESSOR;
        stream->input = b;
        // The file gets the coded format while input keeps the caller's, since AVIStreamWrite
        // measures buffers against input.
        BITMAPINFOHEADER coded = b;
        coded.biBitCount = 16;
        coded.biCompression = VFW_COMPRESSION_MSVC;
        coded.biSizeImage = uint32_t(size_t(b.biWidth) * b.biHeight * 2);
        target.stored = coded;
    } else {
        stream->input = b;
        target.stored = b;
    }
    stream->haveFormat = target.haveFormat = true;
    return AVIERR_OK;
}

int32_t AVIStreamStart(PAVISTREAM stream) { return stream ? int32_t(stream->info.dwStart) : 0; }

int32_t AVIStreamWrite(PAVISTREAM stream, int32_t, int32_t samples, const void *buffer,
                       int32_t bufferBytes, uint32_t flags, int32_t *samplesWritten,
                       int32_t *bytesWritten) {
    if (samplesWritten) *samplesWritten = 0;
    if (bytesWritten) *bytesWritten = 0;
    // The position argument is ignored: frames are appended in the order of the calls, one per
    // call.
    if (!stream || !buffer || samples != 1 || bufferBytes < 0 || !stream->haveFormat ||
        !stream->file || !stream->file->writing)
        return AVIERR_BADPARAM;
    size_t n;
    // Formatting through a wrapper marks the target as ready but leaves the target's own input
    // empty. Frames written straight to such a target therefore end here.
    if (!dibBytes(stream->input, &n) || size_t(bufferBytes) < n) return AVIERR_BUFFERTOOSMALL;
    VfwStream &target = stream->target ? *stream->target : *stream;
    int32_t st;
    if (stream->encoder) {
        bool key = false;
        try {
            if (!stream->encoder->encode(static_cast<const uint8_t *>(buffer), stream->packet, &key))
                return AVIERR_ERROR;
        } catch (const std::bad_alloc &) {
            return AVIERR_MEMORY;
        }
        try {
            // The encoder decides which frames are key frames; the caller's flags are not used.
            // bytesWritten then reports the coded size, not the size of the picture.
            st = writeSample(target, stream->packet.data(), stream->packet.size(),
                             key ? AVIIF_KEYFRAME : 0);
        } catch (const std::bad_alloc &) {
            return AVIERR_MEMORY;
        }
        if (st == AVIERR_OK && bytesWritten) *bytesWritten = int32_t(stream->packet.size());
    } else {
        try {
            // Uncompressed frames stand alone, so each is marked as a key frame. Only n bytes are
            // stored, even if the buffer is longer.
            st = writeSample(target, buffer, n, flags | AVIIF_KEYFRAME);
        } catch (const std::bad_alloc &) {
            return AVIERR_MEMORY;
        }
        if (st == AVIERR_OK && bytesWritten) *bytesWritten = int32_t(n);
    }
    if (st == AVIERR_OK && samplesWritten) *samplesWritten = 1;
    return st;
}

int32_t AVIStreamRelease(PAVISTREAM stream) {
    if (!stream) return 0;
    if (stream->target) delete stream;  // the file's own stream goes with the file
    return 0;
}

int32_t AVIFileGetStream(PAVIFILE file, PAVISTREAM *streamOut, uint32_t fccType, int32_t index) {
    if (!streamOut) return AVIERR_BADPARAM;
    *streamOut = nullptr;
    // Only files opened for reading hand out their stream. It still belongs to the file and is
    // gone after AVIFileRelease.
    if (!file || file->writing || !file->stream) return AVIERR_NODATA;
    if ((fccType != 0 && fccType != streamtypeVIDEO) || index != 0) return AVIERR_NODATA;
    *streamOut = file->stream;
    return AVIERR_OK;
}

int32_t AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFOA *info, int32_t infoBytes) {
    if (!stream || !info || infoBytes < int32_t(sizeof(AVISTREAMINFOA))) return AVIERR_BADPARAM;
    *info = stream->info;
    return AVIERR_OK;
}

int32_t AVIStreamLength(PAVISTREAM stream) {
    if (!stream) return AVIERR_BADPARAM;
    // When writing, a wrapper and its target give the same number, because the frames are counted
    // in the file.
    return stream->file && !stream->file->writing ? int32_t(stream->samples.size())
                                                  : int32_t(stream->file ? stream->file->totalFrames : 0);
}

int32_t AVIStreamReadFormat(PAVISTREAM stream, int32_t, void *format, int32_t *formatBytes) {
    if (!stream || !formatBytes) return AVIERR_BADPARAM;
    if (!stream->haveFormat) return AVIERR_NODATA;
    // Without a buffer the call only reports how many bytes are needed.
    if (!format) {
        *formatBytes = 40;
        return AVIERR_OK;
    }
    if (*formatBytes < 40) return AVIERR_BUFFERTOOSMALL;
    writeBitmapHeader(static_cast<uint8_t *>(format), stream->stored);
    *formatBytes = 40;
    return AVIERR_OK;
}

int32_t AVIStreamRead(PAVISTREAM stream, int32_t start, int32_t samples, void *buffer,
                      int32_t bufferBytes, int32_t *bytesRead, int32_t *samplesRead) {
    if (bytesRead) *bytesRead = 0;
    if (samplesRead) *samplesRead = 0;
    if (!stream || !stream->file || stream->file->writing || samples != 1) return AVIERR_BADPARAM;
    if (start < 0 || size_t(start) >= stream->samples.size()) return AVIERR_BADPARAM;
    size_t n;
    int32_t st = frameBytes(*stream, &n);
    if (st != AVIERR_OK) return st;
    // Asks for the size only, so samplesRead stays 0.
    if (!buffer) {
        if (bytesRead) *bytesRead = int32_t(n);
        return AVIERR_OK;
    }
    if (bufferBytes < 0 || size_t(bufferBytes) < n) return AVIERR_BUFFERTOOSMALL;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    try {
        if (stream->stored.biCompression == BI_RGB) {
            // An empty sample repeats the last frame that has data.
            int32_t i = start;
            while (i >= 0 && stream->samples[size_t(i)].size == 0) --i;
            // No earlier sample has data either, so the picture is all zeros.
            if (i < 0) {
                std::memset(out, 0, n);
            } else {
                if (!readSample(*stream, stream->samples[size_t(i)], stream->frame)) return AVIERR_FILEREAD;
                // A sample shorter than a frame is filled up with zeros, and a longer one is cut.
                size_t got = std::min(n, stream->frame.size());
                std::memcpy(out, stream->frame.data(), got);
                if (got < n) std::memset(out + got, 0, n - got);
            }
        } else {
            if (!stream->decoder) {
                stream->decoder = vfw::MsvcDecoder::create(stream->stored.biWidth,
                                                           std::abs(stream->stored.biHeight), 16);
                if (!stream->decoder) return AVIERR_NOCOMPRESSOR;
            }
            // The decoder only moves forward. After sample 9, reading 10 decodes one packet, but
            // reading 5, or 9 again, starts over from sample 0.
            if (start <= stream->decodedUpTo) {
                stream->decoder->reset();
                stream->decodedUpTo = -1;
            }
            std::vector<uint8_t> pkt;
            for (int32_t i = stream->decodedUpTo + 1; i <= start; ++i) {
                if (!readSample(*stream, stream->samples[size_t(i)], pkt)) return AVIERR_FILEREAD;
                if (!stream->decoder->decode(pkt.data(), pkt.size())) {
                    // After a failed packet the decoder starts afresh, so the next read begins at
                    // sample 0. A failed file read above keeps the progress made so far.
                    stream->decoder->reset();
                    stream->decodedUpTo = -1;
                    return AVIERR_BADFORMAT;
                }
                // Updated after every packet, so it matches the decoder even if a later one in
                // this loop fails.
                stream->decodedUpTo = i;
            }
            stream->decoder->picture(out);
        }
    } catch (const std::bad_alloc &) {
        return AVIERR_MEMORY;
    }
    if (bytesRead) *bytesRead = int32_t(n);
    if (samplesRead) *samplesRead = 1;
    return AVIERR_OK;
}

}  // extern "C"
