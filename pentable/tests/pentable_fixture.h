// Elements, tables and the filter's variables for the pen-table tests.
#pragma once
// Tests name only the element fields a case is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../internal.h"
#include "qhtest.h"
#include "quillhost/design.h"
#include "quillhost/testing.h"

namespace pttest {

inline void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Fields {
    int32_t type = KEL_TYPE_LINE;
    int32_t level = 1, colour = 0, weight = 0, style = 0, cls = 0, fill = -1;
    bool component = false;
    bool attributeFlag = false;          // set with attributes, or alone
    std::vector<uint16_t> attributes;    // attribute words after the fixed part
    uint32_t fixed = 56;                 // bytes before the attribute data
    uint16_t levelUsage[4] = {};         // cells
};

// Element bytes (word 1 and the attribute index set).
inline std::vector<uint8_t> bytes(const Fields &s) {
    std::vector<uint8_t> b(s.fixed + 2 * s.attributes.size(), 0);
    put16(b, 0, static_cast<uint16_t>((s.level & 0x3F) | (s.component ? 0x80 : 0) | (s.type << 8)));
    put16(b, 2, static_cast<uint16_t>((b.size() - 4) / 2));
    put16(b, KEL_EL_ATTRINDEX, static_cast<uint16_t>((s.fixed - 36) / 2));
    uint16_t props = static_cast<uint16_t>(s.cls & 0xF);
    if (s.attributeFlag || !s.attributes.empty()) props |= KEL_PROP_ATTRIBUTES;
    put16(b, KEL_EL_PROPERTIES, props);
    if (s.fill >= 0) put16(b, KEL_EL_FILL, static_cast<uint16_t>(0x8000 | s.fill));
    put32(b, KEL_EL_SYMBOLOGY,
          static_cast<uint32_t>(s.style & 0xFF) | static_cast<uint32_t>(s.colour & 0xFF) << 8 |
              static_cast<uint32_t>(s.weight & 0x1F) << 16);
    if (s.type == KEL_TYPE_CELL && s.fixed >= 58)
        for (int i = 0; i < 4; ++i) put16(b, 50 + 2 * i, s.levelUsage[i]);
    for (size_t i = 0; i < s.attributes.size(); ++i) put16(b, s.fixed + 2 * i, s.attributes[i]);
    return b;
}

inline ElementDescr *make(const Fields &s) {
    std::vector<uint8_t> b = bytes(s);
    ElementDescr *d = nullptr;
    EXPECT_EQ(kelElmdscr_new(&d, b.data(), static_cast<uint32_t>(b.size())), 0);
    return d;
}

// A range linkage of 8 words: entity (signed 16 bits) and 32-bit value.
inline std::vector<uint16_t> rangeLinkage(int16_t entity, uint32_t value, uint16_t number = KEL_LINKAGE_RANGE) {
    return {static_cast<uint16_t>(KEL_LINKAGE_USERDATA | 7), 0, number, static_cast<uint16_t>(entity),
            static_cast<uint16_t>(value), static_cast<uint16_t>(value >> 16), 0, 0};
}

inline QhPenTableTargets targets() {
    return {&dlmGlobals, &gReplaceTextElementOffset, &gAddLineStyleLinkageOffset, &gPenTableKelDesc};
}

// Each test starts with no table, an empty 2-D design and the real clock.
class PenTest : public qhtest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        qhDesign_reset();
        pt::resetIndex();
        pt::gCellSection = nullptr;
        pt::gClock = pt::localClock;
    }
    void TearDown() override {
        QhPenTableTargets t = targets();
        qhPenTable_uninstall(&t);
        pt::resetIndex();
        pt::gClock = pt::localClock;
        HostTest::TearDown();
    }
    // Parses and installs a table that must be valid.
    void install(const std::string &text) {
        QhPenTable *t = qhPenTable_parse("test.pen", text.data(), text.size());
        ASSERT_NE(t, nullptr);
        for (int32_t i = 0; i < qhPenTable_messageCount(t); ++i)
            if (int32_t e = 0; qhPenTable_message(t, i, nullptr, &e) && e)
                ADD_FAILURE() << qhPenTable_message(t, i, nullptr, nullptr);
        QhPenTableTargets tg = targets();
        EXPECT_EQ(qhPenTable_install(t, &tg), 0);
        qhPenTable_free(t);
    }
    int32_t filter(ElementDescr **d, int32_t *priority = nullptr, int32_t deferAllowed = 1,
                   int32_t file = 0) {
        KelFileInfo info{};
        info.fileNumber = file;
        int32_t p = 0;
        return vsdlm_viewFilter(0, 0, 0, &info, 0, priority ? priority : &p, d, deferAllowed);
    }
    // Filters a fresh element (mark clear) and frees it.
    int32_t filterOnce(const Fields &s, int32_t file = 0) {
        ElementDescr *d = make(s);
        int32_t r = filter(&d, nullptr, 1, file);
        kelElmdscr_freeAll(&d);
        return r;
    }
};

}  // namespace pttest
