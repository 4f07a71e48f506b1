// The exported table, made from the entry list: each slot is a kind's
// template over (entry, prototype), or a hand-written entry bound by name so
// that the compiler checks it against the slot's type.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "internal.h"
#include "quillhost/host.h"

namespace art {
namespace {

// ---- Payload programs ------------------------------------------------------

struct Op {
    enum Type : uint8_t { Literal, Arg, Array, Matrix } type = Literal;
    uint8_t arg = 0;
    uint16_t count = 0;
    uint32_t value = 0;
};
struct Program {
    Op ops[24] = {};
    int32_t count = 0;
    bool ok = true;
    int32_t fail = 0;  // Pending: the failure result
};

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr int32_t hexDigit(char c) {
    return isDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

consteval Program parse(const char *s) {
    Program p;
    int32_t i = 0;
    auto skip = [&] {
        while (s[i] == ' ') ++i;
    };
    auto number = [&]() -> uint32_t {
        bool neg = false;
        if (s[i] == '-') neg = true, ++i;
        uint32_t v = 0;
        if (s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            i += 2;
            while (hexDigit(s[i]) >= 0) v = v * 16 + static_cast<uint32_t>(hexDigit(s[i++]));
        } else {
            if (!isDigit(s[i])) p.ok = false;
            while (isDigit(s[i])) v = v * 10 + static_cast<uint32_t>(s[i++] - '0');
        }
        return neg ? 0u - v : v;
    };
    skip();
    if (s[0] == 'f' && s[1] == 'a' && s[2] == 'i' && s[3] == 'l') {
        i = 4;
        skip();
        p.fail = static_cast<int32_t>(number());
        return p;
    }
    while (s[i]) {
        if (p.count == 24) {
            p.ok = false;
            return p;
        }
        Op op;
        if (s[i] == 'a' || s[i] == 't') {
            bool matrix = s[i] == 't';
            ++i;
            op.arg = static_cast<uint8_t>(number());
            op.type = matrix ? Op::Matrix : Op::Arg;
            if (matrix) op.count = 16;
            if (!matrix && s[i] == '[') {
                ++i;
                op.type = Op::Array;
                op.count = static_cast<uint16_t>(number());
                if (s[i] != ']') p.ok = false;
                ++i;
            }
        } else {
            op.value = number();
        }
        p.ops[p.count++] = op;
        if (s[i] && s[i] != ' ') {
            p.ok = false;
            return p;
        }
        skip();
    }
    return p;
}

template <class T>
constexpr uint32_t arrayWords(uint32_t count) {
    return std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, uint8_t> ? (count + 3) / 4 : count;
}

template <class Tup>
constexpr uint32_t programWords(const Program &p) {
    uint32_t n = 0;
    for (int32_t i = 0; i < p.count; ++i) {
        const Op &op = p.ops[i];
        if (op.type == Op::Literal || op.type == Op::Arg) n += 1;
        if (op.type == Op::Matrix) n += 16;
        if (op.type == Op::Array) {
            // Only the element type matters; a byte array packs four per word.
            bool bytes = false;
            [&]<size_t... I>(std::index_sequence<I...>) {
                ((I == op.arg ? (bytes = std::is_same_v<std::remove_cv_t<std::remove_pointer_t<std::tuple_element_t<I, Tup>>>, uint8_t>) : false), ...);
            }(std::make_index_sequence<std::tuple_size_v<Tup>>{});
            n += bytes ? (op.count + 3u) / 4u : op.count;
        }
    }
    return n;
}

template <class T>
uint32_t scalarWord(T v) {
    if constexpr (std::is_same_v<T, float>)
        return std::bit_cast<uint32_t>(v);
    else
        return static_cast<uint32_t>(v);
}

template <class E, class Tup, size_t I>
void emitOne(const Tup &t, uint32_t *&w, bool &ok) {
    constexpr Op op = E::program.ops[I];
    if constexpr (op.type == Op::Literal) {
        *w++ = op.value;
    } else if constexpr (op.type == Op::Arg) {
        *w++ = scalarWord(std::get<op.arg>(t));
    } else {
        auto *p = std::get<op.arg>(t);
        using Elem = std::remove_cv_t<std::remove_pointer_t<decltype(p)>>;
        if (!p) {
            ok = false;
            return;
        }
        if constexpr (op.type == Op::Matrix) {
            for (int k = 0; k < 16; ++k) *w++ = std::bit_cast<uint32_t>(p[(k % 4) * 4 + k / 4]);
        } else if constexpr (std::is_same_v<Elem, uint8_t>) {
            uint32_t words = (op.count + 3u) / 4u;
            std::memset(w, 0, words * 4);
            for (uint32_t k = 0; k < op.count; ++k) w[k / 4] |= static_cast<uint32_t>(p[k]) << (8 * (k % 4));
            w += words;
        } else {
            for (uint32_t k = 0; k < op.count; ++k) *w++ = scalarWord(p[k]);
        }
    }
}

template <class E, class R, class... A>
R sendProgram(A... a) {
    using Tup = std::tuple<A...>;
    constexpr uint32_t total = programWords<Tup>(E::program);
    Tup t{a...};
    uint32_t words[total ? total : 1] = {};
    uint32_t *w = words;
    bool ok = true;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (emitOne<E, Tup, I>(t, w, ok), ...);
    }(std::make_index_sequence<static_cast<size_t>(E::program.count)>{});
    if (!ok) {
        complain("%s: null argument\n", E::name);
        if constexpr (!std::is_void_v<R>) return 1;
        else return;
    }
    send(E::name, E::opcode, words, total);
    if constexpr (!std::is_void_v<R>) return 0;
}

// ---- Kinds -------------------------------------------------------------------

template <class E, class Fn>
struct NoopK;
template <class E, class R, class... A>
struct NoopK<E, R (*)(A...)> {
    static R call(A...) {
        if constexpr (!std::is_void_v<R>) return 0;
    }
};

template <class E, class Fn>
struct WordsK;
template <class E, class R, class... A>
struct WordsK<E, R (*)(A...)> {
    static_assert(E::program.ok, "bad payload program");
    static R call(A... a) { return sendProgram<E, R, A...>(a...); }
};
template <class E, class Fn>
using FixedK = WordsK<E, Fn>;
template <class E, class Fn>
using TransposedK = WordsK<E, Fn>;

template <class E, class Fn, auto Guard>
struct GuardedK;
template <class E, class R, class... A, auto Guard>
struct GuardedK<E, R (*)(A...), Guard> {
    static_assert(E::program.ok, "bad payload program");
    static R call(A... a) {
        int32_t rc = Guard(a...);
        if (rc != 0) {
            if constexpr (!std::is_void_v<R>) return rc;
            else return;
        }
        return sendProgram<E, R, A...>(a...);
    }
};

constexpr int32_t polygonSize(uint16_t opcode) {
    switch (opcode & 0x7FFF) {
        case 0x0E8: return 3;
        case 0x0EC: return 6;
        case 0x0F0: return 5;
        case 0x0F4: return 8;
        case 0x0F8: return 6;
        case 0x0FC: return 4;
        default: return 0;
    }
}

template <class E, class Fn>
struct PolygonK {
    static_assert(polygonSize(E::opcode) > 0, "not a polygon opcode");
    static int32_t call(int32_t n, const float *v) {
        return sendVertices(E::name, E::opcode, n, polygonSize(E::opcode), v);
    }
};

template <class E, class Fn>
struct AccumulatorK;
template <class E, class R, class... A>
struct AccumulatorK<E, R (*)(A...)> {
    static R call(A... a) {
        const float v[] = {a...};
        return accumulate(E::name, v, static_cast<int32_t>(sizeof...(A)));
    }
};

template <class E, class Fn>
struct ReadBackK {
    static int32_t call(float *m) {
        return readMatrix(E::name, E::opcode, static_cast<uint16_t>(E::opcode & 0x7FFF), m);
    }
};

template <class E, class Fn>
struct PendingK;
template <class E, class R, class... A>
struct PendingK<E, R (*)(A...)> {
    static R call(A...) {
        complain("%s: not available in this build\n", E::name);
        if constexpr (!std::is_void_v<R>) return E::program.fail;
    }
};

// ---- Entries -------------------------------------------------------------------

#define ART_ENTRY(index_, name_, kind_, opcode_, ret, params, payload_) \
    using Fn_##name_ = ret(*) params;                                   \
    struct E_##name_ {                                                  \
        static constexpr int32_t index = index_;                        \
        static constexpr uint16_t opcode = opcode_;                     \
        static constexpr const char *name = #name_;                     \
        static constexpr Program program = parse(payload_);             \
    };
#include "renderer/art_entries.def"
#undef ART_ENTRY

constexpr int32_t kIndices[] = {
#define ART_ENTRY(index, name, kind, opcode, ret, params, payload) index,
#include "renderer/art_entries.def"
#undef ART_ENTRY
};
static_assert(sizeof(kIndices) / sizeof(kIndices[0]) == ART_TABLE_ENTRIES, "the list has 202 lines");
consteval bool consecutive() {
    for (int32_t i = 0; i < ART_TABLE_ENTRIES; ++i)
        if (kIndices[i] != i) return false;
    return true;
}
static_assert(consecutive(), "indices run 0..201 in order");
static_assert(sizeof(struct ART_functions) == ART_TABLE_ENTRIES * sizeof(void *), "one pointer per slot");

// Parameter letters from the prototype.
template <class T>
constexpr char letter() {
    if constexpr (std::is_same_v<T, int32_t>) return 'i';
    else if constexpr (std::is_same_v<T, float>) return 'f';
    else if constexpr (std::is_same_v<T, intptr_t>) return 'p';
    else if constexpr (std::is_same_v<T, void *>) return 'v';
    else if constexpr (std::is_same_v<T, const float *>) return 'F';
    else if constexpr (std::is_same_v<T, float *>) return 'W';
    else if constexpr (std::is_same_v<T, float **>) return 'Q';
    else if constexpr (std::is_same_v<T, int32_t *>) return 'I';
    else if constexpr (std::is_same_v<T, const char *>) return 's';
    else if constexpr (std::is_same_v<T, const uint8_t *>) return 'b';
    else if constexpr (std::is_same_v<T, uint8_t *>) return 'B';
    else if constexpr (std::is_same_v<T, const ARTTextureRecord *>) return 'T';
    else static_assert(sizeof(T) == 0, "parameter type without a letter");
}
template <class Fn>
struct Letters;
template <class R, class... A>
struct Letters<R (*)(A...)> {
    static constexpr char text[sizeof...(A) + 1] = {letter<A>()..., 0};
};

}  // namespace

#define ART_BIND_Noop(name) &NoopK<E_##name, Fn_##name>::call
#define ART_BIND_Words(name) &WordsK<E_##name, Fn_##name>::call
#define ART_BIND_Fixed(name) &FixedK<E_##name, Fn_##name>::call
#define ART_BIND_Transposed(name) &TransposedK<E_##name, Fn_##name>::call
#define ART_BIND_Guarded(name) &GuardedK<E_##name, Fn_##name, &guard::name>::call
#define ART_BIND_Polygon(name) &PolygonK<E_##name, Fn_##name>::call
#define ART_BIND_Accumulator(name) &AccumulatorK<E_##name, Fn_##name>::call
#define ART_BIND_ReadBack(name) &ReadBackK<E_##name, Fn_##name>::call
#define ART_BIND_Pending(name) &PendingK<E_##name, Fn_##name>::call
#define ART_BIND_Hand(name) &impl::name

const EntryInfo entryInfo[ART_TABLE_ENTRIES] = {
#define ART_ENTRY(index, name, kind, opcode, ret, params, payload) \
    {index, #name, Kind::kind, opcode, #ret, #params, payload, Letters<Fn_##name>::text},
#include "renderer/art_entries.def"
#undef ART_ENTRY
};

const char *kindName(Kind k) {
    static const char *const names[] = {"Noop", "Words", "Fixed", "Transposed", "Guarded",
                                        "Polygon", "Accumulator", "ReadBack", "Hand", "Pending"};
    return names[static_cast<int32_t>(k)];
}

std::string tableDocument() {
    std::string out =
        "# The renderer's host table\n\n"
        "Generated from `renderer/include/renderer/art_entries.def` by the renderer tests\n"
        "(`ArtTable.DocumentMatchesList`); do not edit by hand.\n\n"
        "Kinds: Noop does nothing; Words, Fixed and Transposed send the payload program\n"
        "(`aN` argument N, `aN[k]` k elements of pointer N, `tN` the matrix at N transposed,\n"
        "numbers literal words); Guarded checks its arguments first; Polygon sends\n"
        "`h n, h stride` and the vertices; Accumulator appends a vertex; ReadBack reads a\n"
        "matrix reply; Hand entries are written in `renderer/art/`; Pending entries report\n"
        "\"not available in this build\" and return the value after `fail`.\n\n"
        "| # | name | kind | opcode | prototype | payload |\n|---|---|---|---|---|---|\n";
    char line[512];
    for (const EntryInfo &e : entryInfo) {
        std::snprintf(line, sizeof line, "| %d | `%s` | %s | 0x%04X | `%s %s` | %s |\n", e.index, e.name,
                      kindName(e.kind), e.opcode, e.result, e.params, e.payload[0] ? e.payload : "-");
        out += line;
    }
    return out;
}

// ---- Messages ----------------------------------------------------------------

namespace {
std::deque<std::string> g_messages;
int32_t g_messageCount = 0;
}  // namespace

void complain(const char *format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    operSys_fprintf(operSys_getStderr(), "%s", text);
    g_messages.emplace_back(text);
    if (g_messages.size() > 64) g_messages.pop_front();
    ++g_messageCount;
}
int32_t messageCount() { return g_messageCount; }
std::string lastMessage() { return g_messages.empty() ? std::string() : g_messages.back(); }
bool messageContains(const char *needle) {
    for (const std::string &m : g_messages)
        if (m.find(needle) != std::string::npos) return true;
    return false;
}
void clearMessages() {
    g_messages.clear();
    g_messageCount = 0;
}

ARTExportBlock &block() { return ART_functions; }

}  // namespace art

using namespace art;

extern "C" {
QH_EXPORT ARTExportBlock ART_functions = {
    {
#define ART_ENTRY(index, name, kind, opcode, ret, params, payload) ART_BIND_##kind(name),
#include "renderer/art_entries.def"
#undef ART_ENTRY
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};
QH_EXPORT int32_t ARTscreen_x = 1280;
QH_EXPORT int32_t ARTscreen_y = 1024;
QH_EXPORT void *LUMAexit = nullptr;
}
