// Loading a script into the model (key-frame trees, actor and path trees,
// view steps, targets, sub-scripts), unloading it, the frame state and its
// symbols.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "model.h"
#include "quillhost/design.h"
#include "quillhost/expression.h"
#include "quillhost/stringlist.h"

// Turns an animation script into the lookup structures of the one shared Model, frees them again,
// and keeps the frame state that expressions read. kelAnimate_loadScript empties the model, builds
// the trees, lets a Loader read the entry lists recursively, and then closes the key-frame chains,
// which must happen after all reading. Allocation failures travel as exceptions up to
// kelAnimate_loadScript, which unloads the partly built model and returns an error code.
// kelAnimate_setFrameNumber later re-evaluates the script's variables for each new frame, so the
// caller's script must stay alive while it is loaded.
double framesPerSecondG = 14.0;

namespace anim {

// Expressions reach these globals by address through kelAnimate_publishSymbols, so they must stay
// plain variables of exactly these types. A load resets begin, end and maximum frame but leaves
// the current frame and time alone.
int32_t g_frame = 0, g_beginFrame = 0, g_endFrame = 0, g_maxFrame = 1;
double g_tSeconds = 0, g_pi = M_PI, g_pathLength = 0;

// A function-local static, so the model is built on first use and every caller shares the same
// one.
Model &model() {
    static Model m;
    return m;
}

const AnimScript *loadedScript() { return model().hidden ? nullptr : model().script; }

namespace {

// Thrown only inside this translation unit; kelAnimate_loadScript turns it into KEL_ANIM_NOMEMORY,
// so it never reaches the host.
struct OutOfMemory {};

// Callers add offset and frame in 64 bits first, then saturate here: an offset of 10 plus frame
// INT32_MAX gives INT32_MAX rather than wrapping to a negative frame that would break the ordering
// of chains.
int32_t clampFrame(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The zero fill matters: records rely on null links and zero sums from the start. Use it only
// where nothing else is held, since the throw skips any cleanup the caller would have to do.
template <typename T>
T *allocZeroed() {
    auto *p = static_cast<T *>(dlmSystem_kelCalloc(1, sizeof(T)));
    if (!p) throw OutOfMemory{};
    return p;
}

// ---- Freeing ---------------------------------------------------------------------

// A chain ends where the next record's frame is not greater, which closes
// clamped, wrapped and single-record chains alike (and open ones at null).
void freeKeyChain(void *head, void *) {
    // Find the last record while all are alive, then cut the chain there.
    auto *last = static_cast<KeyFrameRecord *>(head);
    while (last && last->next && last->next->frame > last->frame) last = last->next;
    // In a closed chain the last record points back, for example frames 1, 5, 9 with 9 linked to
    // 5. As 5 is not greater than 9, the search stops at 9, and the cut lets the loop below end at
    // null instead of returning to freed records.
    if (last) last->next = nullptr;
    for (auto *r = static_cast<KeyFrameRecord *>(head); r;) {
        KeyFrameRecord *next = r->next;
        // Each record owns its one detached element, so the element goes with it.
        freeChain(r->element);
        dlmSystem_kelFree(r);
        r = next;
    }
}

// Actor chains stay open and end at null, so no cut is needed. The unused second parameter gives
// the signature kelAvlTree_free calls for.
void freeActorChain(void *head, void *) {
    for (auto *a = static_cast<ActorTransform *>(head); a;) {
        ActorTransform *next = a->next;
        dlmSystem_kelFree(a);
        a = next;
    }
}

// A path record owns its curve, its segment lengths and its points; all three go before the record
// itself.
void freePath(PathRecord *p) {
    kelBspline_freeCurve(&p->curve);
    dlmSystem_kelFree(p->segments);
    dlmSystem_kelFree(p->points);
    dlmSystem_kelFree(p);
}

void freePathChain(void *head, void *) {
    for (auto *p = static_cast<PathRecord *>(head); p;) {
        PathRecord *next = p->next;
        freePath(p);
        p = next;
    }
}

// Also runs after a load that failed part way, so it must cope with any stage of construction:
// trees not yet made are null entries in the zeroed array. Resetting each pointer and the count
// afterwards lets it run again without freeing anything twice.
void unloadModel() {
    Model &m = model();
    for (int32_t i = 0; i < m.treeCount; ++i) kelAvlTree_free(m.trees[i], freeKeyChain, nullptr);
    dlmSystem_kelFree(m.trees);
    m.trees = nullptr;
    m.treeCount = 0;
    kelAvlTree_free(m.actors, freeActorChain, nullptr);
    kelAvlTree_free(m.paths, freePathChain, nullptr);
    m.actors = m.paths = nullptr;
    for (ViewStep *v = m.views; v;) {
        ViewStep *next = v->next;
        freeChain(v->chain);
        dlmSystem_kelFree(v);
        v = next;
    }
    for (TargetRecord *t = m.targets; t;) {
        TargetRecord *next = t->next;
        freeChain(t->chain);
        dlmSystem_kelFree(t);
        t = next;
    }
    m.views = nullptr;
    m.targets = nullptr;
    // The script belongs to the caller, so only the pointer is dropped.
    m.script = nullptr;
}

// ---- Reading entries ----------------------------------------------------------------

// Entries one load reads at most: repeated sub-scripts inside repeated
// sub-scripts multiply, so a few lines of script could otherwise keep the
// host busy for hours.
constexpr int64_t kEntryBudget = 100000;

// Whether the chain holds (depth first) an actor cell named `name`.
bool holdsActorNamed(const ElementDescr *d, const char *name, int32_t depth) {
    // Walks siblings in a loop and components by recursion. The depth limit bounds the stack;
    // cells nested deeper than KEL_MAX_NESTING are not searched.
    for (; d; d = d->next) {
        char cn[KEL_SHAREDNAME_MAX];
        cellName(cn, d);
        if (kelAnimate_isActorCell(d) && sameCellName(cn, name)) return true;
        if (d->components && depth < KEL_MAX_NESTING && holdsActorNamed(d->components, name, depth + 1)) return true;
    }
    return false;
}

// State of one load, shared by all recursive readList calls. Create it only after unloadModel,
// because its tail pointers start at the model's list heads and take those lists to be empty.
struct Loader {
    std::vector<const StringList *> path;  // entry lists being read, for cycles
    int64_t budget = kEntryBudget;

    // Files the elements of one key-frame cell in the tree of the given design file, one record
    // per element under its tag. The parameter a is the frame offset of the enclosing script pass.
    void fileKeyFrame(const ScriptEntry &e, const char *name, int32_t file, int32_t a) {
        // The tree array was sized when the load began, so a file number beyond it has no tree to
        // go into.
        if (!kelSystem_fileInUse(file) || file >= model().treeCount) return;
        ElementDescr *chain = nullptr;
        int32_t r = readKeyFrameCell(&chain, name, file);
        // Any other failure is not an error of the load: a null chain simply files nothing.
        if (r == KEL_ANIM_NOMEMORY) throw OutOfMemory{};
        int32_t frame = clampFrame(int64_t(a) + e.begin);
        for (ElementDescr *c = chain; c;) {
            ElementDescr *next = c->next;
            // Unlinking makes the record own just this element; otherwise freeing one record would
            // take its former neighbours along.
            c->next = c->previous = nullptr;
            int32_t tag = keyFrameTag(c);
            if (!tag) {
                freeChain(c);  // only components that shape an element are kept
                c = next;
                continue;
            }
            auto *k = static_cast<KeyFrameRecord *>(dlmSystem_kelCalloc(1, sizeof(KeyFrameRecord)));
            // The element is already cut from the rest of the chain, so both parts have to be
            // freed before throwing.
            if (!k) {
                freeChain(c);
                freeChain(next);
                throw OutOfMemory{};
            }
            k->frame = frame;
            k->interpolation = e.u.keyFrame.interpolation;
            k->easing = e.u.keyFrame.easing;
            copyName(k->name, name);
            // From here the record owns the element, and freeKeyChain releases both together.
            k->element = c;
            KelAvlTree *tree = model().trees[file];
            void **slot = kelAvlTree_find(tree, &tag);
            bool kept = false;
            if (!slot) {
                int32_t ir = kelAvlTree_insert(tree, &tag, k);
                if (ir == KEL_AVL_NOMEMORY) {
                    freeKeyChain(k, nullptr);
                    freeChain(next);
                    throw OutOfMemory{};
                }
                kept = ir == 0;
            } else {
                // While loading, the head's previous is the chain's last record
                // (closing the chain sets it for good).
                auto *head = static_cast<KeyFrameRecord *>(*slot);
                // Keeping the tail in the head's previous field makes appending immediate however
                // long the chain is. With a single record that field is still null and the head is
                // its own tail.
                KeyFrameRecord *last = head->previous ? head->previous : head;
                // Frames in a chain must strictly increase, since freeKeyChain finds the end by
                // that rule. After frames 1 and 10, a record for 10 or 5 is dropped and one for 11
                // is appended.
                if (frame > last->frame) {
                    last->next = k;
                    k->previous = last;
                    head->previous = k;
                    kept = true;
                }
            }
            if (!kept) freeKeyChain(k, nullptr);  // not later than the chain's last
            c = next;
        }
    }

    // Resolves the file and element, converts the element to a curve, trims or turns it, samples
    // it into points, measures the pieces and files the record under the compound name. An element
    // that is missing or cannot be used skips the entry without failing the load; only lack of
    // memory throws.
    void addPath(const ScriptEntry &e, const char *compound, const char *file, int32_t a) {
        int32_t fileNumber = 0;
        for (int32_t i = 1; tcbP && i <= tcbP->refFileCount; ++i)
            if (const KelRefFile *r = refFile(i); r && sameFile(r->nameExt, file)) {
                // The first attached file with this name wins. Without a match the number stays 0,
                // the number the key-frame case uses for the master file.
                fileNumber = i;
                break;
            }
        ElementDescr *el = nullptr;
        if (kelAssoc_getElementDescr(&el, e.u.path.tag, fileNumber) != 0 || !el) return;
        KelBsplineCurve curve{};
        int32_t cr = kelBspline_convertToCurve(&curve, el);
        // The curve has been built, so the element is released before any of the exits below.
        freeChain(el);
        if (cr == KEL_BSPLINE_NOMEMORY) throw OutOfMemory{};
        if (cr != 0) return;
        double s = e.u.path.startParam, t = e.u.path.endParam;
        KelBsplineCurve shaped{};
        int32_t sr;
        if (curve.closed) {
            // A closed curve is opened at the start parameter and keeps its full loop; the end
            // parameter only decides the direction.
            sr = kelBspline_openCurve(&shaped, &curve, std::isfinite(s) ? s : 0.0);
            // Picks the shorter way round. From 0.2 to 0.9 the difference is 0.7, so going
            // backwards is shorter and the curve is reversed; from 0.6 to 0.4 it is -0.2, also
            // reversed. From 0.9 to 0.1 it is -0.8, so the forward way across the seam stays.
            // Exactly half a turn either way is not reversed.
            double d = t - s;
            if (sr == 0 && ((d > 0.5) || (d > -0.5 && d < 0))) sr = kelBspline_reverseCurve(&shaped);
        } else {
            sr = kelBspline_cutCurve(&shaped, &curve, s, t);
        }
        kelBspline_freeCurve(&curve);
        if (sr == KEL_BSPLINE_NOMEMORY) {
            kelBspline_freeCurve(&shaped);
            throw OutOfMemory{};
        }
        if (sr != 0) {
            kelBspline_freeCurve(&shaped);
            return;
        }
        DPoint3d *points = nullptr;
        int32_t count = 0;
        int32_t er = kelBspline_evaluateCurve(&shaped, 100.0, &points, &count);
        if (er != 0 || count <= 0 || !points) {
            kelBspline_freeCurve(&shaped);
            dlmSystem_kelFree(points);
            if (er == KEL_BSPLINE_NOMEMORY) throw OutOfMemory{};
            return;  // no points: no path
        }
        auto *p = static_cast<PathRecord *>(dlmSystem_kelCalloc(1, sizeof(PathRecord)));
        // There is one segment fewer than points. A single point needs none, so a null array
        // counts as a failure below only when count is above 1.
        double *segments = count > 1 ? static_cast<double *>(dlmSystem_kelMalloc(sizeof(double) * size_t(count - 1)))
                                     : nullptr;
        if (!p || (count > 1 && !segments)) {
            dlmSystem_kelFree(p);
            dlmSystem_kelFree(segments);
            dlmSystem_kelFree(points);
            kelBspline_freeCurve(&shaped);
            throw OutOfMemory{};
        }
        p->begin = clampFrame(int64_t(a) + e.begin);
        p->end = clampFrame(int64_t(a) + e.end);
        std::memcpy(&p->data, &e.u.path, sizeof p->data);
        // Forces a terminator into the last slot, so reading the copied distance expression as a
        // string cannot run past its array.
        p->data.distance[ANIM_EXPRESSION_MAX - 1] = 0;
        // The curve's arrays now belong to the record. Do not free shaped after this point;
        // freePath does it.
        p->curve = shaped;
        p->count = count;
        p->points = points;
        p->segments = segments;
        // Points (0,0,0), (10,0,0), (10,10,0) give segments 10 and 10 and a length of 20. The
        // length starts at zero because the record was allocated zeroed.
        for (int32_t i = 0; i + 1 < count; ++i) {
            segments[i] = norm(sub(points[i + 1], points[i]));
            p->length += segments[i];
        }
        void **slot = kelAvlTree_find(model().paths, compound);
        if (slot) {
            // Paths sharing a compound name are chained newest first, so the entry read last is
            // met first.
            p->next = static_cast<PathRecord *>(*slot);
            *slot = p;
        } else if (kelAvlTree_insert(model().paths, compound, p) != 0) {
            freePath(p);
            throw OutOfMemory{};
        }
    }

    // The first candidate cell holding an actor cell named `name`.
    ElementDescr *findActor(const char *name) {
        // The callback is a lambda without captures, so the name and the result travel through
        // this struct.
        struct Arg {
            char name[kNameMax];
            ElementDescr *found;
        } arg{};
        copyName(arg.name, name);
        kelAnimate_extractCompoundName(nullptr, nullptr, arg.name);
        readCandidates(
            0,
            [](ElementDescr *d, int32_t, void *p) {
                auto *a = static_cast<Arg *>(p);
                // A skipped candidate stays with readCandidates. Taking one passes the chain to
                // this function and on to its caller, which must store or free it.
                if (!holdsActorNamed(d, a->name, 0)) return kCandidateSkip;
                a->found = d;
                return kCandidateTakeAndStop;
            },
            &arg);
        return arg.found;
    }

    // Each tail points at the link to fill next, so appending keeps script order and needs no
    // special case for an empty list.
    ViewStep **viewTail = &model().views;
    TargetRecord **targetTail = &model().targets;

    // The step's next link must already be null, which both callers get from zeroed allocation.
    void appendView(ViewStep *v) {
        *viewTail = v;
        viewTail = &v->next;
    }

    // Reads one entry list with every frame shifted by a, and returns the highest frame its own
    // entries reach. A null script, a cycle or too deep a nesting yields 0.
    int32_t readList(const AnimScript *script, int32_t a) {
        int32_t listMax = 0;
        if (!script || !script->entries) return listMax;
        if (std::find(path.begin(), path.end(), script->entries) != path.end() ||
            int32_t(path.size()) >= kMaxSubScriptDepth)
            return listMax;  // a script inside itself, or nested too deep
        // Pushed here and popped at the end, so only lists still being read count as a cycle; the
        // same sub-script may appear twice side by side.
        path.push_back(script->entries);
        char master[kNameMax];
        masterNameExt(master);
        for (int32_t k = 0;; ++k) {
            char *name = nullptr, *file = nullptr;
            StringListInfo *info = nullptr, *fileInfo = nullptr;
            // Each entry takes four list members counted from 1, with the name at 4k+1 and the
            // file at 4k+2. This bound keeps 4k+2 within int32_t.
            if (k > (INT32_MAX - 2) / 4) break;
            if (kelStringList_getMember(&name, &info, script->entries, 4 * k + 1) != 0) break;
            if (kelStringList_getMember(&file, &fileInfo, script->entries, 4 * k + 2) != 0) break;
            // Skipped entries are charged too. Once the budget is spent, every enclosing list also
            // stops at its next entry, and the load carries on with what was read so far.
            if (--budget < 0) break;
            const auto *e = info ? static_cast<const ScriptEntry *>(info->data) : nullptr;
            if (!e || e->skip) continue;
            if (!name) name = const_cast<char *>("");
            if (!file) file = const_cast<char *>("");
            listMax = std::max(listMax, clampFrame(int64_t(a) + e->begin));
            // An end that is not after the begin is ignored. With an offset of 10, begin 5 and end
            // 20, the list reaches frame 30.
            if (e->end > e->begin) listMax = std::max(listMax, clampFrame(int64_t(a) + e->end));
            char compound[kNameMax];
            compoundName(compound, name, file);
            switch (e->type) {
                case ANIM_ENTRY_KEYFRAME:
                    // The name may match the master and several attachments, so a file attached
                    // twice gets the key frames in both of its trees.
                    if (sameFile(file, master)) fileKeyFrame(*e, name, 0, a);
                    for (int32_t i = 1; tcbP && i <= tcbP->refFileCount; ++i)
                        if (const KelRefFile *r = refFile(i); r && sameFile(r->nameExt, file)) fileKeyFrame(*e, name, i, a);
                    break;
                case ANIM_ENTRY_SAVEDVIEW: {
                    auto *v = allocZeroed<ViewStep>();
                    // Kind 1 steps carry only a view name; kind 0 steps, made by the camera case,
                    // carry an element chain.
                    v->kind = 1;
                    copyName(v->name, name);
                    v->frame = clampFrame(int64_t(a) + e->begin);
                    appendView(v);
                    break;
                }
                case ANIM_ENTRY_ACTOR: {
                    auto *t = allocZeroed<ActorTransform>();
                    t->begin = clampFrame(int64_t(a) + e->begin);
                    t->end = clampFrame(int64_t(a) + e->end);
                    for (int i = 0; i < 9; ++i) t->expr[i] = e->u.actor[i];
                    void **slot = kelAvlTree_find(model().actors, compound);
                    if (slot) {
                        // The newest transform goes to the front, so actors sharing a compound
                        // name are chained in reverse script order.
                        t->next = static_cast<ActorTransform *>(*slot);
                        *slot = t;
                    } else if (kelAvlTree_insert(model().actors, compound, t) != 0) {
                        dlmSystem_kelFree(t);
                        throw OutOfMemory{};
                    }
                    break;
                }
                case ANIM_ENTRY_PATH: addPath(*e, compound, file, a); break;
                case ANIM_ENTRY_CAMERA: {
                    ElementDescr *chain = nullptr;
                    // A camera that cannot be found adds no step, though its frame has already
                    // counted towards the list's maximum.
                    if (kelAnimate_findCameraEdP(&chain, nullptr, name) != 0 || !chain) break;
                    pruneToActors(chain);
                    kelElmdscr_validate(chain, 0);
                    // Not allocZeroed, because the chain is already owned here and has to be freed
                    // before the throw. The target case does the same.
                    auto *v = static_cast<ViewStep *>(dlmSystem_kelCalloc(1, sizeof(ViewStep)));
                    if (!v) {
                        freeChain(chain);
                        throw OutOfMemory{};
                    }
                    v->kind = 0;
                    copyName(v->name, compound);
                    v->frame = e->begin;  // as written: sub-script passes share it
                    v->chain = chain;
                    appendView(v);
                    break;
                }
                case ANIM_ENTRY_TARGET: {
                    ElementDescr *chain = findActor(name);
                    // A target whose actor is in no candidate cell is left out without failing the
                    // load.
                    if (!chain) break;
                    pruneToActors(chain);
                    kelElmdscr_validate(chain, 0);
                    auto *t = static_cast<TargetRecord *>(dlmSystem_kelCalloc(1, sizeof(TargetRecord)));
                    if (!t) {
                        freeChain(chain);
                        throw OutOfMemory{};
                    }
                    copyName(t->name, name);
                    t->begin = e->begin;
                    t->end = e->end;
                    t->chain = chain;
                    *targetTail = t;
                    targetTail = &t->next;
                    break;
                }
                case ANIM_ENTRY_SUBSCRIPT: {
                    // A repeat count of zero or less still plays the sub-script once.
                    int32_t n = e->u.sub.repeat > 0 ? e->u.sub.repeat : 1;
                    // Passes overlap by one frame, as the offset is one less than the frame a pass
                    // starts on. With begin 10 and a sub-script reaching frame 5, the first pass
                    // uses offset 9 and reaches 14; the second uses offset 13 and reaches 18. A
                    // sub-script reaching only frame 1 ends at 10 twice, which stops the loop.
                    int32_t r = e->begin;
                    for (int32_t i = 0; i < n; ++i) {
                        int32_t reached = readList(&e->u.sub.script, clampFrame(int64_t(r) - 1));
                        // A pass that reaches no later frame would lay the
                        // same frames again.
                        if (i > 0 && reached <= r) break;
                        r = reached;
                    }
                    break;
                }
                default: break;
            }
        }
        path.pop_back();
        // Every list raises the shared maximum itself, so frames inside sub-scripts count although
        // the parent's listMax covers only its own entries.
        g_maxFrame = std::max(g_maxFrame, listMax);
        return listMax;
    }
};

// Gives the ends of one tag's chain their final links. It must run once per chain and only after
// loading: it needs a null-terminated chain and leaves one that no longer ends at null.
int32_t closeChain(const void *, void **data, void *) {
    auto *first = static_cast<KeyFrameRecord *>(*data);
    KeyFrameRecord *last = first;
    while (last->next) last = last->next;
    // Different names at the two ends mean an open movement, so each end links to itself and a
    // lookup beyond it stays there.
    if (std::strcmp(first->name, last->name) != 0) {
        first->previous = first;
        last->next = last;
    } else if (first == last) {
        first->next = first->previous = first;
    } else {
        // The same name at both ends makes a cycle in which first and last are one pose. For
        // frames 1, 10, 20 named A, B, A, the record before the first and the one after the last
        // are both B.
        first->previous = last->previous;
        last->next = first->next;
    }
    return 0;
}

// Evaluates the variables of a script and its sub-scripts.
void evaluateVariables(const AnimScript *s, std::vector<const AnimScript *> &path) {
    if (!s || int32_t(path.size()) >= kMaxSubScriptDepth) return;
    // A script already being evaluated further up is skipped. Both lists are compared, so two
    // scripts sharing only their entries are still told apart.
    for (const AnimScript *p : path)
        if (p->entries == s->entries && p->variables == s->variables) return;
    path.push_back(s);
    // Variables take three list members each, the expression text being the first. They are
    // evaluated before the sub-scripts below are visited.
    for (int32_t k = 0; s->variables && k < (INT32_MAX - 1) / 3; ++k) {
        char *text = nullptr;
        StringListInfo *info = nullptr;
        if (kelStringList_getMember(&text, &info, s->variables, 3 * k + 1) != 0) break;
        if (!text || !info || !info->data) continue;
        double v;
        // The result is stored in the list's own data. An expression that fails leaves the
        // previous value in place.
        if (evaluate(&v, text) == 0) std::memcpy(info->data, &v, sizeof v);
    }
    for (int32_t k = 0; s->entries && k < (INT32_MAX - 1) / 4; ++k) {
        StringListInfo *info = nullptr;
        if (kelStringList_getMember(nullptr, &info, s->entries, 4 * k + 1) != 0) break;
        const auto *e = info ? static_cast<const ScriptEntry *>(info->data) : nullptr;
        if (e && e->type == ANIM_ENTRY_SUBSCRIPT) evaluateVariables(&e->u.sub.script, path);
    }
    path.pop_back();
}

}  // namespace

// Returns -1 for a null or failing expression and then leaves *out untouched; integer results are
// converted to double.
int32_t evaluate(double *out, const char *expression) {
    KelCExprValue v{};
    if (!expression || kelCExpression_getValue(&v, 0, expression, 8) != 0) return -1;
    *out = v.type == KEL_CEXPR_DOUBLE ? v.real : double(v.integer);
    return 0;
}

}  // namespace anim

using namespace anim;

int32_t kelAnimate_unloadScript(void) {
    unloadModel();
    return 0;
}

// The old model goes first, so a load that runs out of memory leaves no script loaded. On success
// the script is kept by pointer, not copied.
int32_t kelAnimate_loadScript(int32_t *maxFrame, const AnimScript *script) {
    Model &m = model();
    unloadModel();
    try {
        // Slot 0 belongs to the master file and slots 1 to refs to the attached files.
        int32_t refs = tcbP ? std::clamp(tcbP->refFileCount, 0, KEL_MAX_FILES - 1) : 0;
        m.trees = static_cast<KelAvlTree **>(dlmSystem_kelCalloc(size_t(refs) + 1, sizeof(KelAvlTree *)));
        if (!m.trees) throw OutOfMemory{};
        // Set before the trees are made, so that a failure in the loop still lets unloadModel
        // release the array and the trees built so far.
        m.treeCount = refs + 1;
        for (int32_t i = 0; i < m.treeCount; ++i)
            if (!(m.trees[i] = kelAvlTree_init(KEL_AVL_KEY_TAG))) throw OutOfMemory{};
        if (!(m.actors = kelAvlTree_init(KEL_AVL_KEY_STRING)) || !(m.paths = kelAvlTree_init(KEL_AVL_KEY_STRING)))
            throw OutOfMemory{};
        // Starts from 0, so a script without any positive frame can be recognised at the end.
        g_maxFrame = 0;
        Loader loader;
        loader.readList(script, 0);
        for (int32_t i = 0; i < m.treeCount; ++i) kelAvlTree_walk(m.trees[i], closeChain, nullptr);
    } catch (...) {
        unloadModel();
        return KEL_ANIM_NOMEMORY;
    }
    g_beginFrame = 1;
    g_endFrame = g_maxFrame;
    if (maxFrame) *maxFrame = g_maxFrame;
    m.script = script;
    m.drawWhole = kelSystem_findKelDesc("DODOVAV") != nullptr;
    // A script that reaches no positive frame reports failure, yet it stays in the model until the
    // next load or unload.
    return g_maxFrame > 0 ? 0 : KEL_ANIM_FAIL;
}

// While the module draws for the host the script is hidden, as if none were loaded.
int32_t kelAnimate_isScriptLoaded(void) { return loadedScript() ? 1 : 0; }

// Frame and time are set before the variables are evaluated, as their expressions may read both.
// At 14 frames per second, frame 28 gives 2.0 seconds; an unusable speed gives 0.
int32_t kelAnimate_setFrameNumber(int32_t frame) {
    g_frame = frame;
    g_tSeconds = std::isfinite(framesPerSecondG) && framesPerSecondG != 0 ? frame / framesPerSecondG : 0.0;
    try {
        std::vector<const AnimScript *> path;
        evaluateVariables(model().script, path);
    } catch (...) {
        return KEL_ANIM_NOMEMORY;
    }
    return 0;
}

// Zero and non-finite speeds are ignored and the previous speed stays; a negative speed is
// accepted.
void kelAnimate_setSpeed(double fps) {
    if (std::isfinite(fps) && fps != 0) framesPerSecondG = fps;
}

int32_t kelAnimate_setBeginFrame(int32_t frame) { return g_beginFrame = frame; }
int32_t kelAnimate_setEndFrame(int32_t frame) { return g_endFrame = frame; }

// Hands over the addresses of the globals rather than their values. One failing symbol does not
// stop the rest, but the result is then KEL_ANIM_FAIL.
int32_t kelAnimate_publishSymbols(int32_t context) {
    if (fc_piP) g_pi = *fc_piP;
    struct {
        const char *name;
        const KelCType *type;
        void *address;
    } symbols[] = {{"frame", longTypeP, &g_frame},           {"tSeconds", doubleTypeP, &g_tSeconds},
                   {"pi", doubleTypeP, &g_pi},               {"beginFrame", longTypeP, &g_beginFrame},
                   {"endFrame", longTypeP, &g_endFrame},     {"maxFrame", longTypeP, &g_maxFrame},
                   {"pathLength", doubleTypeP, &g_pathLength}};
    int32_t r = 0;
    for (auto &s : symbols)
        if (kelCExpression_symbolPublish(context, s.name, 4, s.type, s.address) != 0) r = KEL_ANIM_FAIL;
    return r;
}

int32_t kelAnimate_designFileInitialize(void) {
    Model &m = model();
    return kelSystem_computeDesignRange(&m.rangeLo, &m.rangeHi, 0, -1, 0, 0);
}
