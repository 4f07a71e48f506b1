// The script reader and runner against the host library, the runner on its
// own thread as the automation client.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "automation_script.h"
#include "automation_support.h"

namespace {

using namespace autotest;

TEST(ScriptReader, StatementsAndErrors) {
    static const std::string deep(200, '(');
    struct Case {
        const char *line;
        int kind;  // Statement::Kind, or -1 for a syntax error, -2 for nothing
        const char *error;
    } cases[] = {
        {"x = 1", autoscript::Statement::Assign, nullptr},
        {"p.X = 1.5e3", autoscript::Statement::Put, nullptr},
        {"Application.Version", autoscript::Statement::Eval, nullptr},
        {"print 1, \"a\\\"b\", [1, 2], -3", autoscript::Statement::Print, nullptr},
        {"Join(\"a\", )  # trailing comment", autoscript::Statement::Eval, nullptr},
        {"Swap(&x, &y)", autoscript::Statement::Eval, nullptr},
        {"   # only a comment", -2, nullptr},
        {"", -2, nullptr},
        {"Add(1, 2", -1, "',' or ')' expected"},
        {"\"open", -1, "the string has no closing quote"},
        {"\"bad \\n\"", -1, "unknown escape in a string (only \\\" and \\\\)"},
        {"Add(1).= 2", -1, "a member name is missing after '.'"},
        {"Add(1) = 2", -1, "only a property (OBJ.Name) can be set"},
        {"12abc", -1, "a malformed number"},
        {"1 2", -1, "unexpected '2'"},
        {"Application = 1", -1, "cannot assign to Application"},
        {"&", -1, "'&' needs a variable name"},
        {"99999999999999999999999999", autoscript::Statement::Eval, nullptr},  // a Double
        {"1e999", -1, "a number out of range"},
        {deep.c_str(), -1, "expression nested too deeply"},
    };
    for (const Case &c : cases) {
        std::string text = c.line;
        autoscript::Script s = autoscript::parse(text.data(), text.size());
        if (c.kind == -1) {
            ASSERT_EQ(s.errors.size(), 1u) << c.line;
            EXPECT_EQ(s.errors[0].message, c.error) << c.line;
            EXPECT_EQ(s.errors[0].line, 1);
        } else if (c.kind == -2) {
            EXPECT_TRUE(s.errors.empty() && s.statements.empty()) << c.line;
        } else {
            ASSERT_EQ(s.statements.size(), 1u) << c.line << (s.errors.empty() ? "" : s.errors[0].message);
            EXPECT_EQ(s.statements[0].kind, c.kind) << c.line;
        }
    }
}

class ScriptRun : public AutomationTest {
protected:
    // Runs `text` on a client thread while this thread's server serves.
    int32_t run(const std::string &text, std::string &out, std::string &err, bool keepGoing = false) {
        char *ob = nullptr, *eb = nullptr;
        size_t on = 0, en = 0;
        FILE *o = open_memstream(&ob, &on), *e = open_memstream(&eb, &en);
        autoscript::RunOptions opt;
        opt.name = "t";
        opt.out = o, opt.err = e, opt.keepGoing = keepGoing;
        IDispatch *app = app_;
        auto client = std::async(std::launch::async, [&] {
            autoscript::Script s = autoscript::parse(text.data(), text.size());
            autoscript::Runner r(app, opt);
            return r.run(s);  // the runner's variables go before the thread ends
        });
        EXPECT_EQ(client.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        int32_t failures = client.get();
        std::fclose(o);
        std::fclose(e);
        out.assign(ob, on);
        err.assign(eb, en);
        std::free(ob);
        std::free(eb);
        return failures;
    }
};

TEST_F(ScriptRun, ResultsAndFailures) {
    library();
    std::string out, err;
    EXPECT_EQ(run("print Add(2, 40), Join(\"a\", \"b\")\n"
                  "p = Point\n"
                  "p.X = \" 3 \"\n"
                  "p.Y = 4\n"
                  "print p.Length(), Design.Count\n"
                  "Fill(&v, 3)\n"
                  "v\n"
                  "MakePoints(&pts, 2)\n"
                  "SumX(pts)\n"
                  "print WaitForInput(), true, -2.5\n",
                  out, err),
              0)
        << err;
    EXPECT_EQ(out, "42 a b\n5 1\n[1, 2, 3]\n3\n1 true -2.5\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(qhAutomation_livePoints(), 0);  // every object released with the runner
    EXPECT_EQ(run("Add(1, \"x\")\nprint 1\nFail(17)\n", out, err, true), 2);
    EXPECT_EQ(out, "1\n");
    EXPECT_EQ(err, "t:1: Add: DISP_E_TYPEMISMATCH (argument 2)\nt:3: Fail: DISP_E_EXCEPTION 17 (Application Object: ErrBadValue)\n");
    EXPECT_EQ(run("Add(1, \"x\")\nprint 1\n", out, err), 1);
    EXPECT_EQ(out, "");
}

}  // namespace
