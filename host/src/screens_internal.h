// What the window and drawing code needs of the screen state.
#pragma once
#include <cstdint>

namespace qhs {

// A screen's palette as drawing sees it: its own palette, else its colour
// settings, else black and white. Pointers stay valid until the next change.
struct Palette {
    int32_t count = 0;
    const uint8_t *rgb = nullptr;
};

bool screenValid(int32_t screen);        // 0 .. numScreens - 1
Palette screenPalette(int32_t screen);   // screen in 0 .. KEL_MAX_SCREENS - 1
int32_t screenDepth(int32_t screen);
const uint8_t *designColour(int32_t index);  // 0..255: three bytes
void setDesignColours(const uint8_t *rgb768);
// Raised whenever a palette, colour settings, depth or the design table change.
uint64_t colourGeneration();
void noteColourChange();

// Implemented by the window code: recompute every window's colour map.
void refreshColourMaps();

}  // namespace qhs
