// A matching section's outputs, and line styles through the owner.
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace pt {

int32_t callOwner(ElementDescr **descriptor, int32_t fileNumber, KelFunction fn, intptr_t argument) {
    KelDesc *saved = currKelDescP;
    if (gPenTableKelDesc) currKelDescP = gPenTableKelDesc;
    int32_t r = kelModify_elementDescr(descriptor, fileNumber, 1, fn, argument, 0);
    currKelDescP = saved;
    return r;
}

void lineStyleText(const PenSectionOutput &out, char (&text)[PEN_LINESTYLE_MAX + 1]) {
    size_t n = 0;
    while (n < PEN_LINESTYLE_MAX && out.lineStyle[n]) ++n;
    std::memcpy(text, out.lineStyle, n);
    text[n] = '\0';
}

int32_t standardStyle(const char *text) {
    const char *p = text;
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (blank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return -1;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (v < 1000) v = v * 10 + (*p - '0');
    while (blank(*p)) ++p;
    if (*p) return -1;
    if (negative) v = -v;
    return v >= 0 && v <= 6 ? static_cast<int32_t>(v) : -1;
}

namespace {

void setColour(ElementDescr *d, int32_t colour) {
    // Bits 8-15 of the symbology word; the rest of the word stays.
    if (elementBytes(d) < KEL_EL_SYMBOLOGY + 4) return;
    d->el[KEL_EL_SYMBOLOGY + 1] = static_cast<uint8_t>(colour & 0xFF);
}

void setLineStyle(const PenTableSection *s, const FilterCall &call, bool inherited) {
    const PenSectionOutput &out = s->output;
    char name[PEN_LINESTYLE_MAX + 1];
    lineStyleText(out, name);
    int32_t number = standardStyle(name);
    if (number >= 0) {
        kelElement_setSymbology(*call.descriptor, nullptr, nullptr, &number);
        return;
    }
    KelLineStyleParams params{};
    params.modifiers = 1;
    params.scale = out.styleScale;
    const KelLineStyleParams *p = out.styleScale != 0.0 ? &params : nullptr;
    bool named = false;
    if (!inherited) {
        ElementQuery q(*call.descriptor, call.fileNumber);
        named = q.hasNamedStyle();
    }
    if (named) {
        kelElement_setLineStyle(*call.descriptor, nullptr, nullptr, name, p);
    } else {
        PenLineStyleArgument argument{&out, p};
        callOwner(call.descriptor, call.fileNumber, gAddLineStyleLinkageOffset,
                  reinterpret_cast<intptr_t>(&argument));
    }
}

}  // namespace

int32_t applySection(const PenTableSection *s, const FilterCall &call, bool inherited) {
    const PenSectionOutput &out = s->output;
    if (out.action == PEN_ACTION_DROP) return PEN_RESULT_SKIP;
    if ((out.outputs & PEN_OUTPUT_DEFER) && call.deferAllowed) {
        if (call.priorityOut) *call.priorityOut = out.priority;
        (*call.descriptor)->filterMark = 0;
        return PEN_RESULT_DEFERRED;
    }
    ElementDescr *d = *call.descriptor;
    if (out.outputs & PEN_OUTPUT_COLOR) setColour(d, out.color);
    if (out.outputs & PEN_OUTPUT_FILL) kelElement_setFillColor(d, out.fillColor);
    if (out.outputs & PEN_OUTPUT_WEIGHT) {
        int32_t weight = out.weight;
        kelElement_setSymbology(d, nullptr, &weight, nullptr);
    }
    if (out.outputs & PEN_OUTPUT_STYLE) setLineStyle(s, call, inherited);
    if (out.action == PEN_ACTION_ENTRY) {
        if (!s->elementEntry) return PEN_RESULT_DRAW;
        return basicUpdateHook_executeElementEntry(s->elementEntry, s->entryArgument, call.descriptor,
                                                   call.hostValue, call.fileInfo, call.priorityOut);
    }
    return out.action;
}

}  // namespace pt
