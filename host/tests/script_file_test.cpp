// Script files: the records they fill, and every refusal naming the file
// and the place.
#include <cstring>
#include <string>

#include "qhtest.h"
#include "quillhost/animscript.h"
#include "quillhost/expression.h"
#include "quillhost/stringlist.h"

namespace {

// Loads script texts from memory and checks the records they turn into, or the message given when
// they are refused. The read helper passes dir/s.json as the file's path, which is the base for
// the design name and the prefix of messages. A loaded script is walked through string lists whose
// members carry a text and a data record. It has to be released with qhScript_free, which also
// withdraws the variables it published.
class ScriptFiles : public qhtest::HostTest {
  protected:
    void TearDown() override {
        // Runs before the base TearDown so that symbols left by a failed test are gone when live
        // host blocks are checked.
        qhExpression_reset();
        qhtest::HostTest::TearDown();
    }
    int32_t read(const std::string &text, AnimScriptFile **f) {
        return qhScript_loadBuffer(f, text.data(), text.size(), "dir/s.json", design_, error_, sizeof error_);
    }
    // Kept in the fixture so that the message and the resolved design name can still be examined
    // after read returns.
    char error_[4096] = {}, design_[KEL_MAXPATH] = {};
};

TEST_F(ScriptFiles, EntriesAndVariables) {
    AnimScriptFile *f = nullptr;
    ASSERT_EQ(read(R"({"design": "scene.json", "script": {"entries": [
        {"kind": "actor", "name": "ROBOT", "file": "scene.json", "begin": 2, "end": 9,
         "rotation": ["0", 0, "frame"]},
        {"kind": "path", "name": "ROBOT", "file": "scene.json", "begin": 3, "tag": 5, "easing": 2,
         "placement": {"origin": [1, 2, 3]}, "parameters": [0.25, 0.75], "distance": "pathLength / 2"},
        {"kind": "subscript", "begin": 50, "repeat": 2, "script": {"entries": [
          {"kind": "keyframe", "name": "K", "file": "scene.json", "begin": 1, "interpolation": "smooth", "skip": true}]}}],
        "variables": [{"name": "spin", "expression": "frame * 2"}]}})",
                   &f),
              0)
        << error_;
    // The design name is taken relative to the script's own directory.
    EXPECT_STREQ(design_, "dir/scene.json");
    AnimScript *s = qhScript_record(f);
    char *name = nullptr, *file = nullptr;
    StringListInfo *info = nullptr;
    // An entry spans several list members. Its name and data record sit at the first and its file
    // at the next; the three entries here start at members 1, 5 and 9.
    ASSERT_EQ(kelStringList_getMember(&name, &info, s->entries, 1), 0);
    ASSERT_EQ(kelStringList_getMember(&file, nullptr, s->entries, 2), 0);
    EXPECT_STREQ(name, "ROBOT");
    EXPECT_STREQ(file, "scene.json");
    auto *e = static_cast<const ScriptEntry *>(info->data);
    EXPECT_EQ(e->type, ANIM_ENTRY_ACTOR);
    EXPECT_EQ(e->begin, 2);
    EXPECT_EQ(e->end, 9);
    // The rotation fills slots 0 to 2, and its plain number 0 is stored as the text "0", like the
    // quoted expressions.
    EXPECT_STREQ(e->u.actor[1], "0");
    EXPECT_STREQ(e->u.actor[2], "frame");
    EXPECT_EQ(e->u.actor[3], nullptr) << "no translation given";
    ASSERT_EQ(kelStringList_getMember(nullptr, &info, s->entries, 5), 0);
    e = static_cast<const ScriptEntry *>(info->data);
    EXPECT_EQ(e->end, 3) << "end defaults to begin";
    EXPECT_EQ(e->u.path.tag, 5);
    // Only an origin was given: its y lands in the last column of row 1, while the rotation part
    // stays the identity, as the next check shows.
    EXPECT_EQ(e->u.path.placement.form3d[1][3], 2);
    EXPECT_EQ(e->u.path.placement.form3d[1][1], 1);
    EXPECT_EQ(e->u.path.endParam, 0.75);
    EXPECT_EQ(e->u.path.hasDistance, 1);
    // The distance is kept as text and not evaluated while loading, so pathLength need not be
    // known yet.
    EXPECT_STREQ(e->u.path.distance, "pathLength / 2");
    ASSERT_EQ(kelStringList_getMember(nullptr, &info, s->entries, 9), 0);
    e = static_cast<const ScriptEntry *>(info->data);
    EXPECT_EQ(e->u.sub.repeat, 2);
    // A sub-script has an entry list of its own, numbered from 1 again.
    ASSERT_EQ(kelStringList_getMember(nullptr, &info, e->u.sub.script.entries, 1), 0);
    auto *inner = static_cast<const ScriptEntry *>(info->data);
    // The word "smooth" is stored as the number 1.
    EXPECT_EQ(inner->u.keyFrame.interpolation, 1);
    EXPECT_EQ(inner->skip, 1);
    EXPECT_EQ(kelStringList_getMember(nullptr, nullptr, s->entries, 12), KEL_STRINGLIST_NOTFOUND);
    // The variable: its expression with the double it fills, published by name.
    char *expr = nullptr;
    // For variables the member text is the expression, not the name; the name spin only shows up
    // once the variables are published.
    ASSERT_EQ(kelStringList_getMember(&expr, &info, s->variables, 1), 0);
    EXPECT_STREQ(expr, "frame * 2");
    *static_cast<double *>(info->data) = 4.5;
    // Publishing ties spin to the double in the record and does not evaluate its expression. The
    // 4.5 stored by hand is what gets read, so spin * 2 gives 9 although frame was never
    // published.
    ASSERT_EQ(qhScript_publishVariables(f, 0), 0);
    KelCExprValue v;
    ASSERT_EQ(kelCExpression_getValue(&v, 0, "spin * 2", 8), 0);
    EXPECT_EQ(v.real, 9);
    // Has to unpublish as well as free, or the evaluator would go on reading a double inside
    // released memory.
    qhScript_free(f);
    EXPECT_EQ(kelCExpression_getValue(&v, 0, "spin", 8), -1) << "unpublished with the file";
}

TEST_F(ScriptFiles, RefusalsNameTheFileAndThePlace) {
    // 300 characters, well past the limit of 259 for a distance.
    std::string longDistance(300, 'x');
    // The message is a part that must occur in the error text, so most cases give only the place
    // and the reason. In the first case 2:25 is line and column: the 25th character of the second
    // line is the brace found where the entries list should go on or close.
    struct Case {
        std::string text, message;
    } cases[] = {
        {"{\"design\": \"a.json\",\n \"script\": {\"entries\": [}}", "dir/s.json:2:25: "},
        {R"({"design": "a.json"})", "dir/s.json: not a script file"},
        {R"({"design": 5, "script": {}})", "dir/s.json: at design: expected a design file name"},
        {R"({"design": "a.json", "script": {}, "extra": 1})", "dir/s.json: at : unknown key \"extra\""},
        {R"({"design": "a.json", "script": {"entries": [{"kind": "savedview", "name": "v", "begin": "1"}]}})",
         "at script.entries[0].begin: expected an integer"},
        {R"({"design": "a.json", "script": {"entries": [{"kind": "savedview", "begin": 1}]}})",
         "at script.entries[0]: \"name\" is missing"},
        {R"({"design": "a.json", "script": {"entries": [{"kind": "subscript", "begin": 1}]}})",
         "at script.entries[0]: \"script\" is missing"},
        {R"({"design": "a.json", "script": {"entries": [{"kind": "subscript", "repeat": -1, "script": {}}]}})",
         "at script.entries[0].repeat: expected an integer in 0..100000"},
        {R"({"design": "a.json", "script": {"entries": [{"kind": "keyframe", "name": "k", "easing": 5}]}})",
         "at script.entries[0].easing: expected an integer in 0..4"},
        {R"({"design": "a.json", "script": {"entries": [{"kind": "path", "name": "a", "distance": ")" + longDistance +
             R"("}]}})",
         "at script.entries[0].distance: a distance expression of at most 259 characters"},
        {R"({"design": "a.json", "script": {"entries": [{"kind": "actor", "name": "a", "scale": ["1", "2"]}]}})",
         "at script.entries[0].scale: expected three expressions"},
        {R"({"design": "a.json", "script": {"variables": [{"name": "", "expression": "1"}]}})",
         "at script.variables[0].name: a name of 1..63 characters"},
        {R"({"design": "a.json", "script": {"entries": [{"kind": "camera", "name": "c", "tag": 1}]}})",
         "at script.entries[0]: unknown key \"tag\""},
    };
    for (const Case &c : cases) {
        // Starts as a non-null dummy that must not be dereferenced, so the null check below proves
        // that a refusal clears the output.
        AnimScriptFile *f = reinterpret_cast<AnimScriptFile *>(1);
        EXPECT_EQ(read(c.text, &f), -1) << c.text;
        EXPECT_EQ(f, nullptr);
        EXPECT_NE(std::strstr(error_, c.message.c_str()), nullptr) << error_ << "\n wanted: " << c.message;
    }
    // Sub-scripts nested deeper than 32.
    std::string deep = R"({"design": "a.json", "script": )";
    // Builds 34 sub-scripts inside one another, two past the limit. Each level opens a script
    // object, its entries list and one entry, and the second loop closes these three in reverse
    // order. The JSON itself is well formed, so only the depth can be refused.
    for (int i = 0; i < 34; ++i) deep += R"({"entries": [{"kind": "subscript", "script": )";
    deep += "{}";
    for (int i = 0; i < 34; ++i) deep += "}]}";
    deep += "}";
    AnimScriptFile *f = nullptr;
    EXPECT_EQ(read(deep, &f), -1);
    EXPECT_NE(std::strstr(error_, "nested deeper than 32"), nullptr) << error_;
    // Loading from disk reports an unreadable file the same way, with its path in front. The
    // design buffer is null here.
    EXPECT_EQ(qhScript_load(&f, "/nonexistent/s.json", nullptr, error_, sizeof error_), -1);
    EXPECT_NE(std::strstr(error_, "/nonexistent/s.json: "), nullptr);
}

}  // namespace
