// The expression evaluator: arithmetic with C's integer meaning, functions,
// published variables, addresses, and the refusals that keep it bounded.
#include <cmath>
#include <string>

#include "qhtest.h"
#include "quillhost/expression.h"
#include "quillhost/screens.h"

namespace {

// Feeds expression texts to kelCExpression_getValue and checks either the type and value of the
// result or the -1 with a non-empty error text. Results land in the one shared record v_, which
// the next successful eval overwrites, so checks on it have to follow their own eval directly.
// Symbols published by a test stay known to the evaluator between calls, and are read through the
// addresses of that test's locals. For this reason the evaluator is reset after each test.
class Expressions : public qhtest::HostTest {
  protected:
    void TearDown() override {
        // Goes before the base TearDown, which fails the test for host blocks still alive. It also
        // drops symbols whose addresses point at locals of the finished test body.
        qhExpression_reset();
        qhtest::HostTest::TearDown();
    }
    KelCExprValue v_{};
    int32_t eval(const char *text, int32_t context = 0) {
        return kelCExpression_getValue(&v_, context, text, 8);
    }
};

TEST_F(Expressions, IntegersAndDoublesFollowC) {
    // The type is compared as well as the value, so 7 / 2 has to be the integer 3, not 3.0. Powers
    // group from the right: 2^3^2 is 2^9 = 512, where grouping from the left would give 64.
    struct Case {
        const char *text;
        int32_t type;
        double value;
    } cases[] = {
        {"1 + 2 * 3", KEL_CEXPR_INTEGER, 7},
        {"(1 + 2) * 3", KEL_CEXPR_INTEGER, 9},
        {"7 / 2", KEL_CEXPR_INTEGER, 3},
        {"-7 / 2", KEL_CEXPR_INTEGER, -3},
        {"7.0 / 2", KEL_CEXPR_DOUBLE, 3.5},
        {"1e3 - 1", KEL_CEXPR_DOUBLE, 999},
        {"- -4", KEL_CEXPR_INTEGER, 4},
        {"-2^2", KEL_CEXPR_DOUBLE, -4},
        {"2^3^2", KEL_CEXPR_DOUBLE, 512},
        {"2^-1", KEL_CEXPR_DOUBLE, 0.5},
        {"2147483647 + 1", KEL_CEXPR_INTEGER, -2147483648.0},  // wraps
        {"3000000000", KEL_CEXPR_DOUBLE, 3e9},                  // too large for an integer
        {"-2147483647 - 1", KEL_CEXPR_INTEGER, -2147483648.0},
        {"abs(-5)", KEL_CEXPR_INTEGER, 5},
        {"abs(-2.5)", KEL_CEXPR_DOUBLE, 2.5},
        {"min(3, 4) + max(3, 4.5)", KEL_CEXPR_DOUBLE, 7.5},
        {"max(-1, -2)", KEL_CEXPR_INTEGER, -1},
        {"floor(2.7) + ceil(2.1)", KEL_CEXPR_DOUBLE, 5},
        {"sqrt(16)", KEL_CEXPR_DOUBLE, 4},
        {"atan2(1, 1) * 4", KEL_CEXPR_DOUBLE, M_PI},
        {"degrees(radians(90))", KEL_CEXPR_DOUBLE, 90},
        {"sin(radians(30))", KEL_CEXPR_DOUBLE, 0.5},
        {"cos(0) + tan(0) + asin(0) + acos(1) + atan(0)", KEL_CEXPR_DOUBLE, 1},
        {"pow(2, 10) + exp(0) + log(1) + fabs(-1)", KEL_CEXPR_DOUBLE, 1026},
        {" \t( ( 1 ) )\n", KEL_CEXPR_INTEGER, 1},
    };
    for (const Case &c : cases) {
        // Stops at the first refusal, since v_ would otherwise not hold this case's result.
        ASSERT_EQ(eval(c.text), 0) << c.text << ": " << qhExpression_lastError();
        EXPECT_EQ(v_.type, c.type) << c.text;
        double got = v_.type == KEL_CEXPR_DOUBLE ? v_.real : v_.integer;
        // The tolerance is relative above 1 and absolute below it: 1026 may be off by about 1e-9,
        // 0.5 by 1e-12.
        EXPECT_NEAR(got, c.value, 1e-12 * std::fmax(1.0, std::fabs(c.value))) << c.text;
    }
}

TEST_F(Expressions, RefusesWhatDoesNotEvaluate) {
    std::string deep(KEL_CEXPR_DEPTH_MAX + 1, '(');
    deep += "1" + std::string(KEL_CEXPR_DEPTH_MAX + 1, ')');
    std::string minus(KEL_CEXPR_DEPTH_MAX + 1, '-');  // chains of signs and powers nest too
    std::string powers = "2";
    // The loop includes the cap, so it appends KEL_CEXPR_DEPTH_MAX + 1 powers. The value would be
    // plain 2, which leaves the nesting as the only ground for refusal.
    for (int i = 0; i <= KEL_CEXPR_DEPTH_MAX; ++i) powers += "^1";
    // A 1 followed by blanks is a valid expression, so only its length, one over the cap, can make
    // it fail.
    std::string longText(KEL_CEXPR_TEXT_MAX + 1, ' ');
    longText[0] = '1';
    // &viewCtrlState evaluates by itself in context 0, as a later test shows, so the two cases
    // built on it prove that an address takes no part in arithmetic or signs.
    for (std::string text :
         {std::string(""), std::string("1 +"), std::string("(1"), std::string("1)"), std::string("1 / 0"),
          std::string("1.0 / 0"), std::string("sqrt(-1)"), std::string("nosuch"), std::string("nosuch(1)"),
          std::string("sin(1, 2)"), std::string("atan2(1)"), std::string("min()"), std::string("1 2"),
          std::string("1.2.3"), std::string("0x10"), std::string("&"), std::string("&1"), std::string("#"),
          std::string("&viewCtrlState + 1"), std::string("-&viewCtrlState"), deep, minus + "1", powers, longText}) {
        EXPECT_EQ(eval(text.c_str()), -1) << text;
        EXPECT_STRNE(qhExpression_lastError(), "") << text;
    }
    EXPECT_EQ(kelCExpression_getValue(nullptr, 0, "1", 8), -1);
    EXPECT_EQ(kelCExpression_getValue(&v_, 0, nullptr, 8), -1);
    // Exactly at the caps still evaluates.
    std::string edge(KEL_CEXPR_DEPTH_MAX - 1, '(');
    // One parenthesis fewer than the cap has to pass, where one more than the cap was refused
    // above.
    edge += "1" + std::string(KEL_CEXPR_DEPTH_MAX - 1, ')');
    EXPECT_EQ(eval(edge.c_str()), 0) << qhExpression_lastError();
    // Dropping one blank leaves exactly KEL_CEXPR_TEXT_MAX characters.
    longText.pop_back();
    EXPECT_EQ(eval(longText.c_str()), 0);
}

TEST_F(Expressions, PublishedVariablesAndAddresses) {
    int32_t frame = 7;
    double seconds = 0.5;
    ASSERT_EQ(kelCExpression_symbolPublish(0, "frame", 4, longTypeP, &frame), 0);
    ASSERT_EQ(kelCExpression_symbolPublish(0, "tSeconds", 4, doubleTypeP, &seconds), 0);
    // Mixing the two types gives a double: 7 * 2 + 0.5 = 14.5.
    ASSERT_EQ(eval("frame * 2 + tSeconds"), 0);
    EXPECT_EQ(v_.type, KEL_CEXPR_DOUBLE);
    EXPECT_DOUBLE_EQ(v_.real, 14.5);
    frame = 9;  // read through the address at each evaluation
    ASSERT_EQ(eval("frame"), 0);
    EXPECT_EQ(v_.type, KEL_CEXPR_INTEGER);
    EXPECT_EQ(v_.integer, 9);
    ASSERT_EQ(eval("&tSeconds"), 0);
    EXPECT_EQ(v_.type, KEL_CEXPR_POINTER);
    EXPECT_EQ(reinterpret_cast<double *>(v_.pointer), &seconds);

    // Contexts are separate; the host's own variables live in context 0.
    EXPECT_EQ(eval("frame", 8), -1);
    // The same name may be published again in another context, even with another type; this one
    // reads 0.5 from seconds.
    ASSERT_EQ(kelCExpression_symbolPublish(8, "frame", 4, doubleTypeP, &seconds), 0);
    ASSERT_EQ(eval("frame", 8), 0);
    EXPECT_DOUBLE_EQ(v_.real, 0.5);
    ASSERT_EQ(eval("&viewCtrlState", 0), 0);
    EXPECT_EQ(reinterpret_cast<int32_t *>(v_.pointer), viewCtrlState);
    EXPECT_EQ(eval("&viewCtrlState", 8), -1);
    // Without the & the name is refused, though its address can be taken in the same context.
    EXPECT_EQ(eval("viewCtrlState", 0), -1);

    // A type record of the caller's own with the same meaning is accepted.
    KelCType mine = {KEL_CEXPR_INTEGER, 4, "int"};
    EXPECT_EQ(kelCExpression_symbolPublish(0, "mine", 4, &mine, &frame), 0);
    // Differs from the accepted record in its second field, 8 instead of 4, so the
    // KEL_CEXPR_INTEGER kind alone is not enough.
    KelCType wrong = {KEL_CEXPR_INTEGER, 8, "int64"};
    // Each row spoils one argument and keeps the others valid, so a -1 can be traced to that
    // argument.
    struct Bad {
        const char *name;
        int32_t kind;
        const KelCType *type;
        void *address;
    } bad[] = {{"1x", 4, longTypeP, &frame},     {"a b", 4, longTypeP, &frame}, {"", 4, longTypeP, &frame},
               {nullptr, 4, longTypeP, &frame},  {"x", 3, longTypeP, &frame},   {"x", 4, nullptr, &frame},
               {"x", 4, &wrong, &frame},         {"x", 4, longTypeP, nullptr}};
    for (const Bad &b : bad)
        EXPECT_EQ(kelCExpression_symbolPublish(0, b.name, b.kind, b.type, b.address), -1)
            << (b.name ? b.name : "(null)");
    std::string longName(KEL_CEXPR_NAME_MAX + 1, 'a');
    EXPECT_EQ(kelCExpression_symbolPublish(0, longName.c_str(), 4, longTypeP, &frame), -1);
    // Now exactly KEL_CEXPR_NAME_MAX characters, the longest name accepted.
    longName.pop_back();
    EXPECT_EQ(kelCExpression_symbolPublish(0, longName.c_str(), 4, longTypeP, &frame), 0);

    EXPECT_EQ(kelCExpression_symbolUnpublish(0, "frame"), 0);
    // The name is already gone, and removing an unknown name is an error rather than a silent
    // success.
    EXPECT_EQ(kelCExpression_symbolUnpublish(0, "frame"), -1);
    EXPECT_EQ(eval("frame"), -1);
}

}  // namespace
