// Registration: classes, dispids, refusals of colliding ids and oversized
// names, growth, and the object dump.
#include <string>

#include "automation_support.h"

namespace {

using namespace autotest;
using autoint::kFailure;

class Registry : public AutomationTest {};

std::string dump() {
    testing::internal::CaptureStdout();
    oleDLM_verifyObjects();
    return testing::internal::GetCapturedStdout();
}

TEST_F(Registry, HostLibraryDump) {
    library();
    std::string d = dump();
    for (const char *line : {
             "Object Application, ", "  Methods :\n",
             "    Add, Table 10, index 1, type Function Returning Integer*4\n      Arguments :\n"
             "        1: type Integer*4\n        2: type Integer*4\n",
             "    Echo, Table 10, index 3, type Method\n      Arguments :\n        1: type String\n",
             "    Fill, Table 10, index 6, type Method\n      Arguments :\n        1: type Double Array by reference\n",
             "    Version, Table 10, index 13, type Property Get Returning String\n",
             "    MaxViews, Table 1004, index 1, type Property Get Returning Integer*2\n",
             "    Design, Table 1023, index 1, type Property Get Returning Object\n",
             "    Point, Table 1022, index 1, type Property Get Returning Object\n",
             "Object Design, 3 methods[32 allocated]\n",
             "    Point, Table 12, index 3, type Property Get Returning Object\n",
             "Object Point, 8 methods[32 allocated]\n",
             "    X, Table 11, index 1, type Property Put\n      Arguments :\n        1: type Double\n"
             "    X, Table 11, index 2, type Property Get Returning Double\n",
             "    Tag, Table 11, index 6, type Property Put\n",
         })
        EXPECT_NE(d.find(line), std::string::npos) << line << "\nin\n" << d;
    EXPECT_LT(d.find("Object Point"), d.find("Object Design"));  // newest class first
    // the dispids follow the tables
    struct {
        const char *name;
        DISPID id;
    } ids[] = {{"Add", 641}, {"version", 653}, {"MAXVIEWS", 64257}, {"Design", 1023 * 64 + 1}, {"Point", 1022 * 64 + 1}};
    for (auto &e : ids) EXPECT_EQ(id(app_, e.name), e.id) << e.name;
}

TEST_F(Registry, ClassNamesAndStates) {
    char dotted[] = ".ThingObj", plain[] = "WidgetObj", app[] = "Application";
    EXPECT_EQ(oleDLM_protoAddObjProp(nullptr, 1, plain, 1, 2, KEL_PROTO_INT4, nullptr), kFailure);  // no class yet
    EXPECT_EQ(oleDLM_protoAddObj(nullptr, 20, dotted, 5), 0);
    EXPECT_STREQ(dotted, ".Thing");  // the caller's string loses "Obj"
    EXPECT_EQ(oleDLM_protoAddObj(nullptr, 21, plain, 6), 0);
    EXPECT_STREQ(plain, "Widget");
    EXPECT_EQ(oleDLM_protoAddObj(nullptr, 0, app, 0), 0);
    autoint::AutoClass *thing = autoint::findClass("Thing"), *widget = autoint::findClass("WidgetObj");
    ASSERT_NE(thing, nullptr);
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(thing->single);
    EXPECT_FALSE(widget->single);
    EXPECT_EQ(thing->firstArg, 2);
    EXPECT_EQ(autoint::application(false)->firstArg, 1);
    EXPECT_EQ(autoint::findClass(".ThingObj"), thing);
    char longName[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefg";  // 33 characters
    testing::internal::CaptureStdout();
    EXPECT_EQ(oleDLM_protoAddObj(nullptr, 22, longName, 1), kFailure);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("refused"), std::string::npos);
    char exact[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef";
    EXPECT_EQ(oleDLM_protoAddObj(nullptr, 22, exact, 1), 0);
}

// Dispids that would collide are refused; accepted ones keep their numbers.
TEST_F(Registry, CollidingDispidsAreRefused) {
    ASSERT_EQ(oleDLM_protoBeginTable(nullptr, 10), 0);
    char n[] = "Member";
    testing::internal::CaptureStdout();
    EXPECT_EQ(oleDLM_protoAddCmdV(nullptr, 10, 0, n, 63, 0, 0), 0);
    EXPECT_EQ(oleDLM_protoAddCmdV(nullptr, 10, 0, n, 64, 0, 0), kFailure);  // would be table 11's
    EXPECT_EQ(oleDLM_protoAddCmdV(nullptr, 1003, 0, n, 1, 0, 0), 0);
    EXPECT_EQ(oleDLM_protoAddCmdV(nullptr, 1004, 0, n, 1, 0, 0), kFailure);  // the module's tables
    EXPECT_EQ(oleDLM_protoAddCmdV(nullptr, -1, 0, n, 1, 0, 0), kFailure);
    EXPECT_EQ(oleDLM_protoAddObjProp(nullptr, 10, n, 64, KEL_PROTO_NO_ACCESSOR, KEL_PROTO_INT4, nullptr), kFailure);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("refused"), std::string::npos);

    const int32_t one = 1, zero = 0;
    testing::internal::CaptureStdout();
    for (int k = 1; k <= 63; ++k) {
        char c[16];
        std::snprintf(c, sizeof c, "New%d", k);
        ASSERT_EQ(oleDLM_protoAddConstV(nullptr, 0, c, KEL_PROTO_OBJECT, "X", &zero), 0);
        std::snprintf(c, sizeof c, "Shared%d", k);
        ASSERT_EQ(oleDLM_protoAddConstV(nullptr, 0, c, KEL_PROTO_OBJECT, "X", &one), 0);
    }
    char c64[] = "New64", s64[] = "Shared64";
    EXPECT_EQ(oleDLM_protoAddConstV(nullptr, 0, c64, KEL_PROTO_OBJECT, "X", &zero), kFailure);
    EXPECT_EQ(oleDLM_protoAddConstV(nullptr, 0, s64, KEL_PROTO_OBJECT, "X", &one), kFailure);
    // plain constants: 64257 .. 64319, then 64321; the 1135th would reach table 1022
    for (int k = 1; k <= 1134; ++k) {
        char c[16];
        std::snprintf(c, sizeof c, "C%d", k);
        ASSERT_EQ(oleDLM_protoAddConstV(nullptr, 0, c, KEL_PROTO_INT4, nullptr, &one), 0) << k;
    }
    char last[] = "C1135";
    EXPECT_EQ(oleDLM_protoAddConstV(nullptr, 0, last, KEL_PROTO_INT4, nullptr, &one), kFailure);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(qhAutomation_application(&automationExports(), &app_), S_OK);
    struct {
        const char *name;
        DISPID id;
    } ids[] = {{"C1", 64257}, {"C63", 64319}, {"C64", 64321}, {"C1134", 1021 * 64 + 63},
               {"New63", 1022 * 64 + 63}, {"Shared63", 1023 * 64 + 63}, {"Member", 10 * 64 + 63}};
    for (auto &e : ids) EXPECT_EQ(id(app_, e.name), e.id) << e.name;
}

// Names beyond a pool block and parameter lists beyond 128 get blocks of
// their own; a failed growth leaves both member arrays as they were.
TEST_F(Registry, LargeEntriesAndFailedGrowth) {
    ASSERT_EQ(oleDLM_protoBeginTable(nullptr, 10), 0);
    std::string big(700, 'n');
    EXPECT_EQ(oleDLM_protoAddCmdV(nullptr, 10, 0, big.data(), 1, 0, 0), 0);
    char many[] = "Many";
    // 200 Integer*4 parameters through the variadic list
#define P10 KEL_PROTO_INT4, KEL_PROTO_INT4, KEL_PROTO_INT4, KEL_PROTO_INT4, KEL_PROTO_INT4, \
            KEL_PROTO_INT4, KEL_PROTO_INT4, KEL_PROTO_INT4, KEL_PROTO_INT4, KEL_PROTO_INT4
#define P50 P10, P10, P10, P10, P10
    EXPECT_EQ(oleDLM_protoAddCmdV(nullptr, 10, 0, many, 2, 1, 200, P50, P50, P50, P50), 0);
    char small[] = "Small";
    EXPECT_EQ(oleDLM_protoAddCmdV(nullptr, 10, 0, small, 3, 1, 1, KEL_PROTO_STRING), 0);
    std::string d = dump();
    EXPECT_NE(d.find("        200: type Integer*4\n"), std::string::npos);
    EXPECT_NE(d.find("    " + big + ", Table 10"), std::string::npos);
    EXPECT_NE(d.find("    Small, Table 10, index 3, type Method\n      Arguments :\n        1: type String\n"),
              std::string::npos);
    autoint::AutoClass *app = autoint::application(false);
    for (int k = 4; k <= 32; ++k) {
        char m[8];
        std::snprintf(m, sizeof m, "M%d", k);
        ASSERT_EQ(oleDLM_protoAddCmdV(nullptr, 10, 0, m, k, 0, 0), 0);
    }
    ASSERT_EQ(app->idata.cMembers, 32u);
    for (int fail = 1; fail <= 2; ++fail) {  // either of the two new arrays
        autoint::failAllocationAfter(fail);
        char m[] = "M33";
        EXPECT_EQ(oleDLM_protoAddCmdV(nullptr, 10, 0, m, 33, 0, 0), kFailure);
        autoint::failAllocationAfter(0);
        EXPECT_EQ(app->capacity, 32);
        EXPECT_EQ(app->idata.cMembers, 32u);
    }
    char m[] = "M33";
    EXPECT_EQ(oleDLM_protoAddCmdV(nullptr, 10, 0, m, 33, 0, 0), 0);
    EXPECT_EQ(app->capacity, 64);
    ASSERT_EQ(qhAutomation_application(&automationExports(), &app_), S_OK);
    EXPECT_EQ(id(app_, "M33"), 10 * 64 + 33);
    EXPECT_EQ(id(app_, big.c_str()), 641);
}

}  // namespace
