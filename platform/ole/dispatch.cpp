// Interface ids, status names, argument fetching and dispatch type
// information built from interface descriptions.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "internal.h"

using namespace qhole;

extern "C" {
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}

namespace {

char16_t fold(char16_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
    return c;
}

bool sameName(const std::u16string &a, const OLECHAR *b) {
    size_t i = 0;
    for (; i < a.size(); ++i)
        if (!b[i] || fold(a[i]) != fold(b[i])) return false;
    return b[i] == 0;
}

std::u16string copyName(const OLECHAR *s) {
    std::u16string r;
    if (s)
        for (; *s; ++s) r.push_back(*s);
    return r;
}

class TypeInfo final : public ITypeInfo {
public:
    struct Member {
        std::u16string name;
        std::vector<std::u16string> paramNames;
        std::vector<PARAMDATA> params;
        METHODDATA data;
    };

    explicit TypeInfo(std::vector<Member> &&members) : members_(std::move(members)) {
        for (Member &m : members_) {
            m.data.szName = m.name.data();
            for (size_t i = 0; i < m.params.size(); ++i) m.params[i].szName = m.paramNames[i].data();
            m.data.ppdata = m.params.empty() ? nullptr : m.params.data();
        }
        ++liveTypeInfos;
    }

    HRESULT QueryInterface(REFIID iid, void **out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ITypeInfo) {
            *out = static_cast<ITypeInfo *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG r = --refs_;
        if (r == 0) {
            --liveTypeInfos;
            delete this;
        }
        return r;
    }

    HRESULT GetFuncCount(UINT *count) override {
        if (!count) return E_INVALIDARG;
        *count = static_cast<UINT>(members_.size());
        return S_OK;
    }
    HRESULT GetMethodData(UINT index, const METHODDATA **out) override {
        if (!out) return E_INVALIDARG;
        if (index >= members_.size()) return TYPE_E_ELEMENTNOTFOUND;
        *out = &members_[index].data;
        return S_OK;
    }
    HRESULT GetNames(MEMBERID id, BSTR *names, UINT maxNames, UINT *got) override {
        if (!got || (maxNames && !names)) return E_INVALIDARG;
        *got = 0;
        for (const Member &m : members_) {
            if (m.data.dispid != id) continue;
            UINT n = 0;
            auto put = [&](const std::u16string &s) {
                if (n >= maxNames) return true;
                names[n] = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
                if (!names[n]) return false;
                ++n;
                return true;
            };
            bool ok = put(m.name);
            for (size_t i = 0; ok && i < m.paramNames.size(); ++i) ok = put(m.paramNames[i]);
            if (!ok) {
                while (n) SysFreeString(names[--n]);
                return E_OUTOFMEMORY;
            }
            *got = n;
            return S_OK;
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetIDsOfNames(LPOLESTR *names, UINT count, MEMBERID *ids) override {
        if (!names || !ids || count == 0) return E_INVALIDARG;
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        if (!names[0]) return DISP_E_UNKNOWNNAME;
        const Member *found = nullptr;
        for (const Member &m : members_)
            if (sameName(m.name, names[0])) {
                found = &m;
                break;
            }
        if (!found) return DISP_E_UNKNOWNNAME;
        ids[0] = found->data.dispid;
        HRESULT hr = S_OK;
        for (UINT i = 1; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (size_t p = 0; names[i] && p < found->paramNames.size(); ++p)
                if (sameName(found->paramNames[p], names[i])) {
                    ids[i] = static_cast<DISPID>(p);
                    break;
                }
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

private:
    ~TypeInfo() = default;
    std::vector<Member> members_;
    ULONG refs_ = 1;
};

struct StatusName {
    HRESULT code;
    const char *name;
};
const StatusName kStatusNames[] = {
    {S_OK, "S_OK"}, {S_FALSE, "S_FALSE"}, {E_NOTIMPL, "E_NOTIMPL"}, {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_POINTER, "E_POINTER"}, {E_ABORT, "E_ABORT"}, {E_FAIL, "E_FAIL"}, {E_UNEXPECTED, "E_UNEXPECTED"},
    {E_ACCESSDENIED, "E_ACCESSDENIED"}, {E_OUTOFMEMORY, "E_OUTOFMEMORY"}, {E_INVALIDARG, "E_INVALIDARG"},
    {DISP_E_UNKNOWNINTERFACE, "DISP_E_UNKNOWNINTERFACE"}, {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND"},
    {DISP_E_PARAMNOTFOUND, "DISP_E_PARAMNOTFOUND"}, {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
    {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME"}, {DISP_E_NONAMEDARGS, "DISP_E_NONAMEDARGS"},
    {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE"}, {DISP_E_EXCEPTION, "DISP_E_EXCEPTION"},
    {DISP_E_OVERFLOW, "DISP_E_OVERFLOW"}, {DISP_E_BADINDEX, "DISP_E_BADINDEX"},
    {DISP_E_UNKNOWNLCID, "DISP_E_UNKNOWNLCID"}, {DISP_E_ARRAYISLOCKED, "DISP_E_ARRAYISLOCKED"},
    {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT"}, {DISP_E_PARAMNOTOPTIONAL, "DISP_E_PARAMNOTOPTIONAL"},
    {DISP_E_BADCALLEE, "DISP_E_BADCALLEE"}, {DISP_E_NOTACOLLECTION, "DISP_E_NOTACOLLECTION"},
    {TYPE_E_ELEMENTNOTFOUND, "TYPE_E_ELEMENTNOTFOUND"}, {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
};

}  // namespace

extern "C" {

const char *qhOle_statusName(HRESULT hr) {
    for (const StatusName &s : kStatusNames)
        if (s.code == hr) return s.name;
    return nullptr;
}

HRESULT DispGetParam(DISPPARAMS *params, UINT position, VARTYPE vt, VARIANT *result, UINT *argError) {
    if (!params || !result) return E_INVALIDARG;
    VariantInit(result);
    if (params->cNamedArgs > params->cArgs || (params->cArgs && !params->rgvarg) ||
        (params->cNamedArgs && !params->rgdispidNamedArgs))
        return E_INVALIDARG;
    UINT index = UINT32_MAX;
    for (UINT k = 0; k < params->cNamedArgs; ++k)
        if (params->rgdispidNamedArgs[k] == static_cast<DISPID>(position)) {
            index = k;
            break;
        }
    if (index == UINT32_MAX) {
        if (position >= params->cArgs - params->cNamedArgs) return DISP_E_PARAMNOTFOUND;
        index = params->cArgs - 1 - position;
    }
    HRESULT hr = VariantChangeType(result, &params->rgvarg[index], 0, vt);
    if (FAILED(hr) && argError) *argError = index;
    return hr;
}

HRESULT CreateDispTypeInfo(INTERFACEDATA *data, LCID locale, ITypeInfo **out) {
    (void)locale;
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!data || (data->cMembers && !data->pmethdata)) return E_INVALIDARG;
    try {
        std::vector<TypeInfo::Member> members(data->cMembers);
        for (UINT i = 0; i < data->cMembers; ++i) {
            const METHODDATA &src = data->pmethdata[i];
            if (!src.szName || (src.cArgs && !src.ppdata)) return E_INVALIDARG;
            TypeInfo::Member &m = members[i];
            m.data = src;
            m.name = copyName(src.szName);
            m.params.resize(src.cArgs);
            m.paramNames.resize(src.cArgs);
            for (UINT p = 0; p < src.cArgs; ++p) {
                m.paramNames[p] = copyName(src.ppdata[p].szName);
                m.params[p].vt = src.ppdata[p].vt;
            }
        }
        *out = new TypeInfo(std::move(members));
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT DispGetIDsOfNames(ITypeInfo *info, LPOLESTR *names, UINT count, DISPID *ids) {
    if (!info) return E_INVALIDARG;
    return info->GetIDsOfNames(names, count, ids);
}

}  // extern "C"
