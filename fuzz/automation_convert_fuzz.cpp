// VariantChangeType between every type on variants built from the bytes, and
// the UTF-8 / UTF-16 converters on arbitrary bytes (round trip on valid text).
#include <cstdlib>
#include <cstring>
#include <string>

#include "ole/oleauto.h"

namespace {

const VARTYPE kTypes[] = {VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8, VT_BSTR, VT_ERROR, VT_BOOL,
                          VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT, VT_VARIANT,
                          VT_DISPATCH, VT_CY, VT_DATE, VT_ARRAY | VT_R8, VT_BYREF | VT_I4, 0x0FFF};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint8_t pick = data[0], to = data[1];
    data += 2, size -= 2;

    // the converters, both ways
    std::string bytes(reinterpret_cast<const char *>(data), size);
    if (size && size < 1u << 20) {
        int32_t n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int32_t>(size), nullptr, 0);
        if (n <= 0) std::abort();  // every byte string converts (with replacements)
        std::u16string w(static_cast<size_t>(n), u'\0');
        if (MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int32_t>(size), w.data(), n) != n) std::abort();
        bool valid = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int32_t>(size), nullptr, 0) > 0;
        int32_t m = WideCharToMultiByte(CP_ACP, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
        std::string back(static_cast<size_t>(m), '\0');
        WideCharToMultiByte(CP_ACP, 0, w.data(), n, back.data(), m, nullptr, nullptr);
        if (valid && back != bytes) std::abort();  // valid text survives the round trip
        // the bytes read as UTF-16 units, lone surrogates included
        std::u16string units(size / 2, u'\0');
        std::memcpy(units.data(), data, units.size() * 2);
        if (!units.empty()) {
            int32_t k = WideCharToMultiByte(CP_ACP, 0, units.data(), static_cast<int32_t>(units.size()), nullptr, 0, nullptr, nullptr);
            if (k <= 0) std::abort();
        }
    }

    // a variant of the picked type holding the bytes
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    const VARTYPE vt = kTypes[pick % (sizeof kTypes / sizeof kTypes[0])];
    int32_t ref = 0;
    if (vt == VT_BSTR) {
        src.vt = VT_BSTR;
        src.bstrVal = SysAllocStringLen(nullptr, static_cast<UINT>(size / 2));
        if (src.bstrVal) std::memcpy(src.bstrVal, data, size / 2 * 2);
    } else if (vt == (VT_ARRAY | VT_R8)) {
        src.vt = vt;
        src.parray = SafeArrayCreateVector(VT_R8, size ? static_cast<int8_t>(data[0]) : 0, static_cast<ULONG>(size / 8));
        if (src.parray) std::memcpy(src.parray->pvData, data, size / 8 * 8);
    } else if (vt == (VT_BYREF | VT_I4)) {
        src.vt = vt;
        if (size >= 4) std::memcpy(&ref, data, 4);
        src.plVal = &ref;
    } else if (vt != VT_DISPATCH && vt != VT_VARIANT) {
        src.vt = vt;
        std::memcpy(&src.llVal, data, size < 8 ? size : 8);
    }
    const VARTYPE target = kTypes[to % (sizeof kTypes / sizeof kTypes[0])];
    HRESULT hr = VariantChangeType(&dst, &src, static_cast<USHORT>(to >> 7 ? VARIANT_ALPHABOOL : 0), target);
    if (SUCCEEDED(hr) && dst.vt != target) std::abort();
    if (FAILED(hr) && dst.vt != VT_EMPTY) std::abort();
    // text of a number converts back to the same type
    if (SUCCEEDED(hr) && target == VT_BSTR && (vt == VT_I4 || vt == VT_I2 || vt == VT_R8)) {
        VARIANT again;
        VariantInit(&again);
        if (FAILED(VariantChangeType(&again, &dst, 0, vt))) {
            if (!(vt == VT_R8 && !(src.dblVal == src.dblVal))) {  // NaN prints as text no number reads
                double d = src.dblVal;
                if (vt != VT_R8 || (d - d == 0)) std::abort();
            }
        }
        VariantClear(&again);
    }
    VariantChangeType(&src, &src, 0, target);  // in place
    VariantClear(&dst);
    VariantClear(&src);
    return 0;
}
