// Text substitution, its keywords and the clock.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "internal.h"

namespace pt {

bool localClock(std::tm *out) {
    std::time_t now = std::time(nullptr);
    return localtime_r(&now, out) != nullptr;
}
ClockFunction gClock = localClock;

namespace {

constexpr size_t kTextMax = 255;

void copyBounded(char (&to)[kTextMax + 1], const char *from) {
    size_t n = 0;
    while (n < kTextMax && from[n]) ++n;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

void monthName(int32_t month, char *out) {
    char name[KEL_RSC_STRING_MAX] = {};
    KelDesc *saved = currKelDescP;
    if (gPenTableKelDesc) currKelDescP = gPenTableKelDesc;
    if (kelResource_loadFromStringList(name, nullptr, 2, month) != 0) name[0] = '\0';
    currKelDescP = saved;
    std::memcpy(out, name, sizeof name);
}

// The keyword a text is (any case), replaced in place.
void replaceKeyword(char (&text)[kTextMax + 1], size_t originalLength) {
    if (strcasecmp(text, "_FILEA_") == 0) {
        // The host's path is never shortened in place.
        char path[kTextMax + 1];
        copyBounded(path, tcbP ? tcbP->dgnFileName : "");
        kelFile_abbreviateName(path, static_cast<int32_t>(originalLength));
        copyBounded(text, path);
    } else if (strcasecmp(text, "_FILE_") == 0) {
        copyBounded(text, tcbP ? tcbP->dgnFileName : "");
    } else if (strcasecmp(text, "_TIME_") == 0 || strcasecmp(text, "_DATE_") == 0) {
        std::tm t{};
        if (!gClock || !gClock(&t)) std::memset(&t, 0, sizeof t);
        if (strcasecmp(text, "_TIME_") == 0) {
            std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", t.tm_hour, t.tm_min, t.tm_sec);
        } else {
            char month[KEL_RSC_STRING_MAX];
            monthName(t.tm_mon, month);
            int year = ((t.tm_year + 1900) % 100 + 100) % 100;
            std::snprintf(text, sizeof text, "%.2d %s %.2d", t.tm_mday, month, year);
        }
    }
}

}  // namespace

void substituteText(ElementDescr **descriptor, int32_t fileNumber, StringList *substitutions) {
    ElementDescr *d = *descriptor;
    char original[KEL_TEXT_MAX + 1] = {};
    if (kelText_extractString(original, d) != 0) return;
    int32_t row = 0;
    if (kelStringList_searchByColumn(&row, substitutions, original, 0, 0, 0, 2, 0) != 0) return;
    char *replacement = nullptr;
    if (row < 0 || row > (INT32_MAX - 1) / 2 ||
        kelStringList_getMember(&replacement, nullptr, substitutions, 2 * row + 1) != 0 || !replacement)
        return;
    char text[kTextMax + 1];
    if (char *expanded = kelSystem_expandCfgVar(replacement)) {
        copyBounded(text, expanded);
        dlmSystem_kelFree(expanded);
    } else {
        copyBounded(text, replacement);
    }
    replaceKeyword(text, std::strlen(original));

    size_t length = std::strlen(text);
    uint32_t at = textCountOffset();
    uint32_t bytes = elementBytes(d);
    bool countInside = at < bytes;
    size_t stored = countInside ? d->el[at] : 0;
    if (countInside && length == stored && at + 2 + length <= bytes) {
        std::memcpy(d->el + at + 2, text, length);
        return;
    }
    callOwner(descriptor, fileNumber, gReplaceTextElementOffset, reinterpret_cast<intptr_t>(text));
}

}  // namespace pt
