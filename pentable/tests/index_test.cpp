/*
 * Builds random section chains and random elements and requires the indexed search to return the
 * same section as a plain walk of the chain, or null where the walk finds none. The sections are
 * filled in directly, without parser or installation, so the test itself links them, frees their
 * style lists and resets the index around each table.
 */
#include <random>
#include <string>
#include <vector>

#include "pentable_fixture.h"

namespace {

using pttest::PenTest;
using pttest::Fields;

// Random tables and elements: the index gives exactly the walk's first match.
TEST_F(PenTest, IndexedMatchEqualsTheWalk) {
    std::mt19937 rng(20270101);
    auto pick = [&](int n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
    const char *kStyles[] = {"0", "1", "3", "BORDER", "DASH", "7"};
    const char *kRanges[] = {"", "", "", "10-20", "5, 7", "-5", "100000-200000", "abc, 3", "4294967295"};
    for (int table = 0; table < 40; ++table) {
        // Every fourth table has 1 to 200 sections, the others 1 to 12, so both long and short
        // chains are searched.
        int n = 1 + pick(table % 4 == 0 ? 200 : 12);
        std::vector<PenTableSection> sections(static_cast<size_t>(n));
        std::vector<StringList *> lists;
        for (int i = 0; i < n; ++i) {
            PenTableSection &s = sections[static_cast<size_t>(i)];
            s = {};
            // Narrow masks so that some sections fail and later ones are reached.
            for (int k = 0; k < 1 + pick(3); ++k) s.criteria |= 1u << pick(8);
            // ANDing two random words leaves each bit set with a chance of 1/4, and the OR used
            // for types gives 3/4.
            s.weightMask = rng() & rng();
            s.classMask = rng() & rng();
            for (auto &w : s.levelMask) w = static_cast<uint16_t>(rng() & rng());
            for (auto &w : s.typeMask) w = rng() | rng();
            for (auto &w : s.fileMask) w = rng() & rng();
            for (auto &w : s.colorMask) w = rng() & rng() & rng();
            for (auto &w : s.fillMask) w = rng() & rng();
            std::strcpy(s.entityRanges, kRanges[pick(9)]);
            std::strcpy(s.valueRanges, pick(4) ? "" : kRanges[pick(9)]);
            if (s.criteria & PEN_CRITERION_STYLE) {
                s.styleNames = kelStringList_create();
                lists.push_back(s.styleNames);
                // The bound is drawn anew on each test of the loop, but it is at least 1, so the
                // list gets one or two names and is never empty.
                for (int k = 0; k < 1 + pick(2); ++k) kelStringList_append(s.styleNames, kStyles[pick(6)], nullptr);
            }
            if (pick(10) == 0) s.criteria = 0;  // a catch-all now and then
            s.next = i + 1 < n ? &sections[static_cast<size_t>(i + 1)] : nullptr;
        }
        pt::resetIndex();
        const int32_t kTypes[] = {KEL_TYPE_LINE, KEL_TYPE_SHAPE, KEL_TYPE_ARC, KEL_TYPE_CELL, KEL_TYPE_TEXT, 100};
        for (int e = 0; e < 300; ++e) {
            Fields sp;
            sp.type = kTypes[pick(6)];
            sp.level = 1 + pick(64);
            sp.colour = pick(256);
            sp.weight = pick(32);
            sp.style = pick(8);
            sp.cls = pick(16);
            sp.fill = pick(3) ? -1 : pick(256);
            if (sp.type == KEL_TYPE_CELL) {
                sp.fixed = 100;
                for (auto &u : sp.levelUsage) u = pick(2) ? 0 : static_cast<uint16_t>(rng());
            }
            if (pick(4) == 0) sp.attributes = pttest::rangeLinkage(static_cast<int16_t>(pick(40) - 8), rng() % 300000);
            else if (pick(6) == 0) sp.attributeFlag = true;
            ElementDescr *d = pttest::make(sp);
            // The names include "7", which is also a possible style number, so a mix-up of name
            // and number would show.
            if (pick(5) == 0) kelElement_setLineStyle(d, nullptr, nullptr, kStyles[3 + pick(3)], nullptr);
            int32_t file = pick(20) == 0 ? 256 + pick(10) : pick(8);
            // Each search gets its own query, so nothing the first may leave in it can influence
            // the second.
            pt::ElementQuery q1(d, file), q2(d, file);
            const PenTableSection *walk = pt::matchWalk(&sections[0], q1);
            const PenTableSection *indexed = pt::matchIndexed(&sections[0], q2);
            ASSERT_EQ(walk, indexed) << "table " << table << " element " << e;
            kelElmdscr_freeAll(&d);
        }
        for (StringList *l : lists) kelStringList_free(l);
        // The sections die at the end of this pass, so the index must not keep anything built from
        // them.
        pt::resetIndex();
    }
}

}  // namespace
