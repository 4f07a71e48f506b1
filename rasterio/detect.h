// Content detection: the content test of each type's codec record
// (codec_table.cpp), run in import-list order over one byte source (the
// file's first bytes are read once for all tests).
#pragma once
#include <cstdint>

#include "common/bytes.h"

namespace rio {

struct ContentTest {
    int32_t type;
    bool (*test)(ByteSource &src);  // null: no test yet, skipped
};

// The content tests of the import list's types, in its order.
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
