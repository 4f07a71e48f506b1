// BSTRs and the UTF-8 / UTF-16 converters.
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace qhole {

// Converts text between UTF-8 and UTF-16 and allocates length-prefixed strings. A decoder turns
// the input into code points and hands them to a sink that writes the other encoding into a
// standard string; the public converters check their arguments, take strictness from the flags and
// then measure or copy out the result. They report failure as 0 with the reason in the last error.
// The counters defined here are shared across the library and exposed at the end of the file, so
// that leaks can be detected.
std::atomic<int64_t> liveStrings{0}, liveArrays{0}, liveTypeInfos{0};

namespace {

// Emits code points of UTF-8 text: one U+FFFD per maximal ill-formed
// subsequence (a prefix of a well-formed sequence, or a single byte).
template <typename Sink>
bool decodeUtf8(const unsigned char *s, size_t n, bool strict, Sink sink) {
    // In strict mode decoding stops at the first error, but the sink has by then received the code
    // points before it.
    size_t i = 0;
    while (i < n) {
        unsigned b0 = s[i];
        if (b0 < 0x80) {
            sink(b0);
            ++i;
            continue;
        }
        int need;
        // The range for the next continuation byte. The narrower limits set below refuse overlong
        // forms (after E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4).
        unsigned lo = 0x80, hi = 0xBF, cp;
        // C0 and C1 could only start overlong forms, so they fall to the last branch together with
        // stray continuation bytes and F5 to FF.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1, cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2, cp = b0 & 0x0F;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3, cp = b0 & 0x07;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            if (strict) return false;
            sink(0xFFFD);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            // The byte that does not fit is not consumed. E2 82 41 stops at 41, giving one U+FFFD
            // and then an ordinary 'A'.
            if (j >= n || s[j] < lo || s[j] > hi) {
                ok = false;
                break;
            }
            // For E2 82 AC, cp goes from 2 to 0x82 to 0x20AC.
            cp = cp << 6 | (s[j] & 0x3F);
            // Only the first continuation byte has a narrowed range.
            lo = 0x80, hi = 0xBF;
        }
        if (!ok) {
            if (strict) return false;
            sink(0xFFFD);
            i = j;  // the bytes taken so far form one ill-formed subsequence
            continue;
        }
        sink(cp);
        i = j;
    }
    return true;
}

// Joins surrogate pairs into one code point. A surrogate without its partner, including a high one
// at the very end, becomes U+FFFD or, in strict mode, ends the decoding with false.
template <typename Sink>
bool decodeUtf16(const char16_t *s, size_t n, bool strict, Sink sink) {
    for (size_t i = 0; i < n; ++i) {
        unsigned u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
            sink(0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00u));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            if (strict) return false;
            sink(0xFFFD);
        } else {
            sink(u);
        }
    }
    return true;
}

// The reverse of the pair step in decodeUtf16: U+1F600 leaves 0xF600, whose top bits give D83D and
// low ten bits DE00.
void putUtf16(std::u16string &out, unsigned cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Surrogates need no check here because decodeUtf16 has already paired or replaced them. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
void putUtf8(std::string &out, unsigned cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The byte count stored before a BSTR's text.
uint32_t &prefix(BSTR s) { return *reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(s) - 4); }

}  // namespace

bool utf8ToUtf16(const char *text, size_t bytes, std::u16string &out, bool strict) {
    out.clear();
    // Enough for the whole result, since no UTF-8 sequence produces more UTF-16 units than it has
    // bytes.
    out.reserve(bytes);
    return decodeUtf8(reinterpret_cast<const unsigned char *>(text), bytes, strict,
                      [&](unsigned cp) { putUtf16(out, cp); });
}

bool utf16ToUtf8(const char16_t *text, size_t chars, std::string &out, bool strict) {
    out.clear();
    // Just a starting size: one unit can need three bytes, and the string grows as required.
    out.reserve(chars);
    return decodeUtf16(text, chars, strict, [&](unsigned cp) { putUtf8(out, cp); });
}

}  // namespace qhole

using namespace qhole;

namespace {

// A result of `size` units into `out` of `capacity` (0 = just measure).
template <typename C>
int32_t deliver(const std::basic_string<C> &text, C *out, int32_t capacity) {
    if (text.size() > INT32_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int32_t size = static_cast<int32_t>(text.size());
    // Measuring comes before the check of out, so a null buffer is fine when the capacity is 0.
    if (capacity == 0) return size;
    // A buffer that is too small gets nothing at all rather than a truncated text.
    if (!out || capacity < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, text.data(), text.size() * sizeof(C));
    return size;
}

}  // namespace

extern "C" {

BSTR SysAllocStringLen(const OLECHAR *text, UINT length) {
    // Keeps the byte count plus the prefix and terminator within 32 bits; the longest accepted
    // length is 2147483643.
    if (length > (UINT32_MAX - 8) / 2) return nullptr;
    const size_t bytes = size_t{length} * 2;
    // Four bytes of length prefix, the text, then a two-byte terminator. Callers get a pointer to
    // the text, so freeing has to step back by 4.
    char *block = static_cast<char *>(std::malloc(4 + bytes + 2));
    if (!block) return nullptr;
    BSTR s = reinterpret_cast<BSTR>(block + 4);
    prefix(s) = static_cast<uint32_t>(bytes);
    if (text)
        std::memcpy(s, text, bytes);
    else
        std::memset(s, 0, bytes);
    s[length] = 0;
    ++liveStrings;
    return s;
}

// Null stays null instead of becoming an empty string. The copy ends at the first NUL; text with
// embedded NULs needs SysAllocStringLen.
BSTR SysAllocString(const OLECHAR *text) {
    if (!text) return nullptr;
    size_t n = 0;
    while (text[n]) ++n;
    if (n > UINT32_MAX) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(n));
}

void SysFreeString(BSTR s) {
    if (!s) return;
    --liveStrings;
    std::free(reinterpret_cast<char *>(s) - 4);
}

// Read from the prefix, so embedded NULs count and null has length 0.
UINT SysStringLen(BSTR s) { return s ? prefix(s) / 2 : 0; }
UINT SysStringByteLen(BSTR s) { return s ? prefix(s) : 0; }

int32_t MultiByteToWideChar(UINT codePage, DWORD flags, const char *text, int32_t bytes,
                            OLECHAR *out, int32_t outChars) {
    if ((codePage != CP_ACP && codePage != CP_UTF8) || !text || bytes == 0 || bytes < -1 ||
        outChars < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A length of -1 includes the terminator, so the result is terminated too; with an explicit
    // length no NUL is added.
    size_t n = bytes == -1 ? std::strlen(text) + 1 : static_cast<size_t>(bytes);
    // Growing the string can throw, and the exception must not leave a function with C linkage.
    try {
        std::u16string w;
        if (!utf8ToUtf16(text, n, w, (flags & MB_ERR_INVALID_CHARS) != 0)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        return deliver(w, out, outChars);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

int32_t WideCharToMultiByte(UINT codePage, DWORD flags, const OLECHAR *text, int32_t chars,
                            char *out, int32_t outBytes, const char *defaultChar,
                            BOOL *usedDefault) {
    // UTF-8 has no default character: both must be null, as for the real code page.
    if ((codePage != CP_ACP && codePage != CP_UTF8) || !text || chars == 0 || chars < -1 ||
        outBytes < 0 || defaultChar || usedDefault) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = 0;
    // As in the other direction, -1 means the terminator is converted and counted.
    if (chars == -1) {
        while (text[n]) ++n;
        ++n;
    } else {
        n = static_cast<size_t>(chars);
    }
    try {
        std::string s;
        if (!utf16ToUtf8(text, n, s, (flags & WC_ERR_INVALID_CHARS) != 0)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        return deliver(s, out, outBytes);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

int64_t qhOle_liveStrings(void) { return liveStrings.load(); }
int64_t qhOle_liveArrays(void) { return liveArrays.load(); }
int64_t qhOle_liveTypeInfos(void) { return liveTypeInfos.load(); }

}  // extern "C"
