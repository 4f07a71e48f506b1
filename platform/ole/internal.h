// Shared pieces of the automation stand-in.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "ole/oleauto.h"

namespace qhole {

extern std::atomic<int64_t> liveStrings, liveArrays, liveTypeInfos;

// UTF-8 to UTF-16 and back with the replacement rules of the public
// converters; false on ill-formed input when `strict`.
bool utf8ToUtf16(const char *text, size_t bytes, std::u16string &out, bool strict);
bool utf16ToUtf8(const char16_t *text, size_t chars, std::string &out, bool strict);

size_t elementSize(VARTYPE vt);  // 0: not an array element type

}  // namespace qhole
