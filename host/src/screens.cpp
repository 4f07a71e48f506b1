// The stand-in's screens, colour conversions and colour descriptors.
#include "quillhost/screens.h"

#include "screens_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The state of one screen. settingsView points into the settings vector, so whatever replaces that
// vector must set the view again, as State::reset and qhScreen_setColorSettings do.
struct Screen {
    KelDisplayDescr display = {24, 1.0, 0, 0};
    // Tells a missing palette from an empty one. With an empty one kelGraph_getPalette succeeds
    // and reports 0 entries, while qhs::screenPalette falls through to the colour settings.
    bool hasPalette = false;
    std::vector<uint8_t> palette;   // count triplets
    std::vector<uint8_t> settings;  // count triplets
    KelColorSettings settingsView = {0, nullptr};
};

struct State {
    Screen screens[KEL_MAX_SCREENS];
    uint8_t design[256][3];
    KelColorDescr system[16];
    bool failQueries = false;
    void *lastContext = nullptr;
    State() { reset(); }
    void reset();
};

State &state() {
    static State s;
    return s;
}

// The second bound is needed because numScreens lives in the shared configuration, while the array
// has KEL_MAX_SCREENS elements. The setters below test the array bound alone, so a screen can be
// set up before it is counted in.
bool validScreen(int32_t screen) {
    return screen >= 0 && screen < graphConfigP->numScreens && screen < KEL_MAX_SCREENS;
}

// Makes the vector exactly 3 * count bytes long, with count limited to 0..KEL_MAX_PALETTE. Null
// colours give black: null with a count of 2 leaves six zero bytes. A negative count leaves it
// empty.
void setTriplets(std::vector<uint8_t> &v, const uint8_t *rgb, int32_t count) {
    count = std::clamp(count, 0, KEL_MAX_PALETTE);
    v.assign(rgb ? rgb : nullptr, rgb ? rgb + 3 * static_cast<size_t>(count) : nullptr);
    v.resize(3 * static_cast<size_t>(count), 0);
}

KelGraphPrefs gPrefs = {0};
uint64_t gColourGeneration = 1;
const uint8_t kBlackWhite[6] = {0, 0, 0, 255, 255, 255};
int32_t gTableChanges = 0;
char gTableName[64] = "";

// Must be called after the new values are stored, since the windows' maps are recomputed at once.
// The generation is raised first, so the refresh already sees the new number.
void changed() {
    ++gColourGeneration;
    qhs::refreshColourMaps();
}

void State::reset() {
    // A 6 x 6 x 6 colour cube with blue running fastest, in steps of 51 from 0 to 255. Entry 36r +
    // 6g + b holds the colour, so r=1, g=2, b=3 is entry 51 with the bytes 51, 102, 153.
    std::vector<uint8_t> cube;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                for (int v : {r, g, b}) cube.push_back(static_cast<uint8_t>(51 * v));
    for (Screen &sc : screens) {
        sc = Screen();
        sc.settings = cube;
        // Set after the copy because it must point into this screen's own vector; 216 is the
        // number of colours in the cube.
        sc.settingsView = {216, sc.settings.data()};
    }
    // The design table starts as a grey ramp, where entry i has the value i in all three channels.
    for (int i = 0; i < 256; ++i) design[i][0] = design[i][1] = design[i][2] = uint8_t(i);
    // All system colours start black, and the next line turns number 7 white.
    for (int i = 0; i < 16; ++i) system[i] = {0, 0, 0, i};
    system[7] = {255, 255, 255, 7};
    failQueries = false;
    lastContext = nullptr;
}

}  // namespace

namespace qhs {

bool screenValid(int32_t screen) { return validScreen(screen); }

// Takes the first source that has entries, so the result has at least two colours or whatever the
// screen defines, and never a null pointer. An index outside the array gets black and white.
Palette screenPalette(int32_t screen) {
    if (screen < 0 || screen >= KEL_MAX_SCREENS) return {2, kBlackWhite};
    const Screen &sc = state().screens[screen];
    if (sc.hasPalette && !sc.palette.empty())
        return {static_cast<int32_t>(sc.palette.size() / 3), sc.palette.data()};
    if (!sc.settings.empty())
        return {static_cast<int32_t>(sc.settings.size() / 3), sc.settings.data()};
    return {2, kBlackWhite};
}

int32_t screenDepth(int32_t screen) {
    if (screen < 0 || screen >= KEL_MAX_SCREENS) return 24;
    return state().screens[screen].display.colorDepth;
}

// The mask keeps the index inside the table by wrapping it: 256 reads entry 0 and -1 reads entry
// 255.
const uint8_t *designColour(int32_t index) { return state().design[index & 255]; }

// The source must hold all 256 triplets, since 768 bytes are copied whatever the table uses.
void setDesignColours(const uint8_t *rgb768) {
    std::memcpy(state().design, rgb768, 768);
    ++gTableChanges;
    changed();
}

uint64_t colourGeneration() { return gColourGeneration; }
void noteColourChange() { changed(); }

}  // namespace qhs

extern "C" {

int32_t kelColor_getColorTable(uint8_t *rgbOut) {
    if (!rgbOut) return -1;
    std::memcpy(rgbOut, state().design, 768);
    return 0;
}

int32_t kelColor_attachColorTable(const uint8_t *rgb, const char *name) {
    if (!rgb) return -1;
    // The name is set before the colours, because setting them refreshes the windows' maps and
    // code run from there should find the new name. Names longer than 63 bytes are cut.
    std::snprintf(gTableName, sizeof gTableName, "%s", name ? name : "");
    qhs::setDesignColours(rgb);
    return 0;
}

const char *kelColor_colorTableName(void) { return gTableName; }
int32_t kelColor_colorTableChangeCount(void) { return gTableChanges; }


KelGraphPrefs *kelGraphPrefsP = &gPrefs;

// Restores the start state but lets the generation and the table change count run on, so a value
// remembered from before the reset does not match a later state by accident.
void qhScreen_reset(void) {
    state().reset();
    graphConfigP->numScreens = 1;
    gPrefs = {0};
    gTableName[0] = 0;
    changed();
}

void qhScreen_setCount(int32_t count) {
    graphConfigP->numScreens = std::clamp(count, 1, KEL_MAX_SCREENS);
}

void qhScreen_setDisplay(int32_t screen, const KelDisplayDescr *descr) {
    if (screen < 0 || screen >= KEL_MAX_SCREENS || !descr) return;
    state().screens[screen].display = *descr;
    changed();
}

void qhScreen_setPalette(int32_t screen, const uint8_t *rgb, int32_t count) {
    if (screen < 0 || screen >= KEL_MAX_SCREENS) return;
    Screen &sc = state().screens[screen];
    // A negative count takes the palette away, while 0 installs an empty one.
    sc.hasPalette = count >= 0;
    setTriplets(sc.palette, rgb, count);
    changed();
}

void qhScreen_setColorSettings(int32_t screen, const uint8_t *rgb, int32_t count) {
    if (screen < 0 || screen >= KEL_MAX_SCREENS) return;
    Screen &sc = state().screens[screen];
    setTriplets(sc.settings, rgb, count);
    // The vector may have moved, so the view is rebuilt. The view object itself stays in place,
    // and a pointer from kelColor_getColorSettings then shows the new values.
    sc.settingsView = {static_cast<int32_t>(sc.settings.size() / 3), sc.settings.data()};
    changed();
}

// Entries outside 0..255 are skipped and the rest still written: first = -2 with count = 4 stores
// triplets 2 and 3 in entries 0 and 1. The change is counted even when nothing was written.
void qhColor_setDesignTable(int32_t first, const uint8_t *rgb, int32_t count) {
    State &s = state();
    for (int32_t i = 0; i < count && rgb; ++i) {
        int32_t e = first + i;
        if (e < 0 || e > 255) continue;
        std::memcpy(s.design[e], rgb + 3 * i, 3);
    }
    ++gTableChanges;
    changed();
}

// Does not raise the colour generation, as system colours are not part of the palettes or the
// design table.
void qhColor_setSystemColor(int32_t index, uint8_t red, uint8_t green, uint8_t blue) {
    if (index < 0 || index >= 16) return;
    state().system[index] = {red, green, blue, index};
}

// While set, the colour descriptor, contrast, nearest colour, window background and system colour
// queries return -1. Reading the whole table with kelColor_getColorTable still works.
void qhColor_failQueries(int32_t fail) { state().failQueries = fail != 0; }
void *qhColor_lastContext(void) { return state().lastContext; }

// Copies at most maxEntries triplets but reports the full count, so a caller can pass a null
// buffer to learn the size first. With 16 colours and maxEntries = 4, 12 bytes are copied and 16
// is reported.
int32_t kelGraph_getPalette(int32_t screen, uint8_t *rgbOut, int32_t maxEntries,
                            int32_t *countOut) {
    if (!validScreen(screen)) return -1;
    const Screen &sc = state().screens[screen];
    if (!sc.hasPalette) return -1;
    int32_t count = static_cast<int32_t>(sc.palette.size() / 3);
    int32_t n = std::min(count, std::max(maxEntries, 0));
    if (rgbOut && n > 0) std::memcpy(rgbOut, sc.palette.data(), 3 * static_cast<size_t>(n));
    if (countOut) *countOut = count;
    return 0;
}

const KelColorSettings *kelColor_getColorSettings(int32_t screen) {
    if (!validScreen(screen)) return nullptr;
    return &state().screens[screen].settingsView;
}

const KelDisplayDescr *kelGraph_getDisplayDescr(int32_t screen) {
    if (!validScreen(screen)) return nullptr;
    return &state().screens[screen].display;
}

int32_t kelWindow_screenNumGet(void *window) {
    return window ? static_cast<KelWindow *>(window)->screen : -1;
}

// For channels of 0..255 this gives hue 0..359, saturation 0..255 and the largest channel as
// value, all in integer arithmetic. For (255, 0, 128) the hue is 60 * -128 / 255 = -30, moved up
// to 330, with saturation and value 255. Greys get hue 0 and saturation 0.
void kelColor_rgbToHsv(int32_t *hsvOut, int32_t red, int32_t green, int32_t blue) {
    if (!hsvOut) return;
    int32_t mx = std::max({red, green, blue}), mn = std::min({red, green, blue});
    int32_t d = mx - mn, h = 0;
    if (d > 0) {
        if (mx == red)
            h = 60 * (green - blue) / d;
        else if (mx == green)
            h = 120 + 60 * (blue - red) / d;
        else
            h = 240 + 60 * (red - green) / d;
        if (h < 0) h += 360;
    }
    hsvOut[0] = h;
    hsvOut[1] = mx > 0 ? 255 * d / mx : 0;
    hsvOut[2] = mx;
}

void kelColor_calcHsvTablePackedOrUnpacked(int32_t *hsvOut, const uint8_t *colours, int32_t count,
                                           int32_t packed) {
    if (!hsvOut || !colours) return;
    for (int32_t i = 0; i < count; ++i) {
        int32_t r, g, b;
        // Packed colours are triplets; otherwise all reds come first, then all greens, then all
        // blues. With count = 4, colour 1 is at bytes 3, 4, 5 when packed and at bytes 1, 5, 9
        // when not.
        if (packed) {
            r = colours[3 * i], g = colours[3 * i + 1], b = colours[3 * i + 2];
        } else {
            r = colours[i], g = colours[count + i], b = colours[2 * count + i];
        }
        kelColor_rgbToHsv(hsvOut + 3 * i, r, g, b);
    }
}

int32_t kelColorPal_getColorDescr(void *context, int32_t colour, KelColorDescr *out) {
    State &s = state();
    // Recorded before the checks, so qhColor_lastContext also shows the context of a query that
    // failed.
    s.lastContext = context;
    if (s.failQueries || !out || colour < 0 || colour > 255) return -1;
    *out = {s.design[colour][0], s.design[colour][1], s.design[colour][2], colour};
    return 0;
}

int32_t kelColorDescr_getBestBWContrast(const KelColorDescr *descr, uint8_t *rgbOut) {
    if (state().failQueries || !descr || !rgbOut) return -1;
    // The weights add up to 1, so the brightness stays in 0..255 and the halves meet at 128. Pure
    // red gives 76.5 and gets white, pure green gives 150.45 and gets black.
    double lum = 0.30 * descr->red + 0.59 * descr->green + 0.11 * descr->blue;
    uint8_t v = lum < 128.0 ? 255 : 0;
    rgbOut[0] = rgbOut[1] = rgbOut[2] = v;
    return 0;
}

int32_t kelColor_elementColorFromRGB(void *context, const uint8_t *rgb, int32_t *colourOut) {
    State &s = state();
    s.lastContext = context;
    if (s.failQueries || !rgb || !colourOut) return -1;
    // Searches for the smallest squared distance. The largest possible one is 3 * 255 * 255 =
    // 195075, so entry 0 is always taken first, and the strict comparison keeps the lowest index
    // on a tie. On the grey ramp (10, 10, 11) is 1 away from entry 10 and 2 from entry 11, so 10
    // is returned.
    int32_t best = 0, bestD = INT32_MAX;
    for (int32_t i = 0; i < 256; ++i) {
        int32_t dr = s.design[i][0] - rgb[0], dg = s.design[i][1] - rgb[1],
                db = s.design[i][2] - rgb[2];
        int32_t d = dr * dr + dg * dg + db * db;
        if (d < bestD) best = i, bestD = d;
    }
    *colourOut = best;
    return 0;
}

int32_t kelWindow_backgroundCDGet(void *window, KelColorDescr *out) {
    if (state().failQueries || !window || !out) return -1;
    *out = static_cast<KelWindow *>(window)->background;
    return 0;
}

int32_t kelWindow_systemColorGet(int32_t index, KelColorDescr *out) {
    if (state().failQueries || !out || index < 0 || index >= 16) return -1;
    *out = state().system[index];
    return 0;
}

}  // extern "C"
