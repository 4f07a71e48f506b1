// Content detection: one test per image type, run in import-list order over
// one byte source (the file's first bytes are read once for all tests).
// Codec families add their tests to the table in detect.cpp.
#pragma once
#include <cstdint>

#include "common/bytes.h"

namespace rio {

struct ContentTest {
    int32_t type;
    bool (*test)(ByteSource &src);  // null: no test yet, skipped
};

// The detection table, in import-list order.
const ContentTest *contentTests(int32_t *count);

// The type of the first test that passes, or IMGERR_TYPENOTFOUND.
int32_t detectType(ByteSource &src);

// Individual tests (also used by the codecs).
bool testPlaneHeader(ByteSource &src);
bool testTarnRgbWord(ByteSource &src);
bool testTiffMagic(ByteSource &src);
bool testJpegHeader(ByteSource &src);
bool testTarnDataType(ByteSource &src, int32_t type);

}  // namespace rio
