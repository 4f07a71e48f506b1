// The expression evaluator: a recursive-descent reader over one bounded
// text, with a depth counter so hostile nesting cannot exhaust the stack.
#include "quillhost/expression.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "internal.h"
#include "quillhost/screens.h"

namespace {

// These two records are the only types a published symbol can carry; symbols keep pointers to
// them, so they must live as long as the program.
KelCType g_long = {KEL_CEXPR_INTEGER, 4, "long"};
KelCType g_double = {KEL_CEXPR_DOUBLE, 8, "double"};

// The address is borrowed and read afresh at each evaluation, so the variable must stay alive
// until it is unpublished.
struct Symbol {
    const KelCType *type;
    void *address;
};

// Keyed by context and name together, so one name can stand for different variables in different
// contexts. The map is built on first use, which lets symbols be published while other static
// objects are still being constructed.
std::map<std::pair<int32_t, std::string>, Symbol> &symbols() {
    static std::map<std::pair<int32_t, std::string>, Symbol> s;
    return s;
}

// Shared by all evaluations: cleared when one starts and filled before it reports failure.
std::string g_error;

// Plain ASCII ranges, independent of the locale. The terminating zero matches neither test, which
// is what stops the scanning loops at the end of the text.
bool identStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }

// The type tells which of i, d and p counts; the others stay zero, and getValue copies all three
// out.
struct Value {
    int32_t type = KEL_CEXPR_INTEGER;
    int32_t i = 0;
    double d = 0;
    intptr_t p = 0;
    // Not meant for addresses, which would read as 0; callers run need() first.
    double num() const { return type == KEL_CEXPR_DOUBLE ? d : static_cast<double>(i); }
};

Value ofInt(int32_t v) { return Value{KEL_CEXPR_INTEGER, v, 0, 0}; }
Value ofDouble(double v) { return Value{KEL_CEXPR_DOUBLE, 0, v, 0}; }
Value ofPointer(const void *a) { return Value{KEL_CEXPR_POINTER, 0, 0, reinterpret_cast<intptr_t>(a)}; }

// Two's-complement wrapping, as the evaluator defines integer overflow.
int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }

// Carries nothing, because fail() has already put the message in g_error.
struct Failure {};

// Precedence comes from the call chain: expr handles + and -, term * and /, unary the signs and ^,
// primary the operands. All share the cursor s_, which only moves forward, so a Reader serves one
// evaluation.
class Reader {
  public:
    Reader(const char *text, int32_t context) : s_(text), context_(context) {}

    // Text left over after a complete expression is an error: "2 3" stops with 2 read and fails on
    // '3'.
    Value run() {
        Value v = expr();
        skip();
        if (*s_) fail("unexpected '" + std::string(1, *s_) + "'");
        return v;
    }

  private:
    const char *s_;
    int32_t context_;
    int32_t depth_ = 0;

    [[noreturn]] void fail(const std::string &why) {
        g_error = why;
        throw Failure{};
    }
    void skip() {
        while (*s_ == ' ' || *s_ == '\t' || *s_ == '\n' || *s_ == '\r') ++s_;
    }
    // Blanks are consumed even without a match, but the character itself only on a match, so
    // callers can try several in a row.
    bool take(char c) {
        skip();
        if (*s_ != c) return false;
        ++s_;
        return true;
    }
    // Callers lower depth_ again on normal return. A failure skips that, which does no harm as the
    // Reader is dropped. The outermost expression already uses one level.
    void enter() {
        if (++depth_ > KEL_CEXPR_DEPTH_MAX) fail("nested too deeply");
    }
    void need(const Value &v) {
        if (v.type == KEL_CEXPR_POINTER) fail("an address takes part in no arithmetic");
    }

    // Two integers give an integer, anything else a double: 7/2 is 3, 7/2.0 is 3.5.
    Value arith(char op, Value a, Value b) {
        need(a);
        need(b);
        if (a.type == KEL_CEXPR_INTEGER && b.type == KEL_CEXPR_INTEGER) {
            // Addition, subtraction and multiplication run on unsigned values, where overflow is
            // defined, and are converted back: 2147483647 + 1 gives -2147483648.
            uint32_t x = static_cast<uint32_t>(a.i), y = static_cast<uint32_t>(b.i);
            switch (op) {
                case '+': return ofInt(wrap(x + y));
                case '-': return ofInt(wrap(x - y));
                case '*': return ofInt(wrap(x * y));
                default:
                    if (b.i == 0) fail("integer division by zero");
                    // The one quotient that does not fit int32; dividing would be undefined, so
                    // the wrapped result is given directly.
                    if (a.i == INT32_MIN && b.i == -1) return ofInt(INT32_MIN);
                    return ofInt(a.i / b.i);
            }
        }
        double x = a.num(), y = b.num();
        switch (op) {
            case '+': return ofDouble(x + y);
            case '-': return ofDouble(x - y);
            case '*': return ofDouble(x * y);
            // Division by zero is no error here. It gives infinity or NaN, and only a final result
            // is refused for that: 1/(1/0.0) evaluates to 0.
            default: return ofDouble(x / y);
        }
    }

    Value expr() {
        enter();
        Value v = term();
        for (;;) {
            // Folding into v as it goes makes the operators left-associative: 10-4-3 is (10-4)-3 =
            // 3.
            if (take('+')) v = arith('+', v, term());
            else if (take('-')) v = arith('-', v, term());
            else break;
        }
        --depth_;
        return v;
    }
    Value term() {
        Value v = unary();
        for (;;) {
            if (take('*')) v = arith('*', v, unary());
            else if (take('/')) v = arith('/', v, unary());
            else break;
        }
        return v;
    }
    // Nesting is counted per parenthesised expression and per sign.
    Value unary() {
        // A sign applies to what unary() returns, power included, so -2^2 is -4. The exponent is
        // read by unary() too, so 2^-1 is 0.5 and 2^3^2 is 2^9 = 512.
        Value v;
        if (take('-')) {
            enter();
            v = unary();
            --depth_;
            need(v);
            v = v.type == KEL_CEXPR_INTEGER ? ofInt(wrap(0u - static_cast<uint32_t>(v.i)))
                                            : ofDouble(-v.d);
        } else if (take('+')) {
            enter();
            v = unary();
            --depth_;
            // The value is unchanged, but an address is still refused after a sign.
            need(v);
        } else {
            v = primary();
            if (take('^')) {
                enter();
                Value e = unary();
                --depth_;
                need(v);
                need(e);
                // A power is a double even for two integers: 2^3 gives 8.0.
                v = ofDouble(std::pow(v.num(), e.num()));
            }
        }
        return v;
    }

    std::string name() {
        skip();
        if (!identStart(*s_)) fail("a name was expected");
        const char *b = s_;
        while (identChar(*s_)) ++s_;
        if (s_ - b > KEL_CEXPR_NAME_MAX) fail("name too long");
        return std::string(b, s_);
    }

    // The address and type of a name: published variables of the context,
    // then (context 0) the host's variables and applications' symbols.
    bool lookup(const std::string &n, const KelCType **type, void **address) {
        // Published symbols come first, so in context 0 they hide a host or application symbol of
        // the same name.
        auto it = symbols().find({context_, n});
        if (it != symbols().end()) {
            *type = it->second.type;
            *address = it->second.address;
            return true;
        }
        *type = nullptr;
        *address = nullptr;
        // Other contexts see only what was published into them.
        if (context_ != 0) return false;
        // Names found from here on have an address but no type, so primary() yields the address
        // instead of reading a value.
        if (n == "viewCtrlState") *address = viewCtrlState;
        else *address = qhProgram_symbol(n.c_str());
        return *address != nullptr;
    }

    Value number() {
        const char *b = s_;
        bool real = false;
        while ((*s_ >= '0' && *s_ <= '9') || *s_ == '.') {
            if (*s_ == '.') real = true;
            ++s_;
        }
        // The exponent's digits are not scanned here; strtod reads the number again from b and
        // finds its real end.
        if (*s_ == 'e' || *s_ == 'E') real = true;
        if (!real) {
            errno = 0;
            char *end = nullptr;
            long long v = std::strtoll(b, &end, 10);
            // An integer too large for int32 falls through and becomes a double, so 3000000000 is
            // 3000000000.0. For the same reason -2147483648 is a double: its digits are read
            // before the sign is applied.
            if (errno == 0 && end == s_ && v <= INT32_MAX) return ofInt(static_cast<int32_t>(v));
        }
        char *end = nullptr;
        double d = std::strtod(b, &end);
        if (end == b) fail("bad number");
        // The cursor goes where strtod stopped: "1.2.3" yields 1.2 and leaves ".3" to be refused
        // as unexpected text.
        s_ = end;
        return ofDouble(d);
    }

    // The opening parenthesis is already consumed. Arguments are evaluated before the name is
    // looked at, so an error inside them is reported ahead of an unknown function.
    Value call(const std::string &f) {
        Value a[2];
        int32_t n = 0;
        if (!take(')')) {
            do {
                // Checked before storing, which keeps the index inside a[2].
                if (n == 2) fail("too many arguments to " + f);
                a[n++] = expr();
                need(a[n - 1]);
            } while (take(','));
            if (!take(')')) fail("')' expected after the arguments of " + f);
        }
        struct One { const char *name; double (*fn)(double); };
        static const One ones[] = {
            {"sin", std::sin},   {"cos", std::cos},     {"tan", std::tan},   {"asin", std::asin},
            {"acos", std::acos}, {"atan", std::atan},   {"sqrt", std::sqrt}, {"exp", std::exp},
            {"log", std::log},   {"floor", std::floor}, {"ceil", std::ceil}, {"fabs", std::fabs}};
        for (const One &o : ones)
            if (f == o.name) {
                if (n != 1) fail(f + " takes one argument");
                // Arguments outside a function's domain, as in sqrt(-1), give NaN and not a
                // failure; getValue refuses it if it reaches the result.
                return ofDouble(o.fn(a[0].num()));
            }
        if (f == "radians" || f == "degrees") {
            if (n != 1) fail(f + " takes one argument");
            return ofDouble(f == "radians" ? a[0].num() * (M_PI / 180.0) : a[0].num() * (180.0 / M_PI));
        }
        // Keeps an integer an integer, unlike fabs; the lowest int32 has no positive counterpart
        // and stays itself.
        if (f == "abs") {
            if (n != 1) fail("abs takes one argument");
            if (a[0].type == KEL_CEXPR_INTEGER)
                return ofInt(a[0].i < 0 ? wrap(0u - static_cast<uint32_t>(a[0].i)) : a[0].i);
            return ofDouble(std::fabs(a[0].d));
        }
        if (f == "atan2" || f == "pow" || f == "min" || f == "max") {
            if (n != 2) fail(f + " takes two arguments");
            if (f == "atan2") return ofDouble(std::atan2(a[0].num(), a[1].num()));
            if (f == "pow") return ofDouble(std::pow(a[0].num(), a[1].num()));
            bool lo = f == "min";
            if (a[0].type == KEL_CEXPR_INTEGER && a[1].type == KEL_CEXPR_INTEGER)
                return ofInt(lo ? std::min(a[0].i, a[1].i) : std::max(a[0].i, a[1].i));
            // Mixed arguments compare as doubles, so min(1, 2.0) is 1.0. fmin and fmax pass over a
            // NaN when the other argument is a number.
            return ofDouble(lo ? std::fmin(a[0].num(), a[1].num()) : std::fmax(a[0].num(), a[1].num()));
        }
        fail("unknown function " + f);
    }

    Value primary() {
        skip();
        if (take('(')) {
            Value v = expr();
            if (!take(')')) fail("')' expected");
            return v;
        }
        if (take('&')) {
            std::string n = name();
            const KelCType *t;
            void *a;
            if (!lookup(n, &t, &a)) fail("unknown name " + n);
            return ofPointer(a);
        }
        if ((*s_ >= '0' && *s_ <= '9') || *s_ == '.') return number();
        if (!identStart(*s_)) fail(*s_ ? "unexpected '" + std::string(1, *s_) + "'" : "unexpected end");
        std::string n = name();
        // Only a following parenthesis makes a name a function, so a variable may share a
        // function's name.
        if (take('(')) return call(n);
        const KelCType *t;
        void *a;
        if (!lookup(n, &t, &a)) fail("unknown name " + n);
        if (!t) {
            // viewCtrlState is an array: only its address is meaningful.
            if (a == static_cast<void *>(viewCtrlState)) fail("use &viewCtrlState");
            return ofPointer(a);
        }
        if (t->code == KEL_CEXPR_DOUBLE) {
            // Copied bytewise, so the published address needs no particular alignment.
            double d;
            std::memcpy(&d, a, sizeof d);
            return ofDouble(d);
        }
        int32_t i;
        std::memcpy(&i, a, sizeof i);
        return ofInt(i);
    }
};

// Applies the rules of Reader::name(), so a name that could never be read back is not published.
bool validName(const char *name) {
    if (!name || !identStart(name[0])) return false;
    size_t n = 1;
    while (identChar(name[n])) ++n;
    return name[n] == 0 && n <= KEL_CEXPR_NAME_MAX;
}

}  // namespace

KelCType *longTypeP = &g_long;
KelCType *doubleTypeP = &g_double;

// Returns 0 and fills value, or returns -1 with the reason in g_error and value untouched. No
// exception leaves it.
int32_t kelCExpression_getValue(KelCExprValue *value, int32_t context, const char *expression,
                                int32_t) {
    try {
        g_error.clear();
        if (!value || !expression) {
            g_error = "no expression";
            return -1;
        }
        // Looks at no more than one byte past the limit, so even an unterminated text is not read
        // further.
        if (strnlen(expression, KEL_CEXPR_TEXT_MAX + 1) > KEL_CEXPR_TEXT_MAX) {
            g_error = "expression too long";
            return -1;
        }
        Value v = Reader(expression, context).run();
        if (v.type == KEL_CEXPR_DOUBLE && !std::isfinite(v.d)) {
            g_error = "the result is not a finite number";
            return -1;
        }
        std::memset(value, 0, sizeof *value);
        value->type = v.type;
        value->integer = v.i;
        value->real = v.d;
        value->pointer = v.p;
        return 0;
    } catch (const Failure &) {
        return -1;
    } catch (...) {
        g_error = "out of memory";
        return -1;
    }
}

int32_t kelCExpression_symbolPublish(int32_t context, const char *name, int32_t kind,
                                     const KelCType *type, void *address) {
    if (kind != 4 || !validName(name) || !address) return -1;
    // Kept by the host's own record, so a caller's copy may go away.
    const KelCType *t = nullptr;
    // Types are matched by code and size, not by pointer. The size matters because primary()
    // copies exactly four or eight bytes from the address.
    if (type && type->code == KEL_CEXPR_INTEGER && type->size == 4) t = &g_long;
    if (type && type->code == KEL_CEXPR_DOUBLE && type->size == 8) t = &g_double;
    if (!t) return -1;
    try {
        // Publishing a name again in the same context replaces its type and address.
        symbols()[{context, name}] = Symbol{t, address};
        return 0;
    } catch (...) {
        return -1;
    }
}

int32_t kelCExpression_symbolUnpublish(int32_t context, const char *name) {
    if (!name) return -1;
    try {
        return symbols().erase({context, name}) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

// Points into g_error itself; copy the text if it must outlast the next evaluation.
const char *qhExpression_lastError(void) { return g_error.c_str(); }

void qhExpression_reset(void) { symbols().clear(); }
