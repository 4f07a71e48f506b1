// Automation scripts: a small line language read into statements and run
// against a dispatch object (the host's Application) from a client thread.
// Header-only: the host program, tests and the fuzz target share it. The
// language is described in docs/automation-scripts.md.
#pragma once
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ole/client.h"
#include "ole/oleauto.h"

namespace autoscript {

// ---- Reading ---------------------------------------------------------------

struct Node {
    // The kind decides which fields count: Int and Bool use i, Real uses d, and Str, Ref, Name and
    // Member use text. Omitted stands for an empty place in an argument list, as in f(,2), and
    // carries no value.
    enum Kind { Int, Real, Str, Bool, List, Ref, Name, Member, Omitted, Negate } kind = Int;
    // The number of an Int, or 1 and 0 for a true and a false Bool.
    int32_t i = 0;
    double d = 0;
    std::string text;                        // string value, variable or member name
    std::unique_ptr<Node> object;            // Member: the object (null: Application)
    bool call = false;                       // Member: written with parentheses
    std::vector<std::unique_ptr<Node>> items;  // List items, Member arguments, Negate operand
};

struct Statement {
    // "x = 1" is an Assign, "a.B = 1" a Put and "print a, b" a Print. Other expressions are an
    // Eval, whose result is printed when it is not empty.
    enum Kind { Assign, Put, Eval, Print } kind = Eval;
    int32_t line = 0;
    std::string name;                          // Assign: the variable
    std::unique_ptr<Node> target;              // Put: a Member without arguments
    std::vector<std::unique_ptr<Node>> values;  // Print: several; else one
};

struct ParseError {
    // Counted from 1, with blank and comment lines included, so it matches an editor's line
    // number.
    int32_t line;
    std::string message;
};

struct Script {
    std::vector<Statement> statements;
    std::vector<ParseError> errors;
    int32_t lines = 0;
};

// Expressions are parsed and run by recursion, so deep nesting in a script would otherwise use up
// the stack. Depths 0 to 64 are accepted. Each further bracket, minus sign, argument or member
// step adds one.
constexpr int kMaxDepth = 64;  // nesting of expressions

namespace detail {

// The cast is needed because the character tests of <cctype> are undefined for negative values,
// which a plain char may hold for bytes above 127.
inline bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
inline bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
inline bool equalsNoCase(const std::string &a, const char *b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

class LineParser {
public:
    // The parser keeps a reference to the line, so the string has to outlive it.
    explicit LineParser(const std::string &s) : s_(s) {}

    // Tries the readings of a line in turn: print, assignment to a variable, then an expression
    // with an optional "= value". Each try starts again at the saved position. Returns false for a
    // line without a statement; for all others it returns true, and failed() tells whether err
    // holds a message.
    bool statement(Statement &st, std::string &err) {
        skip();
        if (atEnd()) return false;  // blank or comment only
        size_t save = p_;
        std::string word;
        // A blank or the end must follow the word, so print can still be used as a name: "print=5"
        // assigns a variable, while "print =5" is a print statement and fails at the "=".
        if (ident(word) && equalsNoCase(word, "print") && (atEnd() || std::isspace(static_cast<unsigned char>(s_[p_])) != 0)) {
            st.kind = Statement::Print;
            skip();
            // A print without expressions is allowed; it keeps values empty and the Runner writes
            // a blank line.
            if (!atEnd()) {
                do {
                    auto e = expr(err, 0);
                    if (!e) return fail(err);
                    st.values.push_back(std::move(e));
                    skip();
                } while (take(','));
            }
            return finish(err);
        }
        p_ = save;
        if (ident(word)) {
            skip();
            // A doubled "==" is not taken as an assignment. The line then goes on as an expression
            // and fails there, since the language has no comparison.
            if (peek('=') && !peekAt(1, '=')) {
                ++p_;
                if (equalsNoCase(word, "Application")) {
                    err = "cannot assign to Application";
                    return fail(err);
                }
                st.kind = Statement::Assign;
                st.name = word;
                auto e = expr(err, 0);
                if (!e) return fail(err);
                st.values.push_back(std::move(e));
                return finish(err);
            }
        }
        p_ = save;
        auto e = expr(err, 0);
        if (!e) return fail(err);
        skip();
        if (take('=')) {
            // "a.B = 1" passes, but "a.B(2) = 1" and "5 = 1" do not. A bare name never gets here
            // with one "=", because it was taken as an assignment above.
            if (e->kind != Node::Member || e->call) {
                err = "only a property (OBJ.Name) can be set";
                return fail(err);
            }
            st.kind = Statement::Put;
            st.target = std::move(e);
            auto v = expr(err, 0);
            if (!v) return fail(err);
            st.values.push_back(std::move(v));
            return finish(err);
        }
        st.kind = Statement::Eval;
        st.values.push_back(std::move(e));
        return finish(err);
    }
    bool failed() const { return failed_; }

private:
    // Returns true because the caller's result means that the line held a statement. The failure
    // itself travels in failed_, and the message is already in err.
    bool fail(std::string &) {
        failed_ = true;
        return true;
    }
    // Checks that nothing but a comment follows a complete statement: "x = 1 2" fails with
    // "unexpected '2'".
    bool finish(std::string &err) {
        skip();
        if (!atEnd()) {
            err = "unexpected '" + std::string(1, s_[p_]) + "'";
            failed_ = true;
        }
        return true;
    }
    // A "#" ends the line wherever the parser looks for the end. The loop that reads a string
    // tests the length alone, so a "#" between quotes stays part of the text.
    bool atEnd() const { return p_ >= s_.size() || s_[p_] == '#'; }
    // The carriage return counts as blank, so scripts with CR LF line ends parse like those with
    // LF.
    void skip() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\r')) ++p_;
    }
    bool peek(char c) const { return p_ < s_.size() && s_[p_] == c; }
    bool peekAt(size_t k, char c) const { return p_ + k < s_.size() && s_[p_ + k] == c; }
    // Blanks before c are skipped even when c is not there, so a failed take() may still move the
    // position forward.
    bool take(char c) {
        skip();
        if (!peek(c)) return false;
        ++p_;
        return true;
    }
    bool ident(std::string &out) {
        if (p_ >= s_.size() || !identStart(s_[p_])) return false;
        size_t b = p_;
        while (p_ < s_.size() && identChar(s_[p_])) ++p_;
        out.assign(s_, b, p_ - b);
        return true;
    }

    // Reads one expression, or returns null with err set. There are no binary operators: an
    // expression is a minus sign before another expression, or a single value, in most cases
    // followed by member steps.
    std::unique_ptr<Node> expr(std::string &err, int depth) {
        if (depth > kMaxDepth) {
            err = "expression nested too deeply";
            return nullptr;
        }
        skip();
        auto n = std::make_unique<Node>();
        // The minus covers the whole following expression with its members, so "-a.b" negates a.b.
        // A literal such as -5 becomes a Negate around an Int 5.
        if (take('-')) {
            n->kind = Node::Negate;
            auto v = expr(err, depth + 1);
            if (!v) return nullptr;
            n->items.push_back(std::move(v));
            return n;
        }
        if (p_ >= s_.size()) {
            err = "an expression is missing";
            return nullptr;
        }
        char c = s_[p_];
        if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && p_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_ + 1])))) {
            if (!number(*n, err)) return nullptr;
            return postfix(std::move(n), err, depth);
        }
        if (c == '"') {
            ++p_;
            n->kind = Node::Str;
            for (;;) {
                if (p_ >= s_.size()) {
                    err = "the string has no closing quote";
                    return nullptr;
                }
                char ch = s_[p_++];
                if (ch == '"') break;
                // An unknown escape is an error instead of being copied as it stands, so a
                // backslash in a path has to be doubled.
                if (ch == '\\') {
                    if (p_ >= s_.size() || (s_[p_] != '"' && s_[p_] != '\\')) {
                        err = "unknown escape in a string (only \\\" and \\\\)";
                        return nullptr;
                    }
                    ch = s_[p_++];
                }
                n->text.push_back(ch);
            }
            return postfix(std::move(n), err, depth);
        }
        if (c == '[') {
            ++p_;
            n->kind = Node::List;
            skip();
            // "[]" is an empty list. After a comma an item must follow, so "[1,]" fails at the
            // "]".
            if (!take(']')) {
                do {
                    auto v = expr(err, depth + 1);
                    if (!v) return nullptr;
                    n->items.push_back(std::move(v));
                } while (take(','));
                if (!take(']')) {
                    err = "']' expected";
                    return nullptr;
                }
            }
            // A list takes no member steps: in "[1].x" the "." is left over and finish() reports
            // it.
            return n;
        }
        // The parser accepts a reference wherever an expression may stand; the Runner refuses it
        // outside an argument list.
        if (c == '&') {
            ++p_;
            skip();
            n->kind = Node::Ref;
            if (!ident(n->text)) {
                err = "'&' needs a variable name";
                return nullptr;
            }
            return n;
        }
        if (c == '(') {
            ++p_;
            auto v = expr(err, depth + 1);
            if (!v) return nullptr;
            if (!take(')')) {
                err = "')' expected";
                return nullptr;
            }
            // Parentheses leave no node of their own. They group, and they let member steps follow
            // a value that would not take them directly.
            return postfix(std::move(v), err, depth);
        }
        std::string word;
        if (!ident(word)) {
            err = "unexpected '" + std::string(1, c) + "'";
            return nullptr;
        }
        // Tested before names are considered, so true and false in any case of letters are read as
        // values, not as variables or members.
        if (equalsNoCase(word, "true") || equalsNoCase(word, "false")) {
            n->kind = Node::Bool;
            n->i = equalsNoCase(word, "true");
            return n;
        }
        skip();
        if (peek('(')) {  // a bare call: a member of Application
            n->kind = Node::Member;
            n->text = word;
            if (!arguments(*n, err, depth)) return nullptr;
            return postfix(std::move(n), err, depth);
        }
        n->kind = Node::Name;
        n->text = word;
        return postfix(std::move(n), err, depth);
    }

    // Reads the list from "(" to ")". Empty places are kept to preserve the positions: "f()" has
    // no arguments, "f(,2)" has an omitted one and 2, and "f(1,)" has 1 and an omitted one.
    bool arguments(Node &n, std::string &err, int depth) {
        n.call = true;
        take('(');
        skip();
        if (take(')')) return true;
        for (;;) {
            skip();
            if (peek(',') || peek(')')) {
                auto o = std::make_unique<Node>();
                o->kind = Node::Omitted;
                n.items.push_back(std::move(o));
            } else {
                auto v = expr(err, depth + 1);
                if (!v) return false;
                n.items.push_back(std::move(v));
            }
            if (take(',')) continue;
            if (take(')')) return true;
            err = "',' or ')' expected";
            return false;
        }
    }

    // Wraps n in one Member per ".name", so the last name ends up outermost: "a.b(1).c" becomes
    // member c of the result of b(1) on a. Ownership of the inner node moves into each new one.
    std::unique_ptr<Node> postfix(std::unique_ptr<Node> n, std::string &err, int depth) {
        for (;;) {
            skip();
            if (!peek('.')) return n;
            ++p_;
            skip();
            auto m = std::make_unique<Node>();
            m->kind = Node::Member;
            if (!ident(m->text)) {
                err = "a member name is missing after '.'";
                return nullptr;
            }
            m->object = std::move(n);
            skip();
            if (peek('(') && !arguments(*m, err, depth)) return nullptr;
            // A chain is read in a loop but nests one node deeper per step, and eval() later walks
            // it by recursion. The steps therefore count towards the same limit as brackets.
            if (++depth > kMaxDepth) {
                err = "expression nested too deeply";
                return nullptr;
            }
            n = std::move(m);
        }
    }

    // Finds the extent of the number first and converts it afterwards. Digits alone give an Int if
    // they fit; a point or an exponent gives a Real, so "7" is an Int and "7." a Real.
    bool number(Node &n, std::string &err) {
        size_t b = p_;
        bool real = false;
        while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
        if (p_ < s_.size() && s_[p_] == '.') {
            real = true;
            ++p_;
            while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
        }
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            size_t e = p_ + 1;
            if (e < s_.size() && (s_[e] == '+' || s_[e] == '-')) ++e;
            // The exponent is consumed only with a digit in it. For "2e" the position stays on the
            // "e", and the test below reports a malformed number.
            if (e < s_.size() && std::isdigit(static_cast<unsigned char>(s_[e]))) {
                real = true;
                p_ = e;
                while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
            }
        }
        if (p_ < s_.size() && identChar(s_[p_])) {
            err = "a malformed number";
            return false;
        }
        const char *first = s_.data() + b, *last = s_.data() + p_;
        // A whole number too large for 32 bits is not an error: 2147483648 fails this conversion
        // and is read as a Real below. from_chars ignores the locale, so the decimal point does
        // not depend on it.
        if (!real) {
            int32_t v = 0;
            auto r = std::from_chars(first, last, v);
            if (r.ec == std::errc() && r.ptr == last) {
                n.kind = Node::Int;
                n.i = v;
                return true;
            }
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        if (r.ec != std::errc() || r.ptr != last) {
            err = "a number out of range";
            return false;
        }
        n.kind = Node::Real;
        n.d = d;
        return true;
    }

    const std::string &s_;
    size_t p_ = 0;
    bool failed_ = false;
};

}  // namespace detail

// Reads a script: one statement per line. Lines that do not parse are
// listed in `errors` and left out of `statements`.
inline Script parse(const char *text, size_t size, size_t maxStatements = SIZE_MAX) {
    // The text is cut at line feeds, and a last line without one is read too. A line feed at the
    // very end does not add another line to the count.
    Script s;
    size_t i = 0;
    int32_t line = 0;
    // maxStatements counts the statements kept; lines that are blank or fail to parse do not use
    // it up.
    while (i < size && s.statements.size() < maxStatements) {
        size_t e = i;
        while (e < size && text[e] != '\n') ++e;
        ++line;
        std::string l(text + i, e - i);
        i = e + 1;
        if (l.find('\0') != std::string::npos) {
            s.errors.push_back({line, "a NUL byte"});
            continue;
        }
        // A fresh statement for each line means that one left half filled by an error is dropped
        // whole.
        Statement st;
        st.line = line;
        std::string err;
        detail::LineParser p(l);
        if (!p.statement(st, err)) continue;
        if (p.failed()) {
            s.errors.push_back({line, err});
            continue;
        }
        s.statements.push_back(std::move(st));
    }
    s.lines = line;
    return s;
}

// ---- Running -----------------------------------------------------------------

struct RunOptions {
    std::string name = "script";           // shown in messages
    bool trace = false;
    bool keepGoing = false;
    std::function<bool()> stopped;          // asked between statements
    // Called before each statement with its line and the script's line count. Like stopped, it may
    // be left empty and is then skipped.
    std::function<void(int32_t line, int32_t lines)> progress;
    FILE *out = stdout;
    FILE *err = stderr;
};

// A VARIANT the runner owns.
struct Value {
    VARIANT v;
    Value() { VariantInit(&v); }
    ~Value() { VariantClear(&v); }
    // A copy would share the contents and both destructors would release them. A vector of Value
    // can thus be created at its full size but not grown.
    Value(const Value &) = delete;
    Value &operator=(const Value &) = delete;
};

// Text of a value as the runner prints it ("" for an empty value).
inline std::string format(const VARIANT &v) {
    char b[64];
    VARTYPE vt = v.vt;
    // References and arrays are flags added to the element type, so they are tested before the
    // switch, which compares plain types.
    if (vt & VT_BYREF) return "<reference>";
    if (vt & VT_ARRAY) {
        SAFEARRAY *a = v.parray;
        if (!a || SafeArrayGetDim(a) != 1) return "<array>";
        std::string r = "[";
        // These bounds describe an empty array and remain in place if a bound cannot be read, so
        // the loop then does not run.
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(a, 1, &lo);
        SafeArrayGetUBound(a, 1, &hi);
        // The 64-bit index can pass an upper bound equal to the largest LONG without overflowing.
        for (int64_t i = lo; i <= hi; ++i) {
            VARIANT e;
            VariantInit(&e);
            LONG idx = static_cast<LONG>(i);
            VARTYPE et = 0;
            SafeArrayGetVartype(a, &et);
            // For an array of variants the call fills the whole VARIANT. For other types it writes
            // the bare element, so the type is set by hand and the data goes to the start of the
            // union.
            if (et == VT_VARIANT) {
                SafeArrayGetElement(a, &idx, &e);
            } else {
                e.vt = et;
                SafeArrayGetElement(a, &idx, &e.llVal);
            }
            if (i > lo) r += ", ";
            // Strings inside an array are quoted to keep the items apart, as in ["a", "b"]; a
            // string on its own is printed without quotes.
            r += e.vt == VT_BSTR ? "\"" + format(e) + "\"" : format(e);
            VariantClear(&e);
        }
        return r + "]";
    }
    switch (vt) {
    case VT_EMPTY: return "";
    case VT_I2: return std::to_string(v.iVal);
    case VT_I4: return std::to_string(v.lVal);
    case VT_R8: std::snprintf(b, sizeof b, "%.15g", v.dblVal); return b;
    case VT_R4: std::snprintf(b, sizeof b, "%.7g", static_cast<double>(v.fltVal)); return b;
    case VT_BOOL: return v.boolVal ? "true" : "false";
    case VT_DISPATCH: return v.pdispVal ? "<object>" : "<nothing>";
    case VT_ERROR: std::snprintf(b, sizeof b, "<error %08x>", static_cast<uint32_t>(v.scode)); return b;
    case VT_BSTR: {
        UINT n = SysStringLen(v.bstrVal);
        if (!n) return "";
        // The first call measures the text and the second converts it. The length is passed
        // explicitly, so no terminator is counted and a zero character inside the text does not
        // cut it short.
        int32_t bytes = WideCharToMultiByte(CP_ACP, 0, v.bstrVal, static_cast<int32_t>(n), nullptr, 0, nullptr, nullptr);
        std::string r(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
        if (bytes > 0) WideCharToMultiByte(CP_ACP, 0, v.bstrVal, static_cast<int32_t>(n), r.data(), bytes, nullptr, nullptr);
        return r;
    }
    default: {
        Value t;
        // The converted value is a VT_BSTR, which has its own case above, so this call to format()
        // goes no deeper than one step.
        if (SUCCEEDED(VariantChangeType(&t.v, &v, 0, VT_BSTR))) return format(t.v);
        std::snprintf(b, sizeof b, "<vt %d>", vt);
        return b;
    }
    }
}

inline std::string statusText(HRESULT hr) {
    if (const char *n = qhOle_statusName(hr)) return n;
    char b[32];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<uint32_t>(hr));
    return b;
}

class Runner {
public:
    // The Runner takes no reference of its own on app, so the caller has to hold one until the
    // Runner is destroyed.
    Runner(IDispatch *app, RunOptions options) : app_(app), o_(std::move(options)) {}
    ~Runner() { clear(); }

    // Runs the statements; the number of failures (stops at the first
    // unless keepGoing). Parse errors count as failures.
    int32_t run(const Script &s) {
        int32_t failures = 0;
        for (const ParseError &e : s.errors) {
            std::fprintf(o_.err, "%s:%d: syntax error: %s\n", o_.name.c_str(), e.line, e.message.c_str());
            ++failures;
        }
        // With a syntax error anywhere in the script no statement runs, unless keepGoing is set;
        // then the lines that did parse are run.
        if (failures && !o_.keepGoing) return failures;
        for (const Statement &st : s.statements) {
            // A stop is noticed between statements, not during a call, and adds one to the
            // failures, so a script cut short is not reported as a success.
            if (o_.stopped && o_.stopped()) {
                std::fprintf(o_.err, "%s:%d: stopped\n", o_.name.c_str(), st.line);
                ++failures;
                break;
            }
            if (o_.progress) o_.progress(st.line, s.lines);
            line_ = st.line;
            if (!statement(st)) {
                ++failures;
                if (!o_.keepGoing) break;
            }
        }
        return failures;
    }

    // Releases the variables (and the objects they hold).
    void clear() {
        // std::map does not know how to release a VARIANT, so each one is cleared before the
        // entries are removed.
        for (auto &kv : vars_) VariantClear(&kv.second);
        vars_.clear();
    }

private:
    bool fail(const std::string &what, const std::string &why) {
        std::fprintf(o_.err, "%s:%d: %s: %s\n", o_.name.c_str(), line_, what.c_str(), why.c_str());
        return false;
    }

    bool statement(const Statement &st) {
        switch (st.kind) {
        case Statement::Assign: {
            Value v;
            // The value is computed before the variable is touched. A failing expression leaves
            // the old value in place, and "x = x.Next" can still read x.
            if (!eval(*st.values[0], v)) return false;
            VARIANT &slot = vars_[st.name];
            VariantClear(&slot);
            // The contents move into the variable without a copy. Resetting v afterwards keeps its
            // destructor from releasing what the variable now owns.
            slot = v.v;
            VariantInit(&v.v);
            return true;
        }
        case Statement::Put: {
            Value obj, val;
            if (!objectOf(st.target->object.get(), obj)) return false;
            if (!eval(*st.values[0], val)) return false;
            Value ignored;
            return invoke(obj.v.pdispVal, st.target->text, DISPATCH_PROPERTYPUT, &val.v, 1, ignored);
        }
        case Statement::Print: {
            // The line is put together first and written at the end, so a print whose second value
            // fails writes nothing.
            std::string line;
            for (size_t i = 0; i < st.values.size(); ++i) {
                Value v;
                if (!eval(*st.values[i], v)) return false;
                if (i) line += ' ';
                line += format(v.v);
            }
            std::fprintf(o_.out, "%s\n", line.c_str());
            return true;
        }
        case Statement::Eval: {
            Value v;
            if (!eval(*st.values[0], v)) return false;
            std::string t = format(v.v);
            // Calls without a result, and those that give an empty string, print no line.
            if (!t.empty()) std::fprintf(o_.out, "%s\n", t.c_str());
            return true;
        }
        }
        return false;
    }

    // The object a member belongs to (null node: Application), referenced.
    bool objectOf(const Node *n, Value &out) {
        if (!n) {
            out.v.vt = VT_DISPATCH;
            out.v.pdispVal = app_;
            // out releases its object when it is cleared, so the borrowed application pointer
            // needs a reference of its own here.
            app_->AddRef();
            return true;
        }
        if (!eval(*n, out)) return false;
        if (out.v.vt != VT_DISPATCH || !out.v.pdispVal) return fail(describe(*n), "not an object");
        return true;
    }

    static std::string describe(const Node &n) {
        if (n.kind == Node::Name || n.kind == Node::Member) return n.text;
        return "value";
    }

    // Looks up the name, makes the call and turns a failure into one message. The arguments stay
    // the caller's property, while result receives the returned value for the caller's Value to
    // release.
    bool invoke(IDispatch *obj, const std::string &name, WORD flags, VARIANT *args, UINT count, Value &result) {
        DISPID id = DISPID_UNKNOWN;
        HRESULT hr = qhOle_idOfName(obj, name.c_str(), &id);
        if (FAILED(hr)) return fail(name, statusText(hr));
        EXCEPINFO ex{};
        // Starts as a number no argument index reaches, so the message names an argument only if
        // the call reported one.
        UINT argErr = UINT32_MAX;
        // Timing starts after the name lookup, so the trace shows the cost of the call alone.
        auto t0 = std::chrono::steady_clock::now();
        hr = qhOle_invoke(obj, id, flags, args, count, &result.v, &ex, &argErr);
        if (o_.trace) {
            double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            std::fprintf(o_.err, "%s:%d: trace %s dispid %d flags 0x%x -> %s (%.1f us)\n", o_.name.c_str(), line_,
                         name.c_str(), id, flags, statusText(hr).c_str(), us);
        }
        if (SUCCEEDED(hr)) return true;
        std::string why = statusText(hr);
        if (hr == DISP_E_EXCEPTION) {
            // The two Values take over the strings, and the pointers in ex are then set to null.
            // Without that, qhOle_clearException would release them a second time.
            Value src, desc;
            src.v.vt = desc.v.vt = VT_BSTR;
            src.v.bstrVal = ex.bstrSource;
            desc.v.bstrVal = ex.bstrDescription;
            ex.bstrSource = ex.bstrDescription = nullptr;
            std::string d = format(desc.v);
            why += " " + std::to_string(ex.scode) + " (" + format(src.v) + (d.empty() ? "" : ": " + d) + ")";
        } else if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND || hr == DISP_E_OVERFLOW) && argErr < count) {
            // Automation numbers arguments from the last to the first. With three arguments, a
            // reported index of 0 is argument 3 and an index of 2 is argument 1.
            why += " (argument " + std::to_string(count - argErr) + ")";
        }
        qhOle_clearException(&ex);
        return fail(name, why);
    }

    // Computes a node into out, which the caller passes in empty and which owns the result. On
    // false a message has already been printed, so callers just pass the failure on.
    bool eval(const Node &n, Value &out) {
        switch (n.kind) {
        case Node::Int: out.v.vt = VT_I4, out.v.lVal = n.i; return true;
        case Node::Real: out.v.vt = VT_R8, out.v.dblVal = n.d; return true;
        case Node::Bool: out.v.vt = VT_BOOL, out.v.boolVal = n.i ? VARIANT_TRUE : VARIANT_FALSE; return true;
        case Node::Str: {
            // An empty text skips the conversion, because MultiByteToWideChar treats a length of 0
            // as an error. It still becomes a real, empty BSTR.
            int32_t len = n.text.empty() ? 0
                                         : MultiByteToWideChar(CP_ACP, 0, n.text.data(), static_cast<int32_t>(n.text.size()), nullptr, 0);
            BSTR s = SysAllocStringLen(nullptr, static_cast<UINT>(len > 0 ? len : 0));
            if (!s) return fail("string", "out of memory");
            if (len > 0) MultiByteToWideChar(CP_ACP, 0, n.text.data(), static_cast<int32_t>(n.text.size()), s, len);
            out.v.vt = VT_BSTR, out.v.bstrVal = s;
            return true;
        }
        case Node::Negate: {
            if (!eval(*n.items[0], out)) return false;
            // The most negative 32-bit integer has no positive counterpart in 32 bits. It is
            // excluded here and becomes the double 2147483648 further down.
            if (out.v.vt == VT_I4 && out.v.lVal != INT32_MIN) {
                out.v.lVal = -out.v.lVal;
            } else if (out.v.vt == VT_R8) {
                out.v.dblVal = -out.v.dblVal;
            } else if (out.v.vt == VT_I4) {
                out.v.vt = VT_R8, out.v.dblVal = 2147483648.0;
            } else {
                return fail("-", "not a number");
            }
            return true;
        }
        case Node::List: return list(n, out);
        case Node::Ref: return fail("&" + n.text, "a reference is only an argument");
        case Node::Omitted: return fail("argument", "missing");
        case Node::Name: {
            // A variable hides a member of the same name. Variable names are matched exactly,
            // Application without regard to case, and what remains is asked of the application
            // object.
            auto it = vars_.find(n.text);
            if (it != vars_.end()) {
                // Copying gives out its own string or object reference, so releasing it leaves the
                // variable intact.
                HRESULT hr = VariantCopy(&out.v, &it->second);
                return SUCCEEDED(hr) || fail(n.text, statusText(hr));
            }
            if (detail::equalsNoCase(n.text, "Application")) {
                out.v.vt = VT_DISPATCH, out.v.pdispVal = app_;
                app_->AddRef();
                return true;
            }
            // The syntax does not show whether a name is a method or a property, so both flags are
            // passed and the object decides.
            return invoke(app_, n.text, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, 0, out);
        }
        case Node::Member: {
            Value obj;
            if (!objectOf(n.object.get(), obj)) return false;
            // vals owns the computed arguments, and args is the plain array handed to the call.
            // Both live until invoke() returns; args is not cleared, since its entries belong to
            // vals or to a variable.
            std::vector<Value> vals(n.items.size());
            std::vector<VARIANT> args(n.items.size());
            for (size_t i = 0; i < n.items.size(); ++i) {
                const Node &a = *n.items[i];
                VariantInit(&args[i]);
                if (a.kind == Node::Omitted) {
                    // This error value is Automation's standard mark for an optional argument left
                    // out.
                    args[i].vt = VT_ERROR, args[i].scode = DISP_E_PARAMNOTFOUND;
                } else if (a.kind == Node::Ref) {
                    args[i].vt = VT_BYREF | VT_VARIANT;
                    // The pointer stays good while later arguments add variables, because std::map
                    // does not move its entries. A container that moves them would break this.
                    args[i].pvarVal = &vars_[a.text];  // a new variable starts empty
                } else {
                    if (!eval(a, vals[i])) return false;
                    args[i] = vals[i].v;  // shallow: vals keeps ownership
                }
            }
            return invoke(obj.v.pdispVal, n.text, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                          args.empty() ? nullptr : args.data(), static_cast<UINT>(args.size()), out);
        }
        }
        return false;
    }

    // Numbers make a Double array, strings a String array, objects an
    // Object array; anything mixed an array of variants. Lower bound 0.
    bool list(const Node &n, Value &out) {
        std::vector<Value> items(n.items.size());
        // Each flag starts true and drops at the first item that does not fit. [1, 2.5] stays
        // numbers and becomes an array of doubles, while [1, "a"] clears all three and becomes an
        // array of variants.
        bool numbers = true, strings = true, objects = true;
        for (size_t i = 0; i < n.items.size(); ++i) {
            if (!eval(*n.items[i], items[i])) return false;
            VARTYPE t = items[i].v.vt;
            numbers &= t == VT_I4 || t == VT_R8;
            strings &= t == VT_BSTR;
            objects &= t == VT_DISPATCH;
        }
        // All three flags are still true for an empty list, so its type is chosen explicitly: an
        // array of doubles with no elements.
        VARTYPE et = items.empty() ? VT_R8 : numbers ? VT_R8 : strings ? VT_BSTR : objects ? VT_DISPATCH : VT_VARIANT;
        SAFEARRAY *a = SafeArrayCreateVector(et, 0, static_cast<ULONG>(items.size()));
        if (!a) return fail("array", "out of memory");
        for (size_t i = 0; i < items.size(); ++i) {
            LONG idx = static_cast<LONG>(i);
            HRESULT hr;
            if (et == VT_R8) {
                double d = items[i].v.vt == VT_I4 ? items[i].v.lVal : items[i].v.dblVal;
                hr = SafeArrayPutElement(a, &idx, &d);
            } else if (et == VT_BSTR) {
                // SafeArrayPutElement takes strings and objects as the pointer itself, but numbers
                // and variants by address. It stores its own copy or reference, so items can
                // release theirs afterwards.
                hr = SafeArrayPutElement(a, &idx, items[i].v.bstrVal);
            } else if (et == VT_DISPATCH) {
                hr = SafeArrayPutElement(a, &idx, items[i].v.pdispVal);
            } else {
                hr = SafeArrayPutElement(a, &idx, &items[i].v);
            }
            if (FAILED(hr)) {
                // out does not own the array until the end of the function, so a failure on the
                // way has to destroy it here.
                SafeArrayDestroy(a);
                return fail("array", statusText(hr));
            }
        }
        out.v.vt = static_cast<VARTYPE>(VT_ARRAY | et);
        out.v.parray = a;
        return true;
    }

    IDispatch *app_;
    RunOptions o_;
    // Variables last as long as the Runner and keep the objects in them alive, so the Runner has
    // to go while the host still answers calls.
    std::map<std::string, VARIANT> vars_;
    // The line of the statement being run, kept for fail() and the trace because nodes carry no
    // line of their own.
    int32_t line_ = 0;
};

}  // namespace autoscript
