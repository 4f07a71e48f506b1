// Names (compound names, file names), cell kinds, candidate scans and the
// key-frame cells of the design.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "model.h"
#include "quillhost/design.h"

namespace anim {

// Joins and splits names of the form name~file, recognises actor and camera cells by type and
// linkage, and reads design elements as descriptor chains. Text goes into fixed buffers through
// copyName, which cuts what does not fit and takes a null source as empty. Chains grow with
// appendChain and are released with freeChain; whoever receives one owns it. readCandidates walks
// a file and hands each descriptor to a callback, whose answer decides who frees it.
void copyName(char *out, const char *in, size_t outBytes) {
    if (!out || outBytes == 0) return;
    size_t n = in ? strnlen(in, outBytes - 1) : 0;
    if (n) std::memmove(out, in, n);
    out[n] = 0;
}

// The result is assembled in a local buffer, so out may share storage with name or file. Only the
// file part is lower-cased: CAR and Plan.DGN give CAR~plan.dgn. A long file part is cut, and a
// name that already fills the buffer gets no tilde.
void compoundName(char *out, const char *name, const char *file) {
    char buffer[kNameMax];
    copyName(buffer, name);
    if (file) {
        size_t n = std::strlen(buffer);
        if (n + 1 < sizeof buffer) {
            buffer[n++] = '~';
            for (const char *p = file; *p && n + 1 < sizeof buffer; ++p)
                buffer[n++] = char(std::tolower(static_cast<unsigned char>(*p)));
            buffer[n] = 0;
        }
    }
    std::memcpy(out, buffer, std::strlen(buffer) + 1);
}

bool sameFile(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

void masterNameExt(char *out) { kelAnimate_extractNameAndExt(out, tcbP ? tcbP->dgnFileName : ""); }

// Reference files count from 1, so file 1 is entry 0 of the table. File 0, the master, gives null
// here and callers handle it apart.
const KelRefFile *refFile(int32_t file) {
    if (!tcbP || !refFilePP || !*refFilePP || file < 1 || file > tcbP->refFileCount) return nullptr;
    return &(*refFilePP)[file - 1];
}

// out is emptied first, so another element type or a failed extraction leaves an empty name, which
// sameCellName never matches.
void cellName(char out[KEL_SHAREDNAME_MAX], const ElementDescr *d) {
    out[0] = 0;
    int32_t type = kelElement_getType(d);
    if (type != KEL_TYPE_CELL && type != KEL_TYPE_SHARED_CELL && type != KEL_TYPE_SHARED_CELL_DEF) return;
    char name[KEL_SHAREDNAME_MAX] = {0};
    if (kelCell_extract(nullptr, nullptr, name, d) != 0) return;
    name[KEL_SHAREDNAME_MAX - 1] = 0;
    size_t n = std::strlen(name);
    while (n && name[n - 1] == ' ') --n;
    name[n] = 0;
    std::memcpy(out, name, n + 1);
}

// Cell names are stored upper-cased (six Radix-50 characters), so the
// comparison ignores case.
bool sameCellName(const char *cell, const char *name) { return cell[0] && strcasecmp(cell, name) == 0; }

// The pointer comes by value, so the caller's copy keeps the old address and must be cleared if it
// is used again.
void freeChain(ElementDescr *d) {
    if (d) kelElmdscr_freeAll(&d);
}

// d may itself be a chain, since only its first element is tied to the present tail. A null d
// changes nothing.
void appendChain(ElementDescr **chain, ElementDescr *d) {
    if (!d) return;
    ElementDescr **p = chain;
    ElementDescr *prev = nullptr;
    while (*p) {
        prev = *p;
        p = &(*p)->next;
    }
    *p = d;
    d->previous = prev;
}

// The neighbours are joined before c is cut loose. Its links must be null when freeChain runs, or
// the free could run on into siblings that stay.
void unlinkComponent(ElementDescr *parent, ElementDescr *c) {
    if (c->previous) c->previous->next = c->next;
    else parent->components = c->next;
    if (c->next) c->next->previous = c->previous;
    c->next = c->previous = nullptr;
    c->parent = nullptr;
    freeChain(c);
}

void pruneToActors(ElementDescr *d) {
    for (ElementDescr *c = d->components; c;) {
        ElementDescr *next = c->next;
        if (kelAnimate_isActorCell(c) || kelAnimate_isCameraCell(c)) pruneToActors(c);
        else unlinkComponent(d, c);
        c = next;
    }
}

// 0 stands for no tag. The tag is bytes 4 to 7 of the linkage, hence the minimum of 8, and it is
// copied out because the data need not be aligned.
int32_t keyFrameTag(const ElementDescr *d) {
    const uint8_t *data;
    uint32_t bytes;
    if (kelElement_findLinkage(&data, &bytes, d, KEL_LINKAGE_KEYFRAME) != 0 || bytes < 8) return 0;
    int32_t tag;
    std::memcpy(&tag, data + 4, sizeof tag);
    return tag;
}

namespace {

// Duplicates of the components of d, definitions replaced by their own
// components; false when memory runs out.
bool flatten(ElementDescr **chain, const ElementDescr *d, int32_t depth) {
    for (const ElementDescr *c = d->components; c; c = c->next) {
        if (kelElement_getType(c) == KEL_TYPE_SHARED_CELL_DEF) {
            // Definitions nested beyond the limit are passed over without an error; false is kept
            // for a failed copy.
            if (depth < KEL_MAX_NESTING && !flatten(chain, c, depth + 1)) return false;
            continue;
        }
        ElementDescr *copy = nullptr;
        if (kelElmdscr_duplicate(&copy, c) != 0 || !copy) return false;
        copy->parent = nullptr;
        appendChain(chain, copy);
    }
    return true;
}

}  // namespace

// File 0 searches with handle 0, a reference file with its own handle. On success the caller owns
// the chain, which is empty if the cell has no components; on failure *chain is null.
int32_t readKeyFrameCell(ElementDescr **chain, const char *name, int32_t file) {
    *chain = nullptr;
    int32_t handle = 0;
    if (file > 0) {
        const KelRefFile *r = refFile(file);
        if (!r) return KEL_ANIM_FAIL;
        handle = r->fileHandle;
    }
    int32_t position = 0;
    if (kelSharedCell_find(&position, 0, name, handle, 0) != 0) return KEL_ANIM_FAIL;
    ElementDescr *cell = nullptr;
    int32_t r = kelElmdscr_read(&cell, position, file, 0, nullptr);
    if (r != 0 || !cell) return r == KEL_ANIM_NOMEMORY ? r : KEL_ANIM_FAIL;
    bool ok = flatten(chain, cell, 0);
    freeChain(cell);
    if (!ok) {
        freeChain(*chain);
        *chain = nullptr;
        return KEL_ANIM_NOMEMORY;
    }
    return 0;
}

// True only if fn answered kCandidateTakeAndStop. After a skip the descriptor is freed here; after
// either take it belongs to fn. An element that cannot be read is passed over and the scan goes
// on.
bool readCandidates(int32_t file, CandidateAction (*fn)(ElementDescr *, int32_t, void *), void *arg) {
    KelScanList list;
    kelScan_initScanlist(&list);
    kelScan_noRangeCheck(&list);
    list.elementType = KEL_TYPE_CELL;
    list.linkageNumber = KEL_LINKAGE_ACTOR;
    list.scanMode = 16386;
    list.alignWords = 10;
    list.maxPerRead = 4096;
    list.lastPosition = -1;
    list.maxWords = 4096;
    if (kelScan_initialize(file, &list) != 0) return false;
    uint16_t buffer[400];
    for (;;) {
        int32_t words = 0;
        int32_t status = kelScan_file(buffer, 400, &words);
        if (status < 0 || words <= 0) return false;
        if (words > 400) words = 400;
        // A position takes two 16-bit words, so a full buffer holds 200 of them; the i + 1 test
        // leaves out an odd last word.
        for (int32_t i = 0; i + 1 < words; i += 2) {
            int32_t position;
            std::memcpy(&position, &buffer[i], sizeof position);
            ElementDescr *d = nullptr;
            if (kelElmdscr_read(&d, position, file, 0, nullptr) != 0 || !d) continue;
            d->filePosition = position;
            d->fileNumber = file;
            CandidateAction act = fn(d, position, arg);
            if (act == kCandidateTakeAndStop) return true;
            if (act == kCandidateSkip) freeChain(d);
        }
        // Tested only after the buffer is worked through, since the last read can carry positions
        // too.
        if (status != KEL_SCAN_MORE) return false;
    }
}

}  // namespace anim

using namespace anim;

void kelAnimate_createCompoundName(char *out, const char *name, const char *file) {
    if (out) compoundName(out, name, file);
}

// Cuts compound in place at the tilde, even when both outputs are null, and callers use that to
// strip the file part. CAM~plan.dgn becomes CAM, with plan.dgn in fileOut; without a tilde fileOut
// is emptied.
void kelAnimate_extractCompoundName(char *nameOut, char *fileOut, char *compound) {
    if (!compound) return;
    char *tilde = static_cast<char *>(std::memchr(compound, '~', strnlen(compound, kNameMax - 1)));
    char file[kNameMax] = {0};
    if (tilde) {
        *tilde = 0;
        copyName(file, tilde + 1);
    }
    if (fileOut) copyName(fileOut, file);
    if (nameOut) copyName(nameOut, compound);
}

void kelAnimate_extractNameAndExt(char *out, const char *path) {
    if (!out) return;
    out[0] = 0;
    try {
        std::vector<char> name(KEL_MAXPATH), ext(KEL_MAXPATH);
        if (!path || kelFile_parseName(path, nullptr, nullptr, name.data(), ext.data()) != 0) return;
        std::string s = name.data();
        if (ext[0]) s += std::string(".") + ext.data();
        copyName(out, s.c_str());
    } catch (...) {
        out[0] = 0;  // out of memory: no name
    }
}

int32_t kelAnimate_fileNameFromNumber(char *out, int32_t file) {
    if (file == 0) {
        if (out) masterNameExt(out);
        return 0;
    }
    const KelRefFile *r = refFile(file);
    if (!r) return KEL_ANIM_BADFILE;
    if (!(r->flags & KEL_REF_ATTACHED)) return KEL_ANIM_NOTATTACHED;
    // The smaller size bounds the read from nameExt as well as the write to out.
    if (out) copyName(out, r->nameExt, std::min<size_t>(kNameMax, sizeof r->nameExt));
    return 0;
}

namespace {
int32_t cellWithLinkage(const ElementDescr *d, int32_t type, int32_t number) {
    const uint8_t *data;
    uint32_t bytes;
    return kelElement_getType(d) == type && kelElement_findLinkage(&data, &bytes, d, number) == 0 ? 1 : 0;
}

ElementDescr *findCamera(ElementDescr *chain, const char *name, int32_t depth) {
    for (ElementDescr *d = chain; d; d = d->next) {
        char cn[KEL_SHAREDNAME_MAX];
        cellName(cn, d);
        if (kelAnimate_isCameraCell(d) && sameCellName(cn, name)) return d;
        if (d->components && depth < KEL_MAX_NESTING + 1)
            if (ElementDescr *f = findCamera(d->components, name, depth + 1)) return f;
    }
    return nullptr;
}
}  // namespace

int32_t kelAnimate_isActorCell(const ElementDescr *d) { return cellWithLinkage(d, KEL_TYPE_CELL, KEL_LINKAGE_ACTOR); }
int32_t kelAnimate_isCameraCell(const ElementDescr *d) { return cellWithLinkage(d, KEL_TYPE_CELL, KEL_LINKAGE_CAMERA); }
int32_t kelAnimate_isCompressionInstance(const ElementDescr *d) {
    return cellWithLinkage(d, KEL_TYPE_SHARED_CELL, KEL_LINKAGE_COMPRESSION);
}

ElementDescr *kelAnimate_findCameraInEdP(ElementDescr *chain, char *name) {
    if (!name) return nullptr;
    kelAnimate_extractCompoundName(nullptr, nullptr, name);
    return findCamera(chain, name, 0);
}

// Searches the master file only. *out is the top-level candidate that holds the camera, perhaps
// deep inside, and position is that candidate's; the caller owns the descriptor.
int32_t kelAnimate_findCameraEdP(ElementDescr **out, int32_t *position, const char *name) {
    if (!out || !name) return KEL_ANIM_FAIL;
    *out = nullptr;
    struct Arg {
        char name[kNameMax];
        ElementDescr *found;
        int32_t position;
    } arg{};
    copyName(arg.name, name);
    kelAnimate_extractCompoundName(nullptr, nullptr, arg.name);
    bool found = readCandidates(
        0,
        [](ElementDescr *d, int32_t pos, void *p) {
            auto *a = static_cast<Arg *>(p);
            if (!findCamera(d, a->name, 0)) return kCandidateSkip;
            a->found = d;
            a->position = pos;
            return kCandidateTakeAndStop;
        },
        &arg);
    if (!found) return KEL_ANIM_FAIL;
    *out = arg.found;
    if (position) *position = arg.position;
    return 0;
}
