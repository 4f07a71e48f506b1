// The automation stand-in: conversions (against the C library and iconv),
// strings, safe arrays, type information and argument fetching.
#include <gtest/gtest.h>
#include <iconv.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ole/client.h"
#include "ole/oleauto.h"

namespace {

// Tests the automation library through its public calls, comparing results with fixed tables, the
// C library and iconv. Small builders make the source variants, and a formatter turns results into
// text so that type and value are compared together. The tests own the variants they build, and
// several finish by expecting the live counters to be zero, so something leaked earlier in the run
// can fail a later test. The random tests draw from one shared generator, so their inputs depend
// on which tests ran before.
std::u16string u16(const char *s) {
    std::u16string r;
    for (; *s; ++s) r.push_back(static_cast<unsigned char>(*s));
    return r;
}

// Clears its variant on scope exit. It must not be copied, because both copies would release the
// same contents.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    ~Var() { VariantClear(&v); }
    // Lets &out be passed straight to calls that expect a VARIANT pointer.
    VARIANT *operator&() { return &v; }
};

// The caller owns the string inside and has to clear the variant.
VARIANT text(const char *s) {
    VARIANT v;
    VariantInit(&v);
    std::u16string w = u16(s);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    return v;
}
VARIANT i4(int32_t x) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4, v.lVal = x;
    return v;
}
VARIANT r8(double x) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8, v.dblVal = x;
    return v;
}
// VARIANT_TRUE is -1, which is why the expected texts say "bool -1".
VARIANT boolean(bool b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL, v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// Keeps the low byte of each unit, so it suits ASCII results only. A null string gives an empty
// one.
std::string narrow(BSTR s) {
    std::string r;
    for (UINT i = 0; i < SysStringLen(s); ++i) r.push_back(static_cast<char>(s[i]));
    return r;
}

// What a converted variant holds, as text, for the table.
std::string show(const VARIANT &v) {
    char b[64];
    switch (v.vt) {
    case VT_EMPTY: return "empty";
    case VT_I2: std::snprintf(b, sizeof b, "i2 %d", v.iVal); return b;
    case VT_I4: std::snprintf(b, sizeof b, "i4 %d", v.lVal); return b;
    // Nine significant digits identify a float exactly, and seventeen a double, so different
    // values cannot show as the same text.
    case VT_R4: std::snprintf(b, sizeof b, "r4 %.9g", v.fltVal); return b;
    case VT_R8: std::snprintf(b, sizeof b, "r8 %.17g", v.dblVal); return b;
    case VT_BOOL: std::snprintf(b, sizeof b, "bool %d", v.boolVal); return b;
    case VT_BSTR: return "bstr '" + narrow(v.bstrVal) + "'";
    case VT_ERROR: std::snprintf(b, sizeof b, "error %08x", static_cast<uint32_t>(v.scode)); return b;
    default: std::snprintf(b, sizeof b, "vt %d", v.vt); return b;
    }
}

// Runs each source through VariantChangeType and checks the status, the value on success and an
// empty destination on failure.
TEST(Conversions, Table) {
    struct Case {
        VARIANT src;
        VARTYPE to;
        HRESULT hr;
        const char *expect;  // show() of the result when hr succeeds
    };
    VARIANT empty;
    VariantInit(&empty);
    VARIANT err;
    VariantInit(&err);
    err.vt = VT_ERROR, err.scode = DISP_E_PARAMNOTFOUND;
    // The rows fix these rules: text must be a number as a whole, apart from surrounding white
    // space; halves round to the even neighbour, so 12.5 gives 12 and 13.5 gives 14; a number that
    // does not fit is an overflow, while text that is no number is a type mismatch; tiny values
    // such as 1e-400 become 0 without an error.
    std::vector<Case> cases = {
        {text("12abc"), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {text("0x10"), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {text(" 7 "), VT_I4, S_OK, "i4 7"},
        {text("\t-7\n"), VT_I2, S_OK, "i2 -7"},
        {text("1e3"), VT_I4, S_OK, "i4 1000"},
        {text("12.5"), VT_I4, S_OK, "i4 12"},
        {text("13.5"), VT_I4, S_OK, "i4 14"},
        {text("-2.5"), VT_I2, S_OK, "i2 -2"},
        {text("40000"), VT_I2, DISP_E_OVERFLOW, nullptr},
        {text("2147483648"), VT_I4, DISP_E_OVERFLOW, nullptr},
        {text("-2147483648"), VT_I4, S_OK, "i4 -2147483648"},
        {text("+.5"), VT_R8, S_OK, "r8 0.5"},
        {text("5."), VT_R8, S_OK, "r8 5"},
        {text("."), VT_R8, DISP_E_TYPEMISMATCH, nullptr},
        {text(""), VT_R8, DISP_E_TYPEMISMATCH, nullptr},
        {text("   "), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {text("1 2"), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {text("inf"), VT_R8, DISP_E_TYPEMISMATCH, nullptr},
        {text("nan"), VT_R8, DISP_E_TYPEMISMATCH, nullptr},
        {text("1e"), VT_R8, DISP_E_TYPEMISMATCH, nullptr},
        {text("1e400"), VT_R8, DISP_E_OVERFLOW, nullptr},
        {text("1e-400"), VT_R8, S_OK, "r8 0"},
        {text("1,5"), VT_R8, DISP_E_TYPEMISMATCH, nullptr},  // no locale: ',' is never a point
        {text("1e39"), VT_R4, DISP_E_OVERFLOW, nullptr},
        {text("true"), VT_BOOL, S_OK, "bool -1"},
        {text("False"), VT_BOOL, S_OK, "bool 0"},
        {text("2"), VT_BOOL, S_OK, "bool -1"},
        {text("yes"), VT_BOOL, DISP_E_TYPEMISMATCH, nullptr},
        {i4(40000), VT_I2, DISP_E_OVERFLOW, nullptr},
        {i4(-32768), VT_I2, S_OK, "i2 -32768"},
        {i4(7), VT_BSTR, S_OK, "bstr '7'"},
        {i4(7), VT_R8, S_OK, "r8 7"},
        {i4(0), VT_BOOL, S_OK, "bool 0"},
        {r8(0.1), VT_BSTR, S_OK, "bstr '0.1'"},
        {r8(1.0 / 3), VT_BSTR, S_OK, "bstr '0.333333333333333'"},
        {r8(1e21), VT_BSTR, S_OK, "bstr '1e+21'"},
        {r8(-0.5), VT_I4, S_OK, "i4 0"},
        {r8(2.5), VT_I2, S_OK, "i2 2"},
        {r8(NAN), VT_I4, DISP_E_OVERFLOW, nullptr},
        {r8(3e9), VT_I4, DISP_E_OVERFLOW, nullptr},
        {r8(1e300), VT_R4, DISP_E_OVERFLOW, nullptr},
        {boolean(true), VT_I4, S_OK, "i4 -1"},
        {boolean(true), VT_R8, S_OK, "r8 -1"},
        {boolean(true), VT_BSTR, S_OK, "bstr '-1'"},
        {empty, VT_I4, S_OK, "i4 0"},
        {empty, VT_BSTR, S_OK, "bstr ''"},
        {empty, VT_DISPATCH, DISP_E_TYPEMISMATCH, nullptr},
        {err, VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {err, VT_ERROR, S_OK, "error 80020004"},
        {i4(1), VT_ERROR, DISP_E_TYPEMISMATCH, nullptr},
        {i4(1), VT_DISPATCH, DISP_E_TYPEMISMATCH, nullptr},
        {i4(1), VT_BYREF | VT_I4, DISP_E_BADVARTYPE, nullptr},
        {i4(1), 0x0FFF, DISP_E_BADVARTYPE, nullptr},
    };
    for (Case &c : cases) {
        // Built before the conversion so that a failing row can be recognised by its source and
        // target type.
        std::string label = show(c.src) + " -> vt " + std::to_string(c.to);
        Var out;
        HRESULT hr = VariantChangeType(&out, &c.src, 0, c.to);
        EXPECT_EQ(hr, c.hr) << label;
        if (SUCCEEDED(hr) && c.expect) {
            EXPECT_EQ(show(out.v), c.expect) << label;
        }
        if (FAILED(hr)) {
            EXPECT_EQ(out.v.vt, VT_EMPTY) << label;
        }
        // The table owns its source strings, and the count below reaches zero only if each row is
        // cleared.
        VariantClear(&c.src);
    }
    EXPECT_EQ(qhOle_liveStrings(), 0);
}

// Covers a source that is also the destination, and sources that merely point at their value.
TEST(Conversions, InPlaceAndByReference) {
    VARIANT v = text(" 42 ");
    // The string has to be released while its own variant receives the integer; the count at the
    // end would show a leak.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 42);
    double d = 2.5;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_R8, ref.pdblVal = &d;
    Var out;
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(show(out.v), "bstr '2.5'");
    VARIANT inner = text("9");
    VARIANT vref;
    VariantInit(&vref);
    vref.vt = VT_BYREF | VT_VARIANT, vref.pvarVal = &inner;
    // out still holds the string from the previous conversion, which this call must free.
    ASSERT_EQ(VariantChangeType(&out, &vref, 0, VT_I2), S_OK);
    EXPECT_EQ(show(out.v), "i2 9");
    VariantClear(&vref);  // a reference owns nothing
    EXPECT_EQ(inner.vt, VT_BSTR);
    VariantClear(&inner);
    // out is still alive here but now holds an integer, so no string may remain.
    EXPECT_EQ(qhOle_liveStrings(), 0);
}

std::mt19937_64 &rng() {
    // The fixed seed makes a failing run repeatable. The state is kept between calls and shared by
    // the tests.
    static std::mt19937_64 r(20270101);
    return r;
}

// Text to double agrees bit for bit with strtod in the C locale wherever
// both take the text; integers agree with lrint's rounding.
TEST(Conversions, AgreeWithTheCLibrary) {
    // strtod and snprintf follow the locale's decimal point, so it is pinned to '.' before they
    // serve as the reference.
    std::setlocale(LC_NUMERIC, "C");
    // Exponents up to 330 either way pass the range of a double, so both overflow and underflow to
    // zero come up.
    std::uniform_int_distribution<int> digit(0, 9), len(1, 20), ex(-330, 330), coin(0, 3);
    for (int k = 0; k < 3000; ++k) {
        std::string s;
        if (coin(rng()) == 0) s += '-';
        for (int i = len(rng()); i > 0; --i) s += static_cast<char>('0' + digit(rng()));
        // Three times in four a fraction is added; the sign and the exponent appear one time in
        // four.
        if (coin(rng())) {
            s += '.';
            for (int i = len(rng()); i > 0; --i) s += static_cast<char>('0' + digit(rng()));
        }
        if (coin(rng()) == 0) s += "e" + std::to_string(ex(rng()));
        VARIANT src = text(s.c_str());
        Var out;
        HRESULT hr = VariantChangeType(&out, &src, 0, VT_R8);
        double want = std::strtod(s.c_str(), nullptr);
        // Overflow alone is an error. A value that strtod rounds down to zero must still convert.
        if (std::isinf(want)) {
            EXPECT_EQ(hr, DISP_E_OVERFLOW) << s;
        } else {
            ASSERT_EQ(hr, S_OK) << s;
            // Comparing bits also tells -0 from 0, which == would treat as equal.
            EXPECT_EQ(std::bit_cast<uint64_t>(out.v.dblVal), std::bit_cast<uint64_t>(want)) << s;
        }
        VariantClear(&src);
    }
    // The range goes past the 32-bit limits of about 2.147e9, so part of the draws must overflow.
    std::uniform_real_distribution<double> real(-3e9, 3e9);
    std::uniform_int_distribution<int> half(-100000, 100000);
    for (int k = 0; k < 3000; ++k) {
        // Every other value is an exact half, because random reals would hardly ever test the
        // rounding of ties.
        double x = k % 2 ? real(rng()) : half(rng()) + 0.5;
        VARIANT src = r8(x);
        Var out;
        HRESULT hr = VariantChangeType(&out, &src, 0, VT_I4);
        // In the default mode lrint rounds ties to even, 2.5 to 2 and 3.5 to 4. The range check
        // below needs a long wider than 32 bits.
        long want = std::lrint(x);
        if (want < INT32_MIN || want > INT32_MAX) {
            EXPECT_EQ(hr, DISP_E_OVERFLOW) << x;
        } else {
            ASSERT_EQ(hr, S_OK) << x;
            EXPECT_EQ(out.v.lVal, want) << x;
        }
    }
    // double to text as printf's %.15g
    std::uniform_int_distribution<int> e10(-30, 30);
    for (int k = 0; k < 3000; ++k) {
        // Scaling by powers of ten from -30 to 30 brings up both the plain and the exponent form
        // of %.15g.
        double x = real(rng()) * std::pow(10.0, e10(rng()));
        VARIANT src = r8(x);
        Var out;
        ASSERT_EQ(VariantChangeType(&out, &src, 0, VT_BSTR), S_OK);
        char want[64];
        std::snprintf(want, sizeof want, "%.15g", x);
        EXPECT_EQ(narrow(out.v.bstrVal), want);
    }
}

// UTF-8 <-> UTF-16 through iconv on random valid text.
std::string iconvRun(const char *to, const char *from, const std::string &in) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Four output bytes per input byte cover the conversions used here, with a little to spare for
    // empty or short input.
    std::string out(in.size() * 4 + 16, '\0');
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    size_t il = in.size(), ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    EXPECT_NE(r, static_cast<size_t>(-1));
    iconv_close(cd);
    // iconv counts ol down as it writes, so what is left over is the unused tail.
    out.resize(out.size() - ol);
    return out;
}

// Takes random code points to UTF-8 and UTF-16 with iconv, then expects the library to produce the
// same bytes in both directions.
TEST(TextConversion, AgreesWithIconvOnValidText) {
    // Values on either side of the limits where the encoded length changes, and next to the
    // surrogate range.
    const char32_t specials[] = {0x0000, 0xFFFF, 0x10000, 0x10FFFF, 0xD7FF, 0xE000, 0x7F, 0x80, 0x7FF, 0x800};
    std::uniform_int_distribution<uint32_t> plane(0, 3), any(0, 0x10FFFF), bmp(0, 0xFFFF), ascii(0, 0x7F);
    for (int k = 0; k < 500; ++k) {
        std::u32string cps;
        int n = 1 + static_cast<int>(any(rng()) % 40);
        for (int i = 0; i < n; ++i) {
            char32_t c;
            // Four equally likely sources; drawing from the full range alone would rarely give
            // ASCII or the edge values.
            switch (plane(rng())) {
            case 0: c = ascii(rng()); break;
            case 1: c = bmp(rng()); break;
            case 2: c = specials[any(rng()) % std::size(specials)]; break;
            default: c = any(rng()); break;
            }
            // Surrogates are not characters, and iconv would refuse them.
            if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
            cps.push_back(c);
        }
        // The code points are reinterpreted as bytes, so this expects a little-endian machine.
        std::string utf32(reinterpret_cast<const char *>(cps.data()), cps.size() * 4);
        // Naming the byte order keeps iconv from putting a byte order mark in front.
        std::string utf8 = iconvRun("UTF-8", "UTF-32LE", utf32);
        std::string utf16 = iconvRun("UTF-16LE", "UTF-8", utf8);
        // The first call only measures; the second gets a buffer of exactly that size, which must
        // be enough because an explicit length adds no terminator.
        int32_t need = MultiByteToWideChar(CP_ACP, 0, utf8.data(), static_cast<int32_t>(utf8.size()), nullptr, 0);
        ASSERT_EQ(static_cast<size_t>(need) * 2, utf16.size());
        std::u16string w(static_cast<size_t>(need), u'\0');
        // The strict flag is set so that refusing valid text would fail the test.
        ASSERT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int32_t>(utf8.size()),
                                      w.data(), need), need);
        ASSERT_EQ(std::memcmp(w.data(), utf16.data(), utf16.size()), 0);
        std::string back(utf8.size(), '\0');
        ASSERT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), need, back.data(),
                                      static_cast<int32_t>(back.size()), nullptr, nullptr),
                  static_cast<int32_t>(utf8.size()));
        EXPECT_EQ(back, iconvRun("UTF-8", "UTF-16LE", utf16));
    }
}

std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// Reads two hex digits per byte, so "e282ac" gives three bytes; "-" stands for no bytes.
std::string hexBytes(const std::string &h) {
    std::string r;
    if (h == "-") return r;
    for (size_t i = 0; i + 1 < h.size(); i += 2) r.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return r;
}

// Ill-formed input: one U+FFFD per maximal ill-formed subsequence, as the
// committed table (made by Python's 'replace' handler) says.
TEST(TextConversion, ReplacementTable) {
    // The macro has to be a string literal, supplied by the build, for the file name to be joined
    // to it.
    std::ifstream f(QH_OLE_TABLES "/replacement_table.txt");
    ASSERT_TRUE(f) << "replacement_table.txt";
    int seen = 0;
    for (std::string line; std::getline(f, line);) {
        auto w = words(line);
        // Blank lines and lines starting with '#' are skipped. The blank test comes first because
        // w[0] needs a word.
        if (w.empty() || w[0][0] == '#') continue;
        ++seen;
        // A utf8 row has the input bytes in its second word and the expected UTF-16 units after
        // it.
        if (w[0] == "utf8") {
            std::string in = hexBytes(w[1]);
            std::u16string want;
            for (size_t i = 2; i < w.size(); ++i)
                if (w[i] != "-") want.push_back(static_cast<char16_t>(std::stoi(w[i], nullptr, 16)));
            // The extra unit keeps the capacity above 0, which would otherwise mean measuring
            // only. The result fits because it has no more units than the input has bytes.
            std::u16string got(in.size() + 1, u'\0');
            int32_t n = MultiByteToWideChar(CP_ACP, 0, in.data(), static_cast<int32_t>(in.size()), got.data(),
                                            static_cast<int32_t>(got.size()));
            got.resize(static_cast<size_t>(n));
            EXPECT_EQ(got, want) << line;
            // U+FFFD in the output proves bad input only if the input did not itself contain that
            // character as EF BF BD. Strict mode is tested just for rows that are really
            // ill-formed.
            bool clean = got.find(u'\xFFFD') == std::u16string::npos || in.find("\xef\xbf\xbd") != std::string::npos;
            if (!clean) {
                EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, in.data(),
                                              static_cast<int32_t>(in.size()), got.data(), 64), 0) << line;
            }
        } else {
            // The other rows go the opposite way: UTF-16 units in the middle and the expected
            // bytes in the last word.
            std::u16string in;
            for (size_t i = 1; i + 1 < w.size(); ++i) in.push_back(static_cast<char16_t>(std::stoi(w[i], nullptr, 16)));
            std::string want = hexBytes(w.back());
            // One unit needs at most three bytes; a surrogate pair takes four for its two units.
            std::string got(in.size() * 3 + 1, '\0');
            int32_t n = WideCharToMultiByte(CP_ACP, 0, in.data(), static_cast<int32_t>(in.size()), got.data(),
                                            static_cast<int32_t>(got.size()), nullptr, nullptr);
            got.resize(static_cast<size_t>(n));
            EXPECT_EQ(got, want) << line;
        }
    }
    // Without this an empty table would pass unnoticed.
    EXPECT_GT(seen, 0);
}

// Checks how lengths are counted and which error is left behind on refusal.
TEST(TextConversion, LengthsAndBuffers) {
    OLECHAR buf[8];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);  // the NUL counts
    // Three units hold the letters but not the terminator that -1 includes.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, buf, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, buf, 8), 4);
    EXPECT_EQ(buf[3], 0);
    // Only CP_ACP and CP_UTF8 are accepted, and both are treated as UTF-8.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, buf, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A length of zero is an error, not an empty result.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, buf, 8), 0);
    char out[8];
    // The euro sign takes three bytes in UTF-8, so the buffer of 2 below is one too small.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20ac", 1, nullptr, 0, nullptr, nullptr), 3);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20ac", 1, out, 2, nullptr, nullptr), 0);
    // The lone surrogate is replaced by U+FFFD, which also takes three bytes.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\xD800", 1, out, 8, nullptr, nullptr), 3);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, u"\xD800", 1, out, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(Strings, LengthsNulsAndLifetimes) {
    const OLECHAR withNul[] = {u'a', 0, u'b'};
    // The explicit length carries the text past its inner NUL.
    BSTR s = SysAllocStringLen(withNul, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(reinterpret_cast<const uint32_t *>(s)[-1], 6u);  // the byte-length prefix
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[3], 0);  // NUL after the text
    // Without source text the string is filled with zeros at the length asked for.
    BSTR z = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(SysStringLen(z), 4u);
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(z[i], 0);
    BSTR c = SysAllocString(u"hello");
    EXPECT_EQ(SysStringLen(c), 5u);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    // 2147483647 is above the accepted maximum, so this fails before memory is requested.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFF), nullptr);
    // The two null results above were never counted.
    EXPECT_EQ(qhOle_liveStrings(), 3);
    SysFreeString(s);
    SysFreeString(z);
    SysFreeString(c);
    SysFreeString(nullptr);
    EXPECT_EQ(qhOle_liveStrings(), 0);
}

TEST(SafeArrays, BoundsElementsAndLifetimes) {
    // Three elements from -2 cover the indices -2 to 0.
    SAFEARRAY *a = SafeArrayCreateVector(VT_BSTR, -2, 3);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(SafeArrayGetDim(a), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(a), sizeof(void *));
    LONG lo = 0, hi = 0;
    EXPECT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
    EXPECT_EQ(lo, -2);
    EXPECT_EQ(hi, 0);
    // Dimensions count from 1, so both 2 and 0 are outside a vector.
    EXPECT_EQ(SafeArrayGetLBound(a, 2, &lo), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(a, 0, &lo), DISP_E_BADINDEX);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);
    BSTR s = SysAllocString(u"x");
    // One index just below the lower bound and one just above the upper.
    for (LONG i : {-3, 1}) EXPECT_EQ(SafeArrayPutElement(a, &i, s), DISP_E_BADINDEX);
    for (LONG i = -2; i <= 0; ++i) EXPECT_EQ(SafeArrayPutElement(a, &i, s), S_OK);  // copies
    SysFreeString(s);
    // The original is gone; what remains are the three copies the array made.
    EXPECT_EQ(qhOle_liveStrings(), 3);
    BSTR got = nullptr;
    LONG i0 = 0;
    EXPECT_EQ(SafeArrayGetElement(a, &i0, &got), S_OK);
    EXPECT_EQ(narrow(got), "x");
    // The element came back as the caller's own copy.
    SysFreeString(got);
    // shrinking frees the dropped strings and keeps the lower bound given
    SAFEARRAYBOUND nb{1, -2};
    EXPECT_EQ(SafeArrayRedim(a, &nb), S_OK);
    EXPECT_EQ(qhOle_liveStrings(), 1);
    EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
    EXPECT_EQ(hi, -2);
    nb.cElements = 4;
    // Four elements from -2 move the upper bound to 1, the index read next.
    EXPECT_EQ(SafeArrayRedim(a, &nb), S_OK);
    LONG i3 = 1;
    EXPECT_EQ(SafeArrayGetElement(a, &i3, &got), S_OK);
    EXPECT_EQ(got, nullptr);  // new elements are zero
    void *data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(a, &data), S_OK);
    EXPECT_EQ(data, a->pvData);
    // Access holds a lock, so destroying and resizing must both be refused until it is given back.
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayRedim(a, &nb), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
    // The count is already zero, and a further unlock must not take it below that.
    EXPECT_EQ(SafeArrayUnlock(a), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
    EXPECT_EQ(qhOle_liveStrings(), 0);
    EXPECT_EQ(qhOle_liveArrays(), 0);
}

TEST(SafeArrays, MultiDimensionalAndRefusals) {
    // Three elements from 0 in the first dimension, two from 1 in the second.
    SAFEARRAYBOUND b[2] = {{3, 0}, {2, 1}};
    SAFEARRAY *a = SafeArrayCreate(VT_I4, 2, b);
    ASSERT_NE(a, nullptr);
    for (LONG j = 1; j <= 2; ++j)
        for (LONG i = 0; i < 3; ++i) {
            LONG idx[2] = {i, j};
            // The value encodes its own indices: (0, 2) stores 20 and (2, 2) stores 22, so a
            // position in the raw data shows which element landed there.
            int32_t v = static_cast<int32_t>(10 * j + i);
            ASSERT_EQ(SafeArrayPutElement(a, idx, &v), S_OK);
        }
    const int32_t *d = static_cast<const int32_t *>(a->pvData);
    EXPECT_EQ(d[0], 10);
    EXPECT_EQ(d[3], 20);  // the first index varies fastest
    SAFEARRAY *c = nullptr;
    ASSERT_EQ(SafeArrayCopy(a, &c), S_OK);
    // The last of the six elements, (2, 2), proves that the copy covers the whole block.
    EXPECT_EQ(static_cast<const int32_t *>(c->pvData)[5], 22);
    SafeArrayDestroy(c);
    SafeArrayDestroy(a);
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
    // The element count still fits in 64 bits but the size in bytes does not, which tests the
    // second overflow check.
    SAFEARRAYBOUND huge[2] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_R8, 2, huge), nullptr);
    // An array without elements is valid, and its upper bound is 4, one below the lower bound of
    // 5.
    SAFEARRAY *z = SafeArrayCreateVector(VT_R8, 5, 0);
    ASSERT_NE(z, nullptr);
    LONG lo, hi;
    SafeArrayGetLBound(z, 1, &lo);
    SafeArrayGetUBound(z, 1, &hi);
    EXPECT_EQ(hi, lo - 1);
    SafeArrayDestroy(z);
    EXPECT_EQ(qhOle_liveArrays(), 0);
}

// Copying a variant that holds an array of variants has to duplicate the array and the string
// inside it.
TEST(Variants, CopyAndClearOwnership) {
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_ARRAY | VT_VARIANT;
    a.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    VARIANT s = text("in array");
    LONG i = 1;
    ASSERT_EQ(SafeArrayPutElement(a.parray, &i, &s), S_OK);
    // The array stored its own copy, so the source is released here and one string stays alive.
    VariantClear(&s);
    VARIANT b;
    VariantInit(&b);
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_NE(b.parray, a.parray);
    EXPECT_EQ(qhOle_liveArrays(), 2);
    // One string per array; a shared string would show as 1.
    EXPECT_EQ(qhOle_liveStrings(), 2);
    VariantClear(&a);
    VariantClear(&b);
    EXPECT_EQ(qhOle_liveArrays(), 0);
    EXPECT_EQ(qhOle_liveStrings(), 0);
    VARIANT bad;
    VariantInit(&bad);
    // Not a known type, so clearing must report that instead of guessing what the variant owns.
    bad.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
}

// A description, as a module builds it, is deep-copied into the type
// information; lookups ignore case.
TEST(TypeInformation, DeepCopyAndLookup) {
    std::u16string n0 = u"Hypot", n1 = u"Version", p0 = u"Arg1", p1 = u"OptArg2";
    PARAMDATA params[2] = {{p0.data(), VT_R8}, {p1.data(), VT_R8}};
    METHODDATA m[2] = {{n0.data(), params, 705, 1, CC_CDECL, 2, DISPATCH_METHOD, VT_R8},
                       {n1.data(), nullptr, 706, 2, CC_CDECL, 0, DISPATCH_PROPERTYGET, VT_BSTR}};
    INTERFACEDATA idata{m, 2};
    ITypeInfo *ti = nullptr;
    ASSERT_EQ(CreateDispTypeInfo(&idata, LOCALE_SYSTEM_DEFAULT, &ti), S_OK);
    EXPECT_EQ(qhOle_liveTypeInfos(), 1);
    // The name, a parameter type and an id are changed after creation; the lookups below must
    // still see the old ones.
    n0[0] = u'X';
    params[0].vt = VT_BSTR;
    m[0].dispid = 1;
    std::u16string upper = u"HYPOT", arg = u"optarg2", nope = u"nothing";
    // The first name is the method and the next one a parameter. Both differ in case from the
    // description.
    OLECHAR *names[2] = {upper.data(), arg.data()};
    DISPID ids[2];
    EXPECT_EQ(DispGetIDsOfNames(ti, names, 2, ids), S_OK);
    EXPECT_EQ(ids[0], 705);
    // Parameters are identified by position from 0, so the second one gives 1.
    EXPECT_EQ(ids[1], 1);
    names[1] = nope.data();
    EXPECT_EQ(DispGetIDsOfNames(ti, names, 2, ids), DISP_E_UNKNOWNNAME);
    // One unknown name fails the call and is marked in its own slot.
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    names[0] = nope.data();
    EXPECT_EQ(DispGetIDsOfNames(ti, names, 1, ids), DISP_E_UNKNOWNNAME);
    const METHODDATA *md = nullptr;
    ASSERT_EQ(ti->GetMethodData(0, &md), S_OK);
    EXPECT_EQ(md->ppdata[0].vt, VT_R8);
    EXPECT_EQ(md->szName[0], u'H');
    // Indices run from 0, so 2 is just past the two methods.
    EXPECT_EQ(ti->GetMethodData(2, &md), TYPE_E_ELEMENTNOTFOUND);
    BSTR got[3];
    UINT count = 0;
    // Returns the method name followed by its two parameter names, each a string the caller must
    // free.
    ASSERT_EQ(ti->GetNames(705, got, 3, &count), S_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(narrow(got[2]), "OptArg2");
    for (UINT k = 0; k < count; ++k) SysFreeString(got[k]);
    // Creation gave one reference and this adds a second, so the object must go away at the second
    // Release and not before.
    ti->AddRef();
    ti->Release();
    ti->Release();
    EXPECT_EQ(qhOle_liveTypeInfos(), 0);
    // A method without a name makes the whole description invalid.
    m[0].szName = nullptr;
    EXPECT_EQ(CreateDispTypeInfo(&idata, 0, &ti), E_INVALIDARG);
}

TEST(Arguments, DispGetParamPositionsAndErrors) {
    // rgvarg is last first: a call f("1", "x", 2.5) stores 2.5, "x", "1"
    VARIANT args[3] = {r8(2.5), text("x"), text("1")};
    DISPPARAMS p{args, nullptr, 3, 0};
    DISPID named = 7;
    // With one named argument, rgvarg[0] is reached by its id 7 and the positions cover just the
    // other two.
    DISPPARAMS q{args, &named, 3, 1};  // rgvarg[0] is the argument named 7
    // Position 0 of p is the last entry, "1". In q, position 2 is not found although three
    // arguments exist, because one of them is named.
    struct Case {
        DISPPARAMS *params;
        UINT position;
        VARTYPE vt;
        HRESULT hr;
        const char *value;
        UINT argError;  // 99: untouched
    } cases[] = {
        {&p, 0, VT_I4, S_OK, "i4 1", 99},
        {&p, 2, VT_BSTR, S_OK, "bstr '2.5'", 99},
        {&p, 1, VT_R8, DISP_E_TYPEMISMATCH, nullptr, 1},  // the index in rgvarg
        {&p, 3, VT_I4, DISP_E_PARAMNOTFOUND, nullptr, 99},
        {&q, 7, VT_R8, S_OK, "r8 2.5", 99},
        {&q, 1, VT_BSTR, S_OK, "bstr 'x'", 99},
        {&q, 2, VT_R8, DISP_E_PARAMNOTFOUND, nullptr, 99},
    };
    for (const Case &c : cases) {
        Var out;
        // A value no call here would return, so an untouched error index can be told from a
        // reported one.
        UINT err = 99;
        EXPECT_EQ(DispGetParam(c.params, c.position, c.vt, &out, &err), c.hr) << c.position;
        if (c.value) {
            EXPECT_EQ(show(out.v), c.value);
        }
        EXPECT_EQ(err, c.argError) << c.position;
    }
    for (VARIANT &a : args) VariantClear(&a);
    EXPECT_EQ(qhOle_statusName(DISP_E_TYPEMISMATCH), std::string("DISP_E_TYPEMISMATCH"));
    // An unknown status has no name and gives null.
    EXPECT_EQ(qhOle_statusName(0x12345), nullptr);
}

}  // namespace
