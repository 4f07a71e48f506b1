// The design: element streams per file, reading descriptors back, scans,
// shared cells, patterns, associations, reference files, materials and the
// design range.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "design_store.h"
#include "element_bytes.h"
#include "internal.h"
#include "quillhost/numeric.h"
#include "quillhost/screens.h"
#include "quillhost/screens.h"

static_assert(sizeof(KelRefFile) == 656, "reference file records are 656 bytes");
static_assert(offsetof(KelRefFile, fullName) == 12 && offsetof(KelRefFile, fileHandle) == 80 &&
                  offsetof(KelRefFile, nameExt) == 84 && offsetof(KelRefFile, flags) == 220 &&
                  offsetof(KelRefFile, displayFlags) == 224,
              "reference file record offsets");
static_assert(offsetof(MaterialInfo, flags) == 32 && offsetof(MaterialInfo, base) == 168 &&
                  offsetof(MaterialInfo, specular) == 192 && offsetof(MaterialInfo, ambient) == 216 &&
                  offsetof(MaterialInfo, finish) == 224 && offsetof(MaterialInfo, transparency) == 240 &&
                  offsetof(MaterialInfo, diffuse) == 248 && offsetof(MaterialInfo, specularCoeff) == 256 &&
                  offsetof(MaterialInfo, patternMap) == 272 && offsetof(MaterialInfo, mappingMode) == 404 &&
                  offsetof(MaterialInfo, unitsMode) == 408 && offsetof(MaterialInfo, patternAngle) == 416 &&
                  offsetof(MaterialInfo, patternSize) == 432 && offsetof(MaterialInfo, patternOffset) == 448,
              "material record offsets");
static_assert(sizeof(CameraInfo) == 40, "a view's camera block is 40 bytes");

using qhel::View;

namespace {

constexpr int32_t kBad = -102;
constexpr int32_t kNoMemory = -116;
constexpr int32_t kFailed = 0x8000;

qhd::Store *gStore = nullptr;
int32_t gChangeCount = 1;
KelRefFile *gRefArray = nullptr;

bool validFile(const qhd::Store &s, int32_t file) {
    return file >= 0 && file < KEL_MAX_FILES && s.files[file].loaded;
}

// Element bytes at a position, bounded by the stream.
View elementAt(const qhd::FileStore &f, uint32_t pos) {
    if (pos >= f.offsets.size()) return View(nullptr, 0);
    uint32_t off = f.offsets[pos];
    if (off + 4 > f.bytes.size()) return View(nullptr, 0);
    const uint8_t *p = f.bytes.data() + off;
    uint32_t n = 2u * (p[2] | p[3] << 8) + 4u;
    if (n > f.bytes.size() - off) return View(nullptr, 0);
    return View(p, n);
}

uint64_t complexEnd(const qhd::FileStore &f, uint32_t pos, const View &v) {
    uint64_t end = uint64_t(f.offsets[pos]) + v.n;
    uint32_t words = 0;
    if (qhel::isComplexHeader(v.type()) && v.u32(qhel::kComplexWords, words)) end += 2ull * words;
    return end;
}

int32_t readTree(const qhd::FileStore &f, int32_t file, uint32_t pos, ElementDescr **out, uint32_t &next,
                 int32_t depth) {
    *out = nullptr;
    View v = elementAt(f, pos);
    if (!v.ok() || depth > KEL_MAX_NESTING) return kBad;
    int32_t st = kelElmdscr_new(out, v.p, v.n);
    if (st) return st;
    (*out)->filePosition = static_cast<int32_t>(pos);
    (*out)->fileNumber = file;
    next = pos + 1;
    uint64_t end = complexEnd(f, pos, v);
    if (end > f.bytes.size()) {
        kelElmdscr_freeAll(out);
        return kBad;
    }
    ElementDescr **tail = &(*out)->components;
    ElementDescr *prev = nullptr;
    while (next < f.offsets.size() && f.offsets[next] < end) {
        uint32_t after;
        st = readTree(f, file, next, tail, after, depth + 1);
        if (st == 0 && after < f.offsets.size() && f.offsets[after] > end) st = kBad;
        if (st) {
            kelElmdscr_freeAll(out);
            return st;
        }
        (*tail)->parent = *out;
        (*tail)->previous = prev;
        prev = *tail;
        tail = &(*tail)->next;
        next = after;
    }
    return 0;
}

void refreshRefArray(qhd::Store &s) {
    gRefArray = s.refs.empty() ? nullptr : s.refs.data();
    tcbP->refFileCount = static_cast<int32_t>(s.refs.size());
}

// ---- scans ---------------------------------------------------------------

struct ScanState {
    bool active = false;
    KelScanList list{};
    uint32_t position = 0;
};
ScanState gScan;

bool scanPasses(const qhd::FileStore &f, uint32_t pos, const View &v, const KelScanList &l) {
    if ((l.scanMode & KEL_SCAN_TOPLEVEL) && (v.word0() & KEL_EL_COMPONENT)) return false;
    if (l.scanMode & KEL_SCAN_FILTER) {
        if (l.elementType && v.type() != l.elementType) return false;
        if (l.linkageNumber) {
            ElementDescr tmp{};
            tmp.el = const_cast<uint8_t *>(v.p);
            tmp.capacity = v.n;
            if (kelElement_findLinkage(nullptr, nullptr, &tmp, l.linkageNumber) != 0) return false;
        }
    }
    if (l.rangeCheck) {
        uint32_t r[6];
        for (int i = 0; i < 6; ++i)
            if (!v.u32(KEL_EL_RANGE + 4 * i, r[i])) return false;
        for (int i = 0; i < 3; ++i)
            if (r[i] > l.rangeHigh[i] || r[i + 3] < l.rangeLow[i]) return false;
    }
    (void)f;
    (void)pos;
    return true;
}

}  // namespace

namespace qhd {

Store &current() {
    if (!gStore) {
        gStore = new Store;
        gStore->files[0].loaded = true;
    }
    return *gStore;
}

void touch() { ++gChangeCount; }

void defaultSettings(Tcb &t) {
    std::string name = t.dgnFileName;
    std::memset(&t, 0, sizeof t);
    t.ndices = 3;
    t.activeLevel = 1;
    t.unitFactor1 = 1;
    t.unitFactor2 = 1;
    t.uorPerMaster = 1;
    t.scaleFactor = 1;
    t.detailA = t.detailB = 1;
    for (int v = 0; v < KEL_MAX_VIEWS; ++v) {
        KelViewRecord &r = t.views[v];
        r.extent[0] = r.extent[1] = r.extent[2] = 1000;
        r.rotation.form3d[0][0] = r.rotation.form3d[1][1] = r.rotation.form3d[2][2] = 1;
        for (auto &w : r.levels) w = 0xFFFF;
        r.classMask = 0xFFFF;
        t.viewFlags[v] = (v == 0 ? KEL_VIEW_OPEN : 0);
    }
    (void)name;
}

void replace(std::unique_ptr<Store> s, const Tcb &tcb) {
    delete gStore;
    gStore = s.release();
    gStore->files[0].loaded = true;
    *tcbP = tcb;
    vrex_modesP->is3d = tcb.ndices == 3 ? 1 : 0;
    refreshRefArray(*gStore);
    gScan.active = false;
    touch();
}

int32_t appendRaw(Store &s, int32_t file, const uint8_t *el, uint32_t n) {
    if (file < 0 || file >= KEL_MAX_FILES || !s.files[file].loaded) return -1;
    FileStore &f = s.files[file];
    if (f.offsets.size() >= KEL_MAX_ELEMENTS || f.bytes.size() + n > 0xFFFFFFF0u) return -1;
    int32_t pos = static_cast<int32_t>(f.offsets.size());
    f.offsets.push_back(static_cast<uint32_t>(f.bytes.size()));
    f.bytes.insert(f.bytes.end(), el, el + n);
    View v(el, n);
    if (!(v.word0() & KEL_EL_COMPONENT) || true) {
        ElementDescr tmp{};
        tmp.el = const_cast<uint8_t *>(el);
        tmp.capacity = n;
        if (int32_t tag = kelElement_getAssocTag(&tmp)) f.tags.emplace(tag, pos);
        if (v.type() == KEL_TYPE_SHARED_CELL_DEF && v.has(qhel::kSharedName, KEL_SHAREDNAME_MAX)) {
            char name[KEL_SHAREDNAME_MAX];
            std::memcpy(name, el + qhel::kSharedName, KEL_SHAREDNAME_MAX - 1);
            name[KEL_SHAREDNAME_MAX - 1] = 0;
            f.shared.emplace(name, pos);
        }
    }
    return pos;
}

static int32_t appendWalk(Store &s, int32_t file, const ElementDescr *d, int32_t *position) {
    uint32_t n = kelElement_size(d);
    if (!n) return kBad;
    int32_t pos = appendRaw(s, file, d->el, n);
    if (pos < 0) return validFile(s, file) ? kNoMemory : kFailed;
    if (position) *position = pos;
    for (const ElementDescr *c = d->components; c; c = c->next) {
        int32_t st = appendWalk(s, file, c, nullptr);
        if (st) return st;
    }
    return 0;
}

int32_t appendTree(Store &s, int32_t file, const ElementDescr *d, int32_t *position) {
    ElementDescr *copy;
    int32_t st = kelElmdscr_duplicate(&copy, d);
    if (st) return st;
    st = kelElmdscr_validate(copy, file);
    if (!st) {
        if (kelElement_size(copy) >= 1) copy->el[0] &= static_cast<uint8_t>(~KEL_EL_COMPONENT);
        st = appendWalk(s, file, copy, position);
    }
    kelElmdscr_freeAll(&copy);
    if (!st) touch();
    return st;
}

}  // namespace qhd

extern "C" {

KelRefFile **refFilePP = &gRefArray;

int32_t kelSystem_fileInUse(int32_t file) {
    qhd::Store &s = qhd::current();
    if (file == 0) return 1;
    if (file < 1 || file > static_cast<int32_t>(s.refs.size())) return 0;
    const KelRefFile &r = s.refs[file - 1];
    return (r.flags & KEL_REF_ATTACHED) && !(r.flags & KEL_REF_OFF) && (r.displayFlags & KEL_REF_DISPLAYED) &&
           validFile(s, file);
}

// Attaching a colour table recolours elements, so it counts as a change.
int32_t kelSystem_getDgnFileChangeCount(void) { return gChangeCount + kelColor_colorTableChangeCount(); }

int32_t kelSystem_computeDesignRange(DPoint3d *lo, DPoint3d *hi, int32_t first, int32_t last, int32_t,
                                     int32_t) {
    qhd::Store &s = qhd::current();
    int32_t from = std::max(first, 0), to = last < 0 ? KEL_MAX_FILES - 1 : std::min(last, KEL_MAX_FILES - 1);
    bool any = false;
    int32_t l[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, h[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    for (int32_t file = from; file <= to; ++file) {
        if (!validFile(s, file) || (last < 0 && !kelSystem_fileInUse(file))) continue;
        const qhd::FileStore &f = s.files[file];
        for (uint32_t pos = 0; pos < f.offsets.size(); ++pos) {
            View v = elementAt(f, pos);
            if (!v.has(0, KEL_EL_HEADER_BYTES) || (v.word0() & KEL_EL_COMPONENT) || v.type() == KEL_TYPE_SAVED_VIEW ||
                v.type() == KEL_TYPE_SHARED_CELL_DEF)
                continue;
            uint32_t r[6];
            for (int i = 0; i < 6; ++i) v.u32(KEL_EL_RANGE + 4 * i, r[i]);
            int32_t rr[6];
            kelCnv_fromScanFormat(rr, r, 6);
            if (rr[0] > rr[3]) continue;  // empty
            any = true;
            for (int i = 0; i < 3; ++i) {
                l[i] = std::min(l[i], rr[i]);
                h[i] = std::max(h[i], rr[i + 3]);
            }
        }
    }
    if (lo) *lo = any ? DPoint3d{double(l[0]), double(l[1]), double(l[2])} : DPoint3d{0, 0, 0};
    if (hi) *hi = any ? DPoint3d{double(h[0]), double(h[1]), double(h[2])} : DPoint3d{0, 0, 0};
    return any ? 0 : kFailed;
}

int32_t kelElmdscr_read(ElementDescr **out, int32_t position, int32_t file, int32_t, int32_t *next) {
    if (!out) return kBad;
    *out = nullptr;
    qhd::Store &s = qhd::current();
    if (!validFile(s, file)) return kFailed;
    const qhd::FileStore &f = s.files[file];
    if (position < 0 || static_cast<uint32_t>(position) >= f.offsets.size()) return kFailed;
    uint32_t after = 0;
    int32_t st = readTree(f, file, static_cast<uint32_t>(position), out, after, 0);
    if (st == 0 && next) *next = static_cast<int32_t>(after);
    return st;
}

int32_t kelDesign_elementCount(int32_t file) {
    qhd::Store &s = qhd::current();
    return validFile(s, file) ? static_cast<int32_t>(s.files[file].offsets.size()) : -1;
}

int32_t kelScan_initScanlist(KelScanList *list) {
    if (!list) return kBad;
    std::memset(list, 0, sizeof *list);
    list->rangeCheck = 1;
    for (int i = 0; i < 3; ++i) list->rangeHigh[i] = 0xFFFFFFFFu;
    list->lastPosition = -1;
    return 0;
}

int32_t kelScan_noRangeCheck(KelScanList *list) {
    if (!list) return kBad;
    list->rangeCheck = 0;
    return 0;
}

int32_t kelScan_initialize(int32_t file, KelScanList *list) {
    qhd::Store &s = qhd::current();
    if (!list || !validFile(s, file)) return kFailed;
    list->file = file;
    list->nextPosition = 0;
    gScan.active = true;
    gScan.list = *list;
    gScan.position = 0;
    return 0;
}

int32_t kelScan_file(uint16_t *buffer, int32_t bufferWords, int32_t *words) {
    if (words) *words = 0;
    if (!gScan.active || !buffer || bufferWords <= 0) return kBad;
    qhd::Store &s = qhd::current();
    const KelScanList &l = gScan.list;
    if (!validFile(s, l.file)) return kFailed;
    const qhd::FileStore &f = s.files[l.file];
    uint32_t end = static_cast<uint32_t>(f.offsets.size());
    if (l.lastPosition >= 0) end = std::min<uint32_t>(end, static_cast<uint32_t>(l.lastPosition) + 1);
    bool data = l.scanMode & KEL_SCAN_DATA;
    uint32_t cap = static_cast<uint32_t>(bufferWords);
    if (data && l.maxWords > 0) cap = std::min<uint32_t>(cap, static_cast<uint32_t>(l.maxWords));
    uint32_t align = l.alignWords > 1 ? static_cast<uint32_t>(l.alignWords) : 1;
    uint32_t used = 0, delivered = 0;
    uint32_t limit = l.maxPerRead > 0 ? static_cast<uint32_t>(l.maxPerRead) : 0xFFFFFFFFu;
    while (gScan.position < end) {
        uint32_t pos = gScan.position;
        View v = elementAt(f, pos);
        if (!v.ok()) return kBad;
        if (!scanPasses(f, pos, v, l)) {
            ++gScan.position;
            continue;
        }
        if (delivered >= limit) break;
        if (data) {
            uint32_t w = v.n / 2;
            uint32_t stride = (w + align - 1) / align * align;
            if (used + stride > cap) {
                if (delivered == 0 && stride > cap) return kBad;  // one element larger than the buffer
                break;
            }
            std::memcpy(buffer + used, v.p, v.n);
            std::memset(buffer + used + w, 0, 2 * (stride - w));
            used += stride;
        } else {
            if (used + 2 > cap) break;
            uint32_t p = pos;
            buffer[used] = static_cast<uint16_t>(p);
            buffer[used + 1] = static_cast<uint16_t>(p >> 16);
            used += 2;
        }
        ++delivered;
        ++gScan.position;
    }
    if (words) *words = static_cast<int32_t>(used);
    // more follow when something passing the filters remains
    while (gScan.position < end) {
        View v = elementAt(f, gScan.position);
        if (!v.ok()) return kBad;
        if (scanPasses(f, gScan.position, v, l)) return KEL_SCAN_MORE;
        ++gScan.position;
    }
    return 0;
}

int32_t kelSharedCell_find(int32_t *position, int32_t, const char *name, int32_t fileHandle, int32_t) {
    qhd::Store &s = qhd::current();
    if (!name || !validFile(s, fileHandle)) return kFailed;
    const qhd::FileStore &f = s.files[fileHandle];
    auto it = f.shared.find(name);
    if (it == f.shared.end()) return kFailed;
    if (position) *position = it->second;
    return 0;
}

int32_t kelSharedCell_read(ElementDescr **out, const ElementDescr *instance, int32_t) {
    if (!out) return kBad;
    *out = nullptr;
    char name[KEL_SHAREDNAME_MAX];
    DPoint3d o;
    RotMatrix m;
    if (kelElement_getType(instance) != KEL_TYPE_SHARED_CELL) return kBad;
    {
        View v(instance);
        if (!v.has(qhel::kSharedName, KEL_SHAREDNAME_MAX)) return kBad;
        std::memcpy(name, v.p + qhel::kSharedName, KEL_SHAREDNAME_MAX - 1);
        name[KEL_SHAREDNAME_MAX - 1] = 0;
        // placement as stored, without the current transform
        for (int i = 0; i < 9; ++i)
            if (!v.fin(qhel::kSharedMatrix + 8 * i, m.form3d[i / 3][i % 3])) return kBad;
        int32_t x, y, z;
        if (!v.i32(qhel::kSharedOrigin, x) || !v.i32(qhel::kSharedOrigin + 4, y) ||
            !v.i32(qhel::kSharedOrigin + 8, z))
            return kBad;
        o = {double(x), double(y), double(z)};
    }
    int32_t pos, file = instance->fileNumber;
    if (kelSharedCell_find(&pos, 0, name, file, 0) != 0) {
        file = 0;
        if (kelSharedCell_find(&pos, 0, name, 0, 0) != 0) return kFailed;
    }
    int32_t st = kelElmdscr_read(out, pos, file, 0, nullptr);
    if (st) return st;
    Transform t{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t.form3d[i][j] = m.form3d[i][j];
    t.form3d[0][3] = o.x;
    t.form3d[1][3] = o.y;
    t.form3d[2][3] = o.z;
    st = kelElmdscr_transform(*out, &t);
    if (st) kelElmdscr_freeAll(out);
    return st;
}

int32_t kelPattern_getElementDescr(ElementDescr **out, const ElementDescr *element, int32_t) {
    if (!out) return kBad;
    *out = nullptr;
    if (!element || element->filePosition < 0) return kFailed;
    qhd::Store &s = qhd::current();
    uint64_t key = uint64_t(uint32_t(element->fileNumber)) << 32 | uint32_t(element->filePosition);
    auto it = s.patterns.find(key);
    if (it == s.patterns.end() || it->second.empty()) return kFailed;
    ElementDescr **tail = out;
    ElementDescr *prev = nullptr;
    for (const auto &bytes : it->second) {
        int32_t st = kelElmdscr_new(tail, bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (st) {
            kelElmdscr_freeAll(out);
            return st;
        }
        (*tail)->fileNumber = element->fileNumber;
        (*tail)->previous = prev;
        prev = *tail;
        tail = &(*tail)->next;
    }
    return 0;
}

int32_t kelAssoc_getElementDescr(ElementDescr **out, int32_t tag, int32_t file) {
    if (!out) return kBad;
    *out = nullptr;
    qhd::Store &s = qhd::current();
    if (!validFile(s, file) || tag == 0) return kFailed;
    auto it = s.files[file].tags.find(tag);
    if (it == s.files[file].tags.end()) return kFailed;
    return kelElmdscr_read(out, it->second, file, 0, nullptr);
}

const MaterialInfo *kelMaterial_useTable(int32_t file, int32_t level, int32_t colour) {
    qhd::Store &s = qhd::current();
    int32_t raw = level & KEL_EL_LEVEL_MASK;
    for (const auto &m : s.materials) {
        if (m.file >= 0 && m.file != file) continue;
        for (const auto &a : m.assign)
            if ((a.first % 64) == raw && a.second == colour) return &m.info;
    }
    return nullptr;
}

void qhDesign_reset(void) {
    Tcb t = *tcbP;
    qhd::defaultSettings(t);
    qhd::replace(std::make_unique<qhd::Store>(), t);
}

int32_t qhDesign_setDimension(int32_t dimension) {
    if (dimension != 2 && dimension != 3) return kBad;
    tcbP->ndices = dimension;
    vrex_modesP->is3d = dimension == 3 ? 1 : 0;
    qhd::touch();
    return 0;
}

int32_t qhDesign_setUnits(uint32_t subPerMaster, uint32_t designPerSub) {
    if (!subPerMaster || !designPerSub) return kBad;
    tcbP->unitFactor1 = subPerMaster;
    tcbP->unitFactor2 = designPerSub;
    tcbP->uorPerMaster = double(subPerMaster) * double(designPerSub);
    return 0;
}

int32_t qhDesign_appendElement(int32_t file, const uint8_t *element, uint32_t bytes, int32_t *position) {
    ElementDescr *d;
    int32_t st = kelElmdscr_new(&d, element, bytes);
    if (st) return st;
    st = qhd::appendTree(qhd::current(), file, d, position);
    kelElmdscr_freeAll(&d);
    return st;
}

int32_t qhDesign_appendDescr(int32_t file, const ElementDescr *d, int32_t *position) {
    if (!d) return kBad;
    return qhd::appendTree(qhd::current(), file, d, position);
}

int32_t qhDesign_addReferenceFile(const char *name, const char *path, uint32_t flags, uint8_t displayFlags) {
    qhd::Store &s = qhd::current();
    if (!path || s.fileCount >= KEL_MAX_FILES) return -1;
    std::string full = path, nm = name ? name : path;
    if (full.size() >= sizeof(KelRefFile::path)) return -1;
    KelRefFile r{};
    int32_t n = s.fileCount++;
    r.fileNumber = n;
    r.fileHandle = n;
    std::string shown = full.size() < sizeof r.fullName ? full : nm;
    if (shown.size() >= sizeof r.fullName) shown = shown.substr(shown.size() - (sizeof r.fullName - 1));
    std::memcpy(r.fullName, shown.data(), shown.size());
    std::string base = full.substr(full.find_last_of('/') == std::string::npos ? 0 : full.find_last_of('/') + 1);
    if (base.size() >= sizeof r.nameExt) base.resize(sizeof r.nameExt - 1);
    std::memcpy(r.nameExt, base.data(), base.size());
    std::memcpy(r.path, full.data(), full.size());
    r.flags = flags;
    r.displayFlags = displayFlags;
    s.refs.push_back(r);
    s.files[n].loaded = true;
    s.files[n].path = full;
    refreshRefArray(s);
    qhd::touch();
    return n;
}

int32_t qhDesign_setPattern(int32_t file, int32_t position, const ElementDescr *chain) {
    qhd::Store &s = qhd::current();
    if (!validFile(s, file) || position < 0) return kBad;
    std::vector<std::vector<uint8_t>> list;
    for (const ElementDescr *e = chain; e; e = e->next) {
        uint32_t n = kelElement_size(e);
        if (!n) return kBad;
        list.emplace_back(e->el, e->el + n);
    }
    s.patterns[uint64_t(uint32_t(file)) << 32 | uint32_t(position)] = std::move(list);
    return 0;
}

int32_t qhDesign_addMaterial(const MaterialInfo *m, int32_t file, const int32_t *levels, const int32_t *colours,
                             int32_t assignments) {
    if (!m || assignments < 0 || (assignments && (!levels || !colours))) return kBad;
    qhd::MaterialEntry e;
    e.info = *m;
    e.file = file;
    for (int32_t i = 0; i < assignments; ++i) e.assign.emplace_back(levels[i], colours[i]);
    qhd::current().materials.push_back(e);
    return 0;
}

const MaterialInfo *qhDesign_findMaterial(const char *name) {
    if (!name) return nullptr;
    for (const auto &m : qhd::current().materials)
        if (std::strncmp(m.info.name, name, sizeof m.info.name) == 0) return &m.info;
    return nullptr;
}

int32_t qhDesign_materialCount(void) { return static_cast<int32_t>(qhd::current().materials.size()); }

const MaterialInfo *qhDesign_material(int32_t i) {
    auto &v = qhd::current().materials;
    return i >= 0 && i < static_cast<int32_t>(v.size()) ? &v[i].info : nullptr;
}

void qhDesign_touch(void) { qhd::touch(); }

}  // extern "C"
