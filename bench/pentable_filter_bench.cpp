// The pen-table filter over a million elements in one chain (lines, shapes,
// arcs, cells with components; colours 0-255, levels 1-64, weights 0-15,
// one in ten with a range linkage) under a 100-section table, beside a plain
// loop that reads each element's symbology. Deferral is off, and filter marks
// are cleared between runs (untimed). Outputs only set standard styles, so
// every run does the same matching.
//
// Counters of BM_FilterBesidePlainLoop: filter_ns and plain_ns per element
// (fastest run of each) and ratio = filter / plain. BM_FilterWithTexts: the
// same with 5 % texts and a 100-row substitution list whose rows swap texts
// back and forth (same length in place, one pair in ten through the owner).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pentable/pentable.h"
#include "quillhost/design.h"
#include "quillhost/testing.h"

namespace {

constexpr int64_t kElements = 1000000;

void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

std::vector<uint8_t> element(int32_t type, int32_t level, int32_t colour, int32_t weight, int32_t fill,
                             bool component, size_t fixed, bool linkage, uint16_t entity) {
    std::vector<uint16_t> attrs;
    if (linkage) attrs = {KEL_LINKAGE_USERDATA | 7, 0, KEL_LINKAGE_RANGE, entity, 7, 0, 0, 0};
    std::vector<uint8_t> b(fixed + 2 * attrs.size(), 0);
    put16(b, 0, static_cast<uint32_t>(level & 0x3F) | (component ? 0x80u : 0u) | static_cast<uint32_t>(type) << 8);
    put16(b, 2, static_cast<uint32_t>((b.size() - 4) / 2));
    put16(b, KEL_EL_ATTRINDEX, static_cast<uint32_t>((fixed - 36) / 2));
    put16(b, KEL_EL_PROPERTIES, (attrs.empty() ? 0u : KEL_PROP_ATTRIBUTES) | static_cast<uint32_t>(level % 16));
    if (fill >= 0) put16(b, KEL_EL_FILL, 0x8000u | static_cast<uint32_t>(fill));
    put16(b, KEL_EL_SYMBOLOGY, static_cast<uint32_t>(colour) << 8);
    put16(b, KEL_EL_SYMBOLOGY + 2, static_cast<uint32_t>(weight));
    for (size_t i = 0; i < attrs.size(); ++i) put16(b, fixed + 2 * i, attrs[i]);
    return b;
}

std::vector<uint8_t> text(const std::string &s) {
    std::vector<uint8_t> b = element(KEL_TYPE_TEXT, 9, 1, 0, -1, false, (82 + s.size() + 1) & ~size_t{1}, false, 0);
    b[80] = static_cast<uint8_t>(s.size());
    std::memcpy(b.data() + 82, s.data(), s.size());
    return b;
}

std::string textName(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "T%04d", i);
    return b;
}

// The table: one to three mask criteria per section, a few sections with
// style names and with range lists, a catch-all last.
std::string tableText(bool substitutions) {
    std::mt19937 rng(1360);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::string t = "inherit-cell-section yes\n";
    if (substitutions)
        for (int i = 0; i < 50; ++i) {
            // Pairs that swap back and forth; one in ten changes the length.
            std::string a = textName(i), b = i % 10 == 0 ? textName(i) + "X" : "U" + textName(i).substr(1);
            t += "substitute \"" + a + "\" \"" + b + "\"\nsubstitute \"" + b + "\" \"" + a + "\"\n";
        }
    for (int s = 0; s < 99; ++s) {
        t += "section\n";
        int criteria = 1 + pick(3);
        for (int c = 0; c < criteria; ++c) {
            switch (pick(6)) {
            case 0: { int lo = pick(250); t += "  colour " + std::to_string(lo) + "-" + std::to_string(lo + pick(6)) + "\n"; break; }
            case 1: { int lo = 1 + pick(60); t += "  level " + std::to_string(lo) + "-" + std::to_string(lo + pick(4)) + "\n"; break; }
            case 2: t += "  weight " + std::to_string(pick(16)) + "\n"; break;
            case 3: t += std::string("  type ") + (pick(2) ? "line, arc" : "shape") + "\n"; break;
            case 4: t += "  class " + std::to_string(pick(16)) + "\n"; break;
            case 5: t += "  fill " + std::to_string(pick(256)) + "\n"; break;
            }
        }
        if (s % 20 == 7) t += "  style BORDER, DASH\n";
        if (s % 20 == 13) t += "  entity " + std::to_string(pick(100)) + "-" + std::to_string(100 + pick(100)) + ", 7\n";
        t += "  set-style " + std::to_string(pick(7)) + "\n";
    }
    t += "section \"rest\"\n  set-style 0\n";
    return t;
}

struct Data {
    std::vector<ElementDescr *> elements;  // every element, components included, in file order
    ElementDescr *chain = nullptr;
    QhPenTable *table = nullptr;
    bool texts = false;

    ~Data() { clear(); }
    void clear() {
        QhPenTableTargets tg{&dlmGlobals, &gReplaceTextElementOffset, &gAddLineStyleLinkageOffset, &gPenTableKelDesc};
        qhPenTable_uninstall(&tg);
        qhPenTable_free(table);
        table = nullptr;
        // Replaced text descriptors are in the chain, not in `elements`.
        kelElmdscr_freeAll(&chain);
        elements.clear();
    }
    void build(bool withTexts) {
        clear();
        texts = withTexts;
        qhDesign_reset();
        qhDesign_setDimension(3);
        std::mt19937 rng(27);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        ElementDescr *last = nullptr;
        auto link = [&](ElementDescr *d) {
            if (!chain) chain = d;
            else last->next = d, d->previous = last;
            last = d;
        };
        while (static_cast<int64_t>(elements.size()) < kElements) {
            int kind = pick(100);
            bool linkage = pick(10) == 0;
            ElementDescr *d = nullptr;
            auto make = [&](const std::vector<uint8_t> &b) {
                ElementDescr *e = nullptr;
                kelElmdscr_new(&e, b.data(), static_cast<uint32_t>(b.size()));
                return e;
            };
            int colour = pick(256), level = 1 + pick(64), weight = pick(16);
            if (withTexts && kind < 5) {
                d = make(text(textName(pick(50))));
            } else if (kind < 40) {
                d = make(element(KEL_TYPE_LINE, level, colour, weight, -1, false, 64, linkage, static_cast<uint16_t>(pick(300))));
            } else if (kind < 65) {
                d = make(element(KEL_TYPE_SHAPE, level, colour, weight, pick(2) ? pick(256) : -1, false, 44 + 5 * 12, linkage,
                                 static_cast<uint16_t>(pick(300))));
            } else if (kind < 85) {
                d = make(element(KEL_TYPE_ARC, level, colour, weight, -1, false, 168, linkage, static_cast<uint16_t>(pick(300))));
            } else {
                d = make(element(KEL_TYPE_CELL, level, colour, 0, -1, false, 132, false, 0));
                d->el[50 + 2 * pick(4)] = static_cast<uint8_t>(1u << pick(8));
                link(d);
                elements.push_back(d);
                for (int c = 0; c < 3; ++c) {
                    std::vector<uint8_t> b = element(KEL_TYPE_LINE, 1 + pick(64), pick(256), pick(16), -1, true, 64, false, 0);
                    kelElmdscr_appendElement(d, b.data(), static_cast<uint32_t>(b.size()));
                }
                for (ElementDescr *c = d->components; c; c = c->next) elements.push_back(c);
                continue;
            }
            if (pick(30) == 0) kelElement_setLineStyle(d, nullptr, nullptr, pick(2) ? "BORDER" : "OTHER", nullptr);
            link(d);
            elements.push_back(d);
        }
        std::string t = tableText(withTexts);
        table = qhPenTable_parse("bench.pen", t.data(), t.size());
        QhPenTableTargets tg{&dlmGlobals, &gReplaceTextElementOffset, &gAddLineStyleLinkageOffset, &gPenTableKelDesc};
        qhPenTable_install(table, &tg);
    }
};

Data &data(bool texts) {
    static Data *d = new Data;
    if (d->elements.empty() || d->texts != texts) d->build(texts);
    return *d;
}

// One pass of the filter in host order: each top-level element, a cell's
// components after it. Returns a checksum of the results.
int64_t filterPass(Data &d) {
    KelFileInfo info{};
    int32_t priority = 0;
    int64_t sum = 0;
    dlmGlobals.cellState = 0;
    for (ElementDescr *e = d.chain; e; e = e->next) {
        ElementDescr *slot = e;
        sum += vsdlm_viewFilter(0, 0, 0, &info, 0, &priority, &slot, 0);
        if (slot != e) {  // a text the owner replaced, in the chain in its place
            if (d.chain == e) d.chain = slot;
            e = slot;
        }
        for (ElementDescr **c = &e->components; *c; c = &(*c)->next)
            sum += vsdlm_viewFilter(0, 0, 0, &info, 0, &priority, c, 0);
    }
    return sum;
}

void clearMarks(Data &d) {
    for (ElementDescr *e = d.chain; e; e = e->next) {
        e->filterMark = 0;
        for (ElementDescr *c = e->components; c; c = c->next) c->filterMark = 0;
    }
}

int64_t plainPass(Data &d) {
    int64_t sum = 0;
    for (ElementDescr *e = d.chain; e; e = e->next) {
        int32_t c = 0, w = 0, s = 0;
        kelElement_getSymbology(&c, &w, &s, e);
        sum += c + w + s;
        for (ElementDescr *k = e->components; k; k = k->next) {
            kelElement_getSymbology(&c, &w, &s, k);
            sum += c + w + s;
        }
    }
    return sum;
}

double ms(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void run(benchmark::State &state, bool texts) {
    Data &d = data(texts);
    if (!dlmGlobals.sections) {
        state.SkipWithError("table not installed");
        return;
    }
    double bestFilter = 1e300, bestPlain = 1e300;
    int64_t sum = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clearMarks(d);
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        sum += filterPass(d);
        bestFilter = std::min(bestFilter, ms(t0));
        t0 = std::chrono::steady_clock::now();
        sum += plainPass(d);
        bestPlain = std::min(bestPlain, ms(t0));
    }
    benchmark::DoNotOptimize(sum);
    const double n = static_cast<double>(d.elements.size());
    state.counters["elements"] = n;
    state.counters["filter_ns"] = bestFilter * 1e6 / n;
    state.counters["plain_ns"] = bestPlain * 1e6 / n;
    state.counters["ratio"] = bestFilter / bestPlain;
    state.counters["filter_Melem_per_s"] = n / bestFilter / 1e3;
}

void BM_FilterBesidePlainLoop(benchmark::State &state) { run(state, false); }
void BM_FilterWithTexts(benchmark::State &state) { run(state, true); }

BENCHMARK(BM_FilterBesidePlainLoop)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FilterWithTexts)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
