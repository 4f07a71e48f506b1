// Expression texts from untrusted input through the host's evaluator, with
// the frame symbols published, as scripts' formulas reach it.
#include <cstdint>
#include <string>

#include "quillhost/expression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int32_t frame = 12;
    static double seconds = 0.75, length = 100.0;
    static bool published = [] {
        kelCExpression_symbolPublish(0, "frame", 4, longTypeP, &frame);
        kelCExpression_symbolPublish(0, "tSeconds", 4, doubleTypeP, &seconds);
        kelCExpression_symbolPublish(0, "pathLength", 4, doubleTypeP, &length);
        return true;
    }();
    (void)published;
    std::string text(reinterpret_cast<const char *>(data), size);
    KelCExprValue v;
    for (int32_t context : {0, 8}) kelCExpression_getValue(&v, context, text.c_str(), 8);
    return 0;
}
