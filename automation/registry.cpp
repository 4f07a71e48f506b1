// Registration of the host's proto tables: classes, members, dispids,
// pooled names and parameters, and the object dump.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "internal.h"

namespace autoint {

namespace {

// Host calls describe tables of functions, commands, constants, properties and collections, and
// what they describe ends up as pairs of records, a MemberEntry and a METHODDATA, at the same
// position in two arrays of an AutoClass. The application-level calls add to the Application class
// and make it on demand, while the object-level calls add to whatever class State::current points
// at, so a class must be opened before its members. Names and parameter records live in pools that
// stay until resetForTests, so the arrays can be moved as they grow. oleDLM_verifyObjects prints
// the outcome from the same two arrays.
std::atomic<int64_t> gFailAfter{0};

// A pool block: names in blocks of 500 wide characters, parameter records
// in blocks of 128; anything larger gets a block of its own.
struct PoolBlock {
    PoolBlock *next;
    // capacity leaves out the header. used stays a multiple of the strictest alignment, because
    // poolTake rounds each request up, so data + used is always aligned.
    size_t used, capacity;  // in bytes
    // Declared with one element, but the block is allocated with capacity bytes from here on.
    alignas(std::max_align_t) unsigned char data[1];
};

// Takes the bytes from the block at the head or, when its rest is too small, from a new block;
// blocks further back are not tried again. The memory is not cleared, so callers must fill in
// whatever they read later.
void *poolTake(void *&head, size_t bytes, size_t blockBytes) {
    // Rounds up to whole alignment units: with an alignment of 16, a request for 10 bytes takes 16
    // and one for 17 takes 32.
    bytes = (bytes + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    auto *b = static_cast<PoolBlock *>(head);
    if (b && b->capacity - b->used >= bytes) {
        void *p = b->data + b->used;
        b->used += bytes;
        return p;
    }
    size_t cap = bytes > blockBytes ? bytes : blockBytes;
    // offsetof is used because sizeof(PoolBlock) would also count the one declared data byte and
    // the padding after it.
    auto *nb = static_cast<PoolBlock *>(allocate(offsetof(PoolBlock, data) + cap));
    if (!nb) return nullptr;
    nb->capacity = cap;
    nb->used = bytes;
    // With no current block even an outsized one becomes the head. It is full from the start, so
    // the next name or record array opens a block of the usual size in front of it.
    if (bytes > blockBytes && b) {
        // an outsized block goes behind the current one, which keeps filling
        nb->next = b->next;
        b->next = nb;
    } else {
        nb->next = b;
        head = nb;
    }
    return nb->data;
}

// The successor is read before the release, since it is stored in the freed block. Names and
// parameter records taken from this pool dangle afterwards, so the classes that point at them must
// go too.
void poolFree(void *&head) {
    for (auto *b = static_cast<PoolBlock *>(head); b;) {
        PoolBlock *n = b->next;
        release(b);
        b = n;
    }
    head = nullptr;
}

// Converts in two passes, the first only to learn the length. The terminator is part of the count,
// so "Add" takes 4 wide characters and a null name becomes an empty string of 1. Returns null when
// the name is too long, cannot be converted or finds no memory. Equal names are stored again each
// time.
OLECHAR *poolName(const char *name) {
    State &s = state();
    if (!name) name = "";
    size_t bytes = std::strlen(name);
    // The length plus its terminator is passed on as an int32_t, so this is the largest length for
    // which the + 1 still fits.
    if (bytes > INT32_MAX - 1) return nullptr;
    int32_t n = MultiByteToWideChar(CP_ACP, 0, name, static_cast<int32_t>(bytes) + 1, nullptr, 0);
    if (n <= 0) return nullptr;
    auto *w = static_cast<OLECHAR *>(poolTake(s.namePool, size_t(n) * sizeof(OLECHAR), kNamePoolChars * sizeof(OLECHAR)));
    if (!w) return nullptr;
    MultiByteToWideChar(CP_ACP, 0, name, static_cast<int32_t>(bytes) + 1, w, n);
    return w;
}

// Null means either no entries wanted or failure, so callers must look at n before they take null
// for an error, as readParams does.
PARAMDATA *poolParams(size_t n) {
    if (n == 0) return nullptr;
    // Keeps the multiplication below from wrapping to a small size.
    if (n > SIZE_MAX / sizeof(PARAMDATA)) return nullptr;
    return static_cast<PARAMDATA *>(poolTake(state().paramPool, n * sizeof(PARAMDATA), kParamPoolEntries * sizeof(PARAMDATA)));
}

// Hands back kFailure so that a caller can report and leave in one return statement. A null name
// is printed as empty.
int32_t refuse(const char *what, const char *name, int32_t table, int32_t index) {
    std::printf("automation: %s \"%s\" (table %d, index %d) refused\n", what, name ? name : "", table, index);
    return kFailure;
}

// Grows both member arrays by 32 into new blocks; commits nothing unless both
// exist, so the arrays never disagree.
bool grow(AutoClass *c) {
    // After a true result there is room for at least one more member, which is what addMember
    // relies on.
    if (static_cast<int32_t>(c->idata.cMembers) < c->capacity) return true;
    if (c->capacity > INT32_MAX - kGrowBy) return false;
    const int32_t cap = c->capacity + kGrowBy;
    auto *m = static_cast<MemberEntry *>(allocate(size_t(cap) * sizeof(MemberEntry)));
    auto *d = static_cast<METHODDATA *>(allocate(size_t(cap) * sizeof(METHODDATA)));
    // One of the two may have succeeded; releasing the null one does nothing.
    if (!m || !d) {
        release(m);
        release(d);
        return false;
    }
    // In a new class the old arrays are still null, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (c->idata.cMembers) {
        std::memcpy(m, c->members, c->idata.cMembers * sizeof(MemberEntry));
        std::memcpy(d, c->idata.pmethdata, c->idata.cMembers * sizeof(METHODDATA));
    }
    // Pointers into the old arrays end here. The copied entries stay usable because their names
    // and parameter lists lie in the pools, not in these arrays.
    release(c->members);
    release(c->idata.pmethdata);
    c->members = m;
    c->idata.pmethdata = d;
    c->capacity = cap;
    return true;
}

// The class is linked into the list only after its first arrays exist, so a failed one can be
// freed here without anyone having seen it.
AutoClass *newClass(const char *name, int32_t firstArg, bool single) {
    auto *c = static_cast<AutoClass *>(allocate(sizeof(AutoClass)));
    if (!c) return nullptr;
    // grow needs the zeros: null arrays, no members and capacity 0 make its first call allocate
    // without copying.
    std::memset(c, 0, sizeof *c);
    std::snprintf(c->name, sizeof c->name, "%s", name);
    c->firstArg = firstArg;
    c->single = single;
    if (!grow(c)) {
        release(c);
        return nullptr;
    }
    State &s = state();
    // New classes go to the front, so findClass and the dump meet the latest one first.
    c->next = s.classes;
    s.classes = c;
    return c;
}

// Parameter list from the variadic argument types.
bool readParams(va_list ap, int32_t required, int32_t count, PARAMDATA *&out) {
    out = poolParams(size_t(count));
    if (count && !out) return false;
    for (int32_t i = 0; i < count; ++i) {
        int code = va_arg(ap, int);
        // A code with 7 or 8 in its low four bits is followed by a string. It is not kept, but it
        // has to be read, or the next type code would be taken from the wrong argument.
        if ((code & 0xF) == 7 || (code & 0xF) == 8) (void)va_arg(ap, const char *);
        char n[32];
        // Numbering runs on across the two kinds: 1 required of 3 gives Arg1, OptArg2, OptArg3.
        std::snprintf(n, sizeof n, i < required ? "Arg%d" : "OptArg%d", i + 1);
        out[i].szName = poolName(n);
        out[i].vt = mapType(code);
        if (!out[i].szName) return false;
    }
    return true;
}

// Writes both records at the same position and raises the count last. Nothing looks for
// duplicates, so registering a name or dispid twice gives two entries.
int32_t addMember(AutoClass *c, const MemberEntry &e, const METHODDATA &md) {
    if (!grow(c)) return kFailure;
    c->members[c->idata.cMembers] = e;
    c->idata.pmethdata[c->idata.cMembers] = md;
    ++c->idata.cMembers;
    return 0;
}

// Tables from kFirstModuleTable upwards are left to the numbers that oleDLM_protoAddConstV gives
// out, so a host member cannot share a dispid with a constant.
bool hostTable(int32_t table) { return table >= 0 && table < kFirstModuleTable; }
// An index of kDispidsPerTable or more would run into the dispids of the next table: with 64 to a
// table, index 64 of table 30 is 1984, the same as index 0 of table 31.
bool memberIndex(int32_t index) { return index >= 0 && index < kDispidsPerTable; }

// Methods and commands of tables of the host.
int32_t addMethod(AutoClass *c, int32_t table, char *name, int32_t index, int32_t returnType,
                  int32_t required, int32_t count, va_list ap) {
    if (!c) return kFailure;
    if (!hostTable(table)) return refuse("table of member", name, table, index);
    if (!memberIndex(index)) return refuse("member index of", name, table, index);
    // required and count must satisfy 0 <= required <= count <= 65535; required is stored in 16
    // bits below.
    if (count < 0 || required < 0 || required > count || count > 0xFFFF)
        return refuse("argument counts of", name, table, index);
    METHODDATA md{};
    md.szName = poolName(name);
    if (!md.szName || !readParams(ap, required, count, md.ppdata)) return kFailure;
    // Table and index packed into one number: with 64 dispids to a table, table 30 and index 1
    // give 30 * 64 + 1 = 1921.
    md.dispid = table * kDispidsPerTable + index;
    md.iMeth = static_cast<UINT>(index);
    md.cc = CC_CDECL;
    md.cArgs = static_cast<UINT>(count);
    md.wFlags = DISPATCH_METHOD;
    md.vtReturn = mapType(returnType);
    // The number of required arguments is kept here because METHODDATA only has the total, cArgs.
    MemberEntry e{static_cast<uint16_t>(index), static_cast<uint16_t>(table), static_cast<uint16_t>(required), kMethod, {0}};
    return addMember(c, e, md);
}

// Returns the caller's buffer, so the call can stand inside a printf argument list; the next call
// with that buffer overwrites the text. VT_ARRAY | VT_BYREF | VT_R8 reads "Double Array by
// reference".
const char *typeName(VARTYPE vt, char *buf, size_t size) {
    const char *base;
    switch (vt & VT_TYPEMASK) {
    case VT_EMPTY: base = "NONE"; break;
    case VT_I2: base = "Integer*2"; break;
    case VT_I4: base = "Integer*4"; break;
    case VT_R8: base = "Double"; break;
    case VT_BSTR: base = "String"; break;
    case VT_DISPATCH: base = "Object"; break;
    default: base = "ERROR"; break;
    }
    std::snprintf(buf, size, "%s%s%s", base, (vt & VT_ARRAY) ? " Array" : "", (vt & VT_BYREF) ? " by reference" : "");
    return buf;
}

}  // namespace

// Made on first use and never deleted, so no destructor runs at exit while a thread might still be
// using it.
State &state() {
    static State *s = new State;
    return *s;
}

// Counts down the armed failure: after failAllocationAfter(3) two allocations succeed, the third
// returns null, and the counter is then 0, which means normal service again.
void *allocate(size_t bytes) {
    int64_t n = gFailAfter.load();
    if (n > 0 && gFailAfter.fetch_sub(1) == 1) return nullptr;
    // malloc(0) may return null, which callers would take for a lack of memory.
    return std::malloc(bytes ? bytes : 1);
}
void release(void *p) { std::free(p); }
void failAllocationAfter(int64_t n) { gFailAfter.store(n); }

VARTYPE mapType(int32_t t) {
    // Tested before the flags, since the bits of a negative number would otherwise read as array
    // and reference flags.
    if (t < 0) return VT_EMPTY;
    VARTYPE vt;
    // The base type is chosen without the two flags, which are put back afterwards, so
    // KEL_PROTO_INT4 | KEL_PROTO_ARRAY becomes VT_I4 | VT_ARRAY. An unknown base type becomes
    // VT_ERROR and keeps its flags.
    switch (t & ~(KEL_PROTO_ARRAY | KEL_PROTO_BYREF)) {
    case KEL_PROTO_INT2: vt = VT_I2; break;
    case KEL_PROTO_INT4: vt = VT_I4; break;
    case KEL_PROTO_STRING: vt = VT_BSTR; break;
    case KEL_PROTO_DOUBLE: vt = VT_R8; break;
    case KEL_PROTO_OBJECT: vt = VT_DISPATCH; break;
    default: vt = VT_ERROR; break;
    }
    if (t & KEL_PROTO_ARRAY) vt |= VT_ARRAY;
    if (t & KEL_PROTO_BYREF) vt |= VT_BYREF;
    return vt;
}

// Drops a leading dot and a trailing "Obj" just as oleDLM_protoAddObj does, so ".ProbeObj",
// "ProbeObj" and "Probe" all find the class stored as "Probe". The comparison is case-sensitive.
// The length is compared as well because the suffix is only left uncounted, not cut from the
// string.
AutoClass *findClass(const char *name) {
    if (!name) return nullptr;
    if (*name == '.') ++name;
    size_t n = std::strlen(name);
    if (n >= 3 && std::strcmp(name + n - 3, "Obj") == 0) n -= 3;
    for (AutoClass *c = state().classes; c; c = c->next)
        if (std::strlen(c->name) == n && std::strncmp(c->name, name, n) == 0) return c;
    return nullptr;
}

// size must have room for the terminator, which the -1 length includes in n. A text that does not
// fit gives -1 and is not shortened.
int32_t narrowName(const OLECHAR *w, char *out, size_t size) {
    if (!w || size == 0) return -1;
    int32_t n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0 || size_t(n) > size) return -1;
    WideCharToMultiByte(CP_ACP, 0, w, -1, out, n, nullptr, nullptr);
    return 0;
}

AutoClass *findClassByWide(const OLECHAR *name) {
    char n[256];
    if (narrowName(name, n, sizeof n) != 0) return nullptr;
    return findClass(n);
}

// Looks the class up by name each time instead of keeping a pointer, so it also works after
// resetForTests. With create false, null only means that nothing has been registered yet.
AutoClass *application(bool create) {
    AutoClass *c = findClass("Application");
    if (!c && create) c = newClass("Application", 1, false);
    return c;
}

// Frees the classes before the pools their records point into. No other thread may be using the
// state; the test fixture joins its host thread first.
void resetForTests() {
    State &s = state();
    for (AutoClass *c = s.classes; c;) {
        AutoClass *n = c->next;
        if (c->typeInfo) c->typeInfo->Release();
        release(c->members);
        release(c->idata.pmethdata);
        release(c);
        c = n;
    }
    poolFree(s.namePool);
    poolFree(s.paramPool);
    if (HANDLE r = s.resume.load()) CloseHandle(r);
    s.classes = s.current = nullptr;
    s.mode = 0;
    s.plainConstants = s.newObjectConstants = s.sharedObjectConstants = 0;
    s.thread.store(0);
    s.resume.store(nullptr);
    s.request = s.done = s.grant = nullptr;
    s.suspended.store(0);
    s.cadInput.store(0);
    s.callDepth.store(0);
    s.errorA = s.errorCode = s.errorC = 0;
    gFailAfter.store(0);
}

}  // namespace autoint

using namespace autoint;

namespace {
// Compares exported functions with the pointer types meant for them, so a changed parameter stops
// the build instead of upsetting calls made through such a pointer.
template <typename Fn, typename Want>
constexpr bool sameType = std::is_same_v<Fn, Want>;
static_assert(sameType<decltype(&oleDLM_protoBeginTable), OleDlmProtoBeginTableFn>);
static_assert(sameType<decltype(&oleDLM_protoAddFuncV), OleDlmProtoAddFuncVFn>);
static_assert(sameType<decltype(&oleDLM_protoAddCmdV), OleDlmProtoAddCmdVFn>);
static_assert(sameType<decltype(&oleDLM_protoAddEntryV), OleDlmProtoAddEntryVFn>);
static_assert(sameType<decltype(&oleDLM_protoAddConstV), OleDlmProtoAddConstVFn>);
static_assert(sameType<decltype(&oleDLM_protoAddObj), OleDlmProtoAddObjFn>);
static_assert(sameType<decltype(&oleDLM_protoAddObjProp), OleDlmProtoAddObjPropFn>);
// Shares its type with oleDLM_protoAddFuncV, as the two command exports share theirs, so the
// signatures of a pair have to change together.
static_assert(sameType<decltype(&oleDLM_protoAddObjFuncV), OleDlmProtoAddFuncVFn>);
static_assert(sameType<decltype(&oleDLM_protoAddObjCmdV), OleDlmProtoAddCmdVFn>);
static_assert(sameType<decltype(&oleDLM_protoAddObjCollectionV), OleDlmProtoAddObjCollectionVFn>);
static_assert(sameType<decltype(&oleDLM_protoEndTable), OleDlmProtoEndTableFn>);
static_assert(sameType<decltype(&oleDLM_unloadProtoTable), OleDlmUnloadProtoTableFn>);
static_assert(sameType<decltype(&oleDLM_verifyObjects), OleDlmVerifyObjectsFn>);
}  // namespace

extern "C" {

int32_t oleDLM_protoBeginTable(void *, int32_t) {
    State &s = state();
    AutoClass *app = application(true);
    if (!app) return kFailure;
    // Mode 0 means nothing is open yet, 1 that the Application is current, 2 that
    // oleDLM_protoAddObj opened another class. The object-level calls only ask whether it is 0.
    s.mode = 1;
    s.current = app;
    return 0;
}

// Also makes the Application current, even if the member is then refused. Properties and methods
// of an object must therefore be registered before the next call of this kind, or they land in the
// Application.
int32_t oleDLM_protoAddFuncV(void *, int32_t table, int32_t, char *name, int32_t index, int32_t returnType,
                             const char *, int32_t required, int32_t count, ...) {
    State &s = state();
    AutoClass *app = application(true);
    if (!app) return kFailure;
    s.mode = 1;
    s.current = app;
    va_list ap;
    va_start(ap, count);
    // addMethod reads from ap, after which only va_end may be applied to it.
    int32_t r = addMethod(app, table, name, index, returnType, required, count, ap);
    va_end(ap);
    return r;
}

int32_t oleDLM_protoAddCmdV(void *, int32_t table, int32_t, char *name, int32_t index, int32_t required,
                            int32_t count, ...) {
    State &s = state();
    AutoClass *app = application(true);
    if (!app) return kFailure;
    s.mode = 1;
    s.current = app;
    va_list ap;
    va_start(ap, count);
    int32_t r = addMethod(app, table, name, index, KEL_PROTO_NONE, required, count, ap);
    va_end(ap);
    return r;
}

// Accepts anything and reports success without reading its arguments.
int32_t oleDLM_protoAddEntryV(void *, ...) { return 0; }

// Gives constants their own dispids in three ranges: plain values fill the tables from
// kFirstModuleTable on, object constants go to kConstTableNew when their value is 0 and to
// kConstTableShared otherwise. The counters move only after addMember succeeds, so the number of a
// failed call is used again.
int32_t oleDLM_protoAddConstV(void *, int32_t, char *name, int32_t type, const char *, const void *value) {
    State &s = state();
    AutoClass *app = application(true);
    if (!app) return kFailure;
    s.mode = 1;
    s.current = app;
    if (!value) return refuse("constant without a value", name, 0, 0);
    MemberEntry e{};
    e.flags = kConstant;
    VARTYPE vt = mapType(type);
    std::memcpy(&e.value.word, value, sizeof e.value.word);
    // A scalar double is copied through real as well, so value must point to a whole double;
    // arrays and references of doubles keep just the word.
    if ((vt & VT_TYPEMASK) == VT_R8 && !(vt & (VT_ARRAY | VT_BYREF)))
        std::memcpy(&e.value.real, value, sizeof e.value.real);
    int32_t table, index;
    int32_t *counter = nullptr;
    if ((vt & VT_TYPEMASK) == VT_DISPATCH) {
        bool shared = e.value.word != 0;
        counter = shared ? &s.sharedObjectConstants : &s.newObjectConstants;
        table = shared ? kConstTableShared : kConstTableNew;
        // Counting starts at 1, so index 0 stays unused here too, and one table holds
        // kDispidsPerTable - 1 object constants.
        index = *counter + 1;
        if (index >= kDispidsPerTable) return refuse("object constant past its table", name, table, index);
    } else {
        int32_t n = s.plainConstants + 1;
        // With 64 to a table, constant number 63 gets index 63 of the first table; the next would
        // be 64, is moved to 65 and gets index 1 of the second. The skipped number is stored in
        // the counter with it.
        if (n % kDispidsPerTable == 0) ++n;  // index 0 of each table is left out
        table = kFirstModuleTable + n / kDispidsPerTable;
        index = n % kDispidsPerTable;
        // Stops plain constants before they reach the tables kept for object constants.
        if (table >= kConstTableNew) return refuse("constant past the constant tables", name, table, index);
        e.table = static_cast<uint16_t>(table);
        e.index = static_cast<uint16_t>(index);
        METHODDATA md{};
        md.szName = poolName(name);
        if (!md.szName) return kFailure;
        md.dispid = table * kDispidsPerTable + index;
        md.iMeth = static_cast<UINT>(index);
        md.cc = CC_CDECL;
        md.wFlags = DISPATCH_PROPERTYGET;
        md.vtReturn = vt;
        int32_t r = addMember(app, e, md);
        if (r == 0) s.plainConstants = n;
        return r;
    }
    e.table = static_cast<uint16_t>(table);
    e.index = static_cast<uint16_t>(index);
    METHODDATA md{};
    md.szName = poolName(name);
    if (!md.szName) return kFailure;
    md.dispid = table * kDispidsPerTable + index;
    md.iMeth = static_cast<UINT>(index);
    md.cc = CC_CDECL;
    md.wFlags = DISPATCH_PROPERTYGET;
    md.vtReturn = vt;
    int32_t r = addMember(app, e, md);
    if (r == 0) *counter = index;
    return r;
}

// Opens a class for the object-level calls that follow. name must be writable: ".ProbeObj" is cut
// to ".Probe" in the caller's buffer, and the class is stored as "Probe" with single set.
int32_t oleDLM_protoAddObj(void *, int32_t table, char *name, int32_t value) {
    State &s = state();
    if (!name) return kFailure;
    // The Application is only made current; its table and value arguments are neither checked nor
    // kept.
    if (std::strcmp(name, "Application") == 0) {
        AutoClass *app = application(true);
        if (!app) return kFailure;
        s.mode = 1;
        s.current = app;
        return 0;
    }
    bool single = name[0] == '.';
    size_t n = std::strlen(name);
    if (n >= 3 && std::strcmp(name + n - 3, "Obj") == 0) {
        name[n - 3] = '\0';  // callers see the stripped name too
        n -= 3;
    }
    const char *stored = single ? name + 1 : name;
    // The empty test catches names such as "Obj" and ".Obj", of which nothing is left after the
    // cuts.
    if (std::strlen(stored) > kClassNameMax || !*stored) return refuse("class name", stored, table, 0);
    if (!hostTable(table)) return refuse("table of class", stored, table, 0);
    // A known name reopens its class: the members stay and further ones are added, while single,
    // table and value are overwritten below.
    AutoClass *c = findClass(stored);
    if (!c) c = newClass(stored, 2, single);
    if (!c) return kFailure;
    c->single = single;
    c->table = table;
    c->value = value;
    c->hasTable = true;
    s.mode = 2;
    s.current = c;
    return 0;
}

// Stores a property as up to two members with the same name and dispid, a put and then a get.
// KEL_PROTO_NO_ACCESSOR marks the missing side, and at least one must be present.
int32_t oleDLM_protoAddObjProp(void *, int32_t table, char *name, int32_t setter, int32_t getter, int32_t type,
                               const char *) {
    State &s = state();
    if (s.mode == 0 || !s.current) return kFailure;
    const bool hasSetter = setter != KEL_PROTO_NO_ACCESSOR, hasGetter = getter != KEL_PROTO_NO_ACCESSOR;
    if (!hasSetter && !hasGetter) return refuse("property without accessors", name, table, setter);
    if (!hostTable(table)) return refuse("table of property", name, table, setter);
    if ((hasSetter && !memberIndex(setter)) || (hasGetter && !memberIndex(getter)))
        return refuse("accessor index of property", name, table, hasSetter ? setter : getter);
    // Both entries get the same flags, so either of them tells whether the other accessor exists.
    uint16_t flags = kProperty | (hasSetter ? 0 : kNoSetter) | (hasGetter ? 0 : kNoGetter);
    // The setter's index wins when there is one: table 5 with setter 2 and getter 3 gives both
    // members 5 * 64 + 2 = 322. The getter's own index survives in iMeth and in its entry.
    const DISPID id = table * kDispidsPerTable + (hasSetter ? setter : getter);
    const VARTYPE vt = mapType(type);
    OLECHAR *wname = poolName(name);
    if (!wname) return kFailure;
    if (hasSetter) {
        METHODDATA md{};
        md.szName = wname;
        md.ppdata = poolParams(1);
        if (!md.ppdata || !(md.ppdata[0].szName = poolName("Arg1"))) return kFailure;
        md.ppdata[0].vt = vt;
        md.dispid = id;
        md.iMeth = static_cast<UINT>(setter);
        md.cc = CC_CDECL;
        md.cArgs = 1;
        md.wFlags = DISPATCH_PROPERTYPUT;
        md.vtReturn = VT_EMPTY;
        MemberEntry e{static_cast<uint16_t>(setter), static_cast<uint16_t>(table), 1, flags, {0}};
        if (addMember(s.current, e, md) != 0) return kFailure;
    }
    if (hasGetter) {
        METHODDATA md{};
        md.szName = wname;
        md.dispid = id;
        md.iMeth = static_cast<UINT>(getter);
        md.cc = CC_CDECL;
        md.wFlags = DISPATCH_PROPERTYGET;
        md.vtReturn = vt;
        MemberEntry e{static_cast<uint16_t>(getter), static_cast<uint16_t>(table), 0, flags, {0}};
        if (addMember(s.current, e, md) != 0) return kFailure;
    }
    return 0;
}

// Adds to the class opened last, which is the Application after any application-level call.
int32_t oleDLM_protoAddObjFuncV(void *, int32_t table, int32_t, char *name, int32_t index, int32_t returnType,
                                const char *, int32_t required, int32_t count, ...) {
    State &s = state();
    if (s.mode == 0) return kFailure;
    va_list ap;
    va_start(ap, count);
    int32_t r = addMethod(s.current, table, name, index, returnType, required, count, ap);
    va_end(ap);
    return r;
}

int32_t oleDLM_protoAddObjCmdV(void *, int32_t table, int32_t, char *name, int32_t index, int32_t required,
                               int32_t count, ...) {
    State &s = state();
    if (s.mode == 0) return kFailure;
    va_list ap;
    va_start(ap, count);
    int32_t r = addMethod(s.current, table, name, index, KEL_PROTO_NONE, required, count, ap);
    va_end(ap);
    return r;
}

// The member gets DISPID_VALUE, the default member of an object, instead of a number made from
// table and index. The index may therefore go up to 65535, and the entry is what still tells table
// and index.
int32_t oleDLM_protoAddObjCollectionV(void *, int32_t table, int32_t index, int32_t returnType, char *name,
                                      int32_t required, int32_t count, ...) {
    State &s = state();
    if (s.mode == 0 || !s.current) return kFailure;
    if (!hostTable(table)) return refuse("table of collection", name, table, index);
    if (index < 0 || index > 0xFFFF) return refuse("member index of collection", name, table, index);
    if (count < 0 || required < 0 || required > count || count > 0xFFFF)
        return refuse("argument counts of", name, table, index);
    va_list ap;
    va_start(ap, count);
    METHODDATA md{};
    md.szName = poolName(name);
    // The result is held until va_end has run, which must happen on the failing path too.
    bool ok = md.szName && readParams(ap, required, count, md.ppdata);
    va_end(ap);
    if (!ok) return kFailure;
    md.dispid = DISPID_VALUE;
    md.iMeth = static_cast<UINT>(index);
    md.cc = CC_CDECL;
    md.cArgs = static_cast<UINT>(count);
    md.wFlags = DISPATCH_PROPERTYGET;
    md.vtReturn = mapType(returnType);
    MemberEntry e{static_cast<uint16_t>(index), static_cast<uint16_t>(table), static_cast<uint16_t>(required), kCollection, {0}};
    return addMember(s.current, e, md);
}

// Members are complete as soon as they are added, so the end of a table leaves nothing to do.
int32_t oleDLM_protoEndTable(void) { return 0; }
int32_t oleDLM_unloadProtoTable(void) { return 0; }

void oleDLM_verifyObjects(void) {
    char t[64];
    std::string name;
    for (AutoClass *c = state().classes; c; c = c->next) {
        std::printf("Object %s, %d methods[%d allocated]\n", c->name, static_cast<int>(c->idata.cMembers), c->capacity);
        std::printf("  Methods :\n");
        for (UINT i = 0; i < c->idata.cMembers; ++i) {
            const METHODDATA &md = c->idata.pmethdata[i];
            const MemberEntry &e = c->members[i];
            int32_t n = md.szName ? WideCharToMultiByte(CP_ACP, 0, md.szName, -1, nullptr, 0, nullptr, nullptr) : 0;
            // Keeps at least one character, so a member without a name prints as empty. n includes
            // the terminator, where printf stops.
            name.assign(n > 0 ? size_t(n) : 1, '\0');
            if (n > 0) WideCharToMultiByte(CP_ACP, 0, md.szName, -1, name.data(), n, nullptr, nullptr);
            const char *kind;
            bool returns;
            // Constants and collections carry DISPATCH_PROPERTYGET and are listed as "Property
            // Get". Only methods reach the last two branches, where the return type tells a
            // command from a function.
            if (md.wFlags & DISPATCH_PROPERTYPUT) {
                kind = "Property Put", returns = false;
            } else if (md.wFlags & DISPATCH_PROPERTYGET) {
                kind = "Property Get", returns = true;
            } else if (md.vtReturn == VT_EMPTY) {
                kind = "Method", returns = false;
            } else {
                kind = "Function", returns = true;
            }
            // Table and index come from the entry, because the dispid of a collection does not
            // contain them.
            std::printf("    %s, Table %d, index %d, type %s", name.c_str(), e.table, e.index, kind);
            if (returns)
                std::printf(" Returning %s\n", typeName(md.vtReturn, t, sizeof t));
            else
                std::printf("\n");
            if (md.cArgs) {
                std::printf("      Arguments :\n");
                for (UINT a = 0; a < md.cArgs; ++a) std::printf("        %u: type %s\n", a + 1, typeName(md.ppdata[a].vt, t, sizeof t));
            }
        }
    }
    std::fflush(stdout);
}

}  // extern "C"
