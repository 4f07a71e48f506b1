// The automation bridge's records and the helpers its files share.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "automation/automation.h"
#include "win32/win32.h"

namespace autoint {

constexpr int32_t kFailure = 0x8000;
constexpr int32_t kConstTableNew = 1022;   // object constants with a zero value
constexpr int32_t kConstTableShared = 1023;  // object constants with a non-zero value
constexpr int32_t kFirstModuleTable = 1004;  // tables from here on are answered here
constexpr int32_t kDispidsPerTable = 64;
constexpr size_t kClassNameMax = 32;
constexpr size_t kNamePoolChars = 500;
constexpr size_t kParamPoolEntries = 128;
constexpr int32_t kGrowBy = 32;
constexpr int32_t kNotOneDimensional = 801;
constexpr size_t kStringMaxChars = 511;

enum MemberFlags : uint16_t {
    kMethod = 0,
    kConstant = 1,
    kProperty = 0x8000,
    kNoSetter = 1,
    kNoGetter = 2,
    kCollection = 0x8005,
};

// A stored constant: its 32-bit word, or a double constant's value.
union MemberValue {
    uint32_t word;
    double real;
};

struct MemberEntry {
    uint16_t index;
    uint16_t table;
    uint16_t required;
    uint16_t flags;
    MemberValue value;
};

struct AutoDispatch;

struct AutoClass {
    AutoClass *next;
    char name[kClassNameMax + 1];
    int32_t capacity;
    MemberEntry *members;
    INTERFACEDATA idata;  // METHODDATA in step with members
    int32_t firstArg;
    bool single;
    AutoDispatch *cached;
    int32_t typeInfoUsers;
    ITypeInfo *typeInfo;
    int32_t table;
    int32_t value;
    bool hasTable;  // registered with a table and value: create and destroy calls
};

struct AutoHolder;

struct AutoDispatch final : public IDispatch {
    AutoHolder *holder;
    IUnknown *outer;
    ULONG ownRefs;
    AutoClass *cls;
    INTERFACEDATA *idata;
    ITypeInfo *typeInfo;
    int32_t hostHandle;

    HRESULT QueryInterface(REFIID iid, void **out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetTypeInfoCount(UINT *count) override;
    HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo **out) override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR *names, UINT count, LCID locale, DISPID *ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS *params, VARIANT *result,
                   EXCEPINFO *exception, UINT *argError) override;
};

struct AutoHolder final : public IUnknown {
    ULONG refs;
    IUnknown *outer;
    AutoDispatch *dispatch;

    HRESULT QueryInterface(REFIID iid, void **out) override;
    ULONG AddRef() override;
    ULONG Release() override;
};

// What accessors see behind the host's CallContext.
struct CallFrame {
    CallContext context;
    const METHODDATA *method;  // null for create and destroy calls
};

// Entry 13's record with the declared element type, for an argument that
// is a by-reference variable still empty.
struct ArrayRecord {
    ArgumentArray pub;
    VARTYPE declared;
};

struct State {
    AutoClass *classes = nullptr;
    AutoClass *current = nullptr;
    int32_t mode = 0;  // 0 none, 1 "Application", 2 another class
    int32_t plainConstants = 0;
    int32_t newObjectConstants = 0;
    int32_t sharedObjectConstants = 0;
    void *namePool = nullptr;
    void *paramPool = nullptr;

    std::atomic<DWORD> thread{0};
    std::atomic<HANDLE> resume{nullptr};
    HANDLE request = nullptr, done = nullptr, grant = nullptr;
    std::atomic<int32_t> suspended{0};
    std::atomic<int32_t> cadInput{0};
    std::atomic<int32_t> callDepth{0};
    int32_t errorA = 0, errorCode = 0, errorC = 0;
};
State &state();

// Allocation of the module's own records; tests make the n-th one fail.
void *allocate(size_t bytes);
void release(void *p);
void failAllocationAfter(int64_t n);

VARTYPE mapType(int32_t code);
AutoClass *findClass(const char *name);       // strips "." and "Obj" first
AutoClass *findClassByWide(const OLECHAR *name);
AutoClass *application(bool create);
int32_t narrowName(const OLECHAR *w, char *out, size_t size);

// A new object of `cls` for a client (one reference), or null.
AutoDispatch *newObject(AutoClass *cls);
AutoDispatch *asOurs(IUnknown *p);  // null unless one of our live dispatches
int32_t liveObjects();

HRESULT call(AutoDispatch *self, DISPID id, WORD flags, DISPPARAMS *params, VARIANT *result,
             EXCEPINFO *exception, UINT *argError);
// Runs a create (phase 0) or destroy (phase 2) call of an object's class.
int32_t lifeCall(AutoDispatch *object, int32_t phase);

const ArgumentAccessors &accessors();

// Back to an empty registry (no objects may be alive); for tests.
void resetForTests();

}  // namespace autoint
