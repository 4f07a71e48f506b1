// Tables and per-pixel rules shared by the conversions, the ditherer, the
// palette code and the codec writers.
#pragma once
#include <cmath>
#include <cstdint>

namespace rio::px {

// Tone table of the tabled grey rule.
extern const uint8_t kGreyTone[256];

// Grey level, tabled rule: T[(b * 11) / 100 + (r * 30) / 100 + (g * 59) / 100].
inline uint8_t greyTabled(unsigned r, unsigned g, unsigned b) {
    return kGreyTone[(b * 11) / 100 + (r * 30) / 100 + (g * 59) / 100];
}

// Grey level, untabled rule: (int)(0.59 G + 0.30 R + 0.11 B + 0.5) in plain
// double arithmetic. Equal, for every triple, to the spelling
// (int)(0.30 R + 0.59 G + 0.11 B + 0.5) that the file writers' grey modes
// name (checked over all 2^24 triples), so every writer calls this one.
inline uint8_t greyRounded(unsigned r, unsigned g, unsigned b) {
    double v = 0.59 * g + 0.30 * r;
    v += 0.11 * b;
    v += 0.5;
    return static_cast<uint8_t>(static_cast<int>(v));
}

// Bilevel pixels from colour. The two file families keep the rules their
// existing files were written with, which differ for the 54,490 triples whose
// weighted sum lies in (128, 128.5): TIFF sets a bit where the rounded grey
// level exceeds 128, the Tarn bilevel writers where the unrounded sum does.
inline bool inkFromRoundedGrey(unsigned r, unsigned g, unsigned b) { return greyRounded(r, g, b) > 128; }
inline bool inkFromExactGrey(unsigned r, unsigned g, unsigned b) {
    return 0.30 * r + 0.59 * g + 0.11 * b > 128;
}

// The ordered-dither matrix, indexed [column & 7][row & 7].
extern const uint8_t kBayer[8][8];

// A gamma that builds a table: finite, > 0 and not 1. Any other value means
// no gamma.
inline bool gammaApplies(double g) { return std::isfinite(g) && g > 0.0 && g != 1.0; }

// entry i = (int)(255 (i / 255)^(1 / g) + 0.499999); identity when the
// gamma does not apply. Returns gammaApplies(g).
bool buildGammaTable(uint8_t table[256], double g);

}  // namespace rio::px
