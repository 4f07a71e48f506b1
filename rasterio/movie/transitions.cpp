// Inserting a frame list into a movie with wipes and dissolves between the
// pictures on either side.
#include <algorithm>
#include <cstring>
#include <vector>

#include "movie/movie_internal.h"

namespace rio::mv {
namespace {

// Values of the `transition` argument. imageDLM_insertMovie refuses anything outside 0 to 3, so
// the final else in combine can only mean kWipeDown.
enum { kNone = 0, kWipeAcross = 1, kWipeDown = 2, kDissolve = 3 };

// A full picture of the movie's size and kind from the host allocator.
struct Picture {
    HostPtr<uint8_t> data;
    bool make(const ImageMovie &m) { return (data = allocPicture(m, false)) != nullptr; }
    // `src` must be a full picture of the movie's size and kind. An earlier picture held here is
    // replaced.
    bool copyOf(const ImageMovie &m, const uint8_t *src) {
        size_t n;
        if (!pictureBytes(m, &n) || !make(m)) return false;
        std::memcpy(data.get(), src, n);
        return true;
    }
};

// A chain being built: head and tail.
struct Chain {
    MovieFrame *head = nullptr, *tail = nullptr;
    // Clears the node's link first, so the chain ends at the node just added.
    void push(MovieFrame *n) {
        n->next = nullptr;
        (tail ? tail->next : head) = n;
        tail = n;
    }
    // There is no destructor that does this: a chain must either be linked into a movie or
    // released, or its frames leak.
    void release() {
        freeList(head);
        head = tail = nullptr;
    }
};

// out = (k * b + (total - k) * a) / total per byte; map movies blend in
// colour and dither back.
int32_t blend(const ImageMovie &m, const uint8_t *a, const uint8_t *b, int32_t k, int32_t total,
              uint8_t *out) {
    // Blending works on three colour bytes per pixel, whatever the movie's kind; averaging palette
    // indices would give unrelated colours.
    size_t n;
    pixelBytes(m.size.x, m.size.y, 3, &n);
    std::vector<uint8_t> ca, cb;
    const uint8_t *pa = a, *pb = b;
    uint8_t *po = out;
    std::vector<uint8_t> co;
    if (!isColour(m)) {
        // Caught here rather than further up, so that generate gets a status and can free the node
        // it has not linked yet.
        try {
            ca.resize(n), cb.resize(n), co.resize(n);
        } catch (const std::bad_alloc &) {
            return IMGERR_NOMEMORY;
        }
        expandPicture(m, a, ca.data());
        expandPicture(m, b, cb.data());
        pa = ca.data(), pb = cb.data(), po = co.data();
    }
    const uint32_t wk = static_cast<uint32_t>(k), wa = static_cast<uint32_t>(total - k);
    const uint32_t t = static_cast<uint32_t>(total);
    // The weights add up to `total`, so the quotient stays within a byte, rounded down. With k =
    // 1, total = 4, a = 200 and b = 100 it is (100 + 600) / 4 = 175.
    for (size_t i = 0; i < n; ++i) po[i] = static_cast<uint8_t>((wk * pb[i] + wa * pa[i]) / t);
    if (!isColour(m)) return ditherToMovie(m, po, m.size.x, m.size.y, out, nullptr);
    return 0;
}

// Frames that lead from picture `from` to picture `to`. *stopped is set when
// the stop function ended the loop early (the frames made so far stay).
int32_t generate(const ImageMovie &m, int32_t transition, int32_t count, const uint8_t *from,
                 const uint8_t *to, Chain &out, ImageStopFunc stopFunc, bool *stopped) {
    if (transition == kNone || count == 0) return 0;
    const int32_t w = m.size.x, h = m.size.y;
    if (transition == kWipeAcross || transition == kWipeDown) {
        const bool across = transition == kWipeAcross;
        const int32_t extent = across ? w : h;
        // The strip width is rounded down, so the number of frames can exceed `count`: 100 columns
        // with count 30 gives strips of 3 and 34 frames, the last a single column. With count
        // above the extent, the strips are 1 wide and there are fewer frames than asked.
        const int32_t step = std::max(1, extent / count);
        for (int32_t at = 0; at < extent; at += step) {
            if (imageUtil_stopped(stopFunc)) {
                *stopped = true;
                return 0;
            }
            int32_t end = std::min(extent, at + step) - 1;
            // A wipe frame is a delta holding just its strip of `to`. It shows correctly only when
            // played after `from` and the strips before it.
            MovieFrame *n = across ? newNode(m, at, 0, end, h - 1) : newNode(m, 0, at, w - 1, end);
            if (!n) return IMGERR_NOMEMORY;
            capture(m, to, *n);
            out.push(n);
        }
        return 0;
    }
    for (int32_t k = 1; k <= count; ++k) {
        if (imageUtil_stopped(stopFunc)) {
            *stopped = true;
            return 0;
        }
        MovieFrame *n = newNode(m, 0, 0, w - 1, h - 1);
        if (!n) return IMGERR_NOMEMORY;
        // The total is count + 1, so neither end picture is repeated: three frames blend in 1/4,
        // 2/4 and 3/4 of `to`.
        int32_t st = blend(m, from, to, k, count + 1, n->data);
        if (st) {
            freeNode(n);
            return st;
        }
        out.push(n);
    }
    return 0;
}

// Combined frame j of n overlapping pairs: `a` the movie's picture, `b` the
// inserted one.
int32_t combine(const ImageMovie &m, int32_t transition, int32_t j, int32_t n, const uint8_t *a,
                const uint8_t *b, uint8_t *out) {
    const int32_t w = m.size.x, h = m.size.y;
    // As in generate, the weight runs from 1/(n + 1) to n/(n + 1).
    if (transition == kDissolve) return blend(m, a, b, j + 1, n + 1, out);
    size_t bytes;
    pictureBytes(m, &bytes);
    std::memcpy(out, a, bytes);
    MovieFrame part{};
    if (transition == kWipeAcross) {
        // The wipe covers one more strip per pair, and the last pair takes the full width to
        // absorb the rounding: 320 columns with n = 3 give 106, 212 and then 320. The product is
        // formed in 64 bits before it is cut to the width.
        int32_t cols = std::min<int64_t>(w, static_cast<int64_t>(std::max(1, w / n)) * (j + 1));
        if (j == n - 1) cols = w;
        part = {nullptr, 0, 0, cols - 1, h - 1, nullptr};
    } else {
        int32_t rows = std::min<int64_t>(h, static_cast<int64_t>(std::max(1, h / n)) * (j + 1));
        if (j == n - 1) rows = h;
        part = {nullptr, 0, 0, w - 1, rows - 1, nullptr};
    }
    // Copy the part of b over a through a temporary node.
    MovieFrame *tmp = newNode(m, part.x0, part.y0, part.x1, part.y1);
    if (!tmp) return IMGERR_NOMEMORY;
    capture(m, b, *tmp);
    paint(m, *tmp, out);
    freeNode(tmp);
    return 0;
}

// Inserts `list` after `after`, or after the first frame when that is null. With `replace`,
// transition frames are generated in between and the movie's pictures are kept; otherwise up to
// `count` frames ending at the insertion point are blended with the first inserted ones, which are
// then dropped. Steps that can fail come before any relinking, so on an error the list still
// belongs to the caller.
int32_t insertList(ImageMovie &m, MovieFrame *after, MovieFrame *list, int32_t transition,
                   int32_t count, int32_t replace, ImageStopFunc stopFunc, bool *stopped) {
    if (!m.firstFrame) {  // an empty movie takes the list as it is
        m.firstFrame = list;
        int32_t st = makeFull(m, list);
        // Unlinks the list again, since the caller keeps it after a failure.
        if (st) m.firstFrame = nullptr;
        recount(m);
        return st;
    }
    MovieFrame *a = after ? after : m.firstFrame;
    MovieFrame *s = a->next;
    int32_t idxA = 0, total = 0;
    for (MovieFrame *f = m.firstFrame; f; f = f->next, ++total)
        if (f == a) idxA = total;
    int32_t listLen = 0;
    for (MovieFrame *f = list; f; f = f->next) ++listLen;

    // Deltas that follow the insertion point lose their base: make them full.
    if (s) {
        int32_t st = makeFull(m, s);
        if (st) return st;
    }
    Picture picA;
    if (!picA.make(m)) return IMGERR_NOMEMORY;
    paintUpTo(m, a, picA.data.get());

    // The inserted frames' pictures start from a's.
    // Overlap blends up to `count` frames ending at a with the first inserted
    // ones; only the pictures used are kept (the first n + 1 and the last).
    int32_t n = replace || transition == kNone ? 0 : std::min({count, idxA + 1, listLen});
    std::vector<Picture> pics(static_cast<size_t>(listLen));
    {
        // Painted on a copy, because picA is still needed as the start of the first transition.
        Picture running;
        if (!running.copyOf(m, picA.data.get())) return IMGERR_NOMEMORY;
        int32_t i = 0;
        for (MovieFrame *f = list; f; f = f->next, ++i) {
            paint(m, *f, running.data.get());
            // Keeping n + 1 pictures covers the n blended pairs plus the first frame left over,
            // which must become full once its predecessors are gone.
            if ((i <= n || i == listLen - 1) && !pics[i].copyOf(m, running.data.get()))
                return IMGERR_NOMEMORY;
        }
    }

    if (replace) {
        int32_t st = makeFull(m, a);
        if (st) return st;
        Chain first, second;
        st = generate(m, transition, count, picA.data.get(), pics[0].data.get(), first, stopFunc,
                      stopped);
        // The second transition leads from the last inserted picture to the frame after the
        // insertion point. It is made only when `count` is less than the number of frames from `a`
        // to the end: with 10 frames and a at index 7, a count of 2 qualifies and 3 does not.
        if (st == 0 && s && !*stopped && count < total - idxA)
            st = generate(m, transition, count, pics[listLen - 1].data.get(), s->data, second,
                          stopFunc, stopped);
        if (st) {
            first.release();
            second.release();
            return st;
        }
        // The list's first frame may have been a delta on a's picture; made full, it no longer
        // depends on the transition frames now in front of it.
        adoptFull(m, pics[0].data.release(), list);
        MovieFrame *last = list;
        while (last->next) last = last->next;
        a->next = first.head ? first.head : list;
        if (first.tail) first.tail->next = list;
        last->next = second.head ? second.head : s;
        if (second.tail) second.tail->next = s;
        recount(m);
        return 0;
    }

    std::vector<MovieFrame *> movieFrames;
    for (MovieFrame *f = m.firstFrame; f; f = f->next) movieFrames.push_back(f);
    std::vector<Picture> combined(static_cast<size_t>(n));
    // First movie frame of the overlap. With idxA = 4 and n = 3, frames 2, 3 and 4 pair with
    // inserted pictures 0, 1 and 2. As n is at most idxA + 1, this is not negative.
    const int32_t m0 = idxA - n + 1;
    {
        Picture cur;
        if (n > 0 && !cur.make(m)) return IMGERR_NOMEMORY;
        if (n > 0) paintUpTo(m, m0 > 0 ? movieFrames[m0 - 1] : nullptr, cur.data.get());
        if (n > 0 && m0 == 0) {
            size_t bytes;
            pictureBytes(m, &bytes);
            std::memset(cur.data.get(), 0, bytes);
        }
        for (int32_t j = 0; j < n; ++j) {
            if (imageUtil_stopped(stopFunc)) {
                *stopped = true;
                // After a stop only the finished pairs count; the remaining inserted frames are
                // then added unblended.
                n = j;
                combined.resize(static_cast<size_t>(n));
                break;
            }
            // `cur` follows the movie's original pictures, so the blended results go to `combined`
            // and are not put into the frames until this loop is done.
            paint(m, *movieFrames[m0 + j], cur.data.get());
            if (!combined[j].make(m)) return IMGERR_NOMEMORY;
            int32_t st = combine(m, transition, j, n, cur.data.get(), pics[j].data.get(),
                                 combined[j].data.get());
            if (st) return st;
        }
    }
    // Nothing from here on returns an error, so movie frames can be overwritten and inserted ones
    // freed.
    for (int32_t j = 0; j < n; ++j) adoptFull(m, combined[j].data.release(), movieFrames[m0 + j]);
    // Drop the inserted frames that were blended in; the next one becomes full.
    MovieFrame *rest = list;
    for (int32_t j = 0; j < n; ++j) {
        MovieFrame *next = rest->next;
        freeNode(rest);
        rest = next;
    }
    if (rest) adoptFull(m, pics[n].data.release(), rest);
    MovieFrame *last = rest;
    while (last && last->next) last = last->next;
    if (rest) {
        a->next = rest;
        last->next = s;
    } else {
        // The whole list was blended in, so the movie's length is unchanged.
        a->next = s;
    }
    recount(m);
    return 0;
}

}  // namespace
}  // namespace rio::mv

using namespace rio;

// Returns 0 on success, 1 when a stop cut the transitions short, or an error. In the first two
// cases the frames belong to the movie and *framesInOut is cleared; after an error it still holds
// the caller's list.
extern "C" int32_t imageDLM_insertMovie(ImageMovie *movie, MovieFrame *after,
                                        MovieFrame **framesInOut, int32_t transition,
                                        int32_t count, int32_t replace, ImageStopFunc stopFunc) {
    size_t bytes;
    if (!movie || !framesInOut || transition < 0 || transition > 3 || count < 0 ||
        !mv::pictureBytes(*movie, &bytes))
        return IMGERR_BADARG;
    MovieFrame *list = *framesInOut;
    if (!list) return 0;
    // The full list is checked before the movie is touched.
    for (MovieFrame *f = list; f; f = f->next)
        if (!mv::validNode(*movie, *f)) return IMGERR_BADARG;
    bool found = true;
    // The lookup serves to confirm that `after` is in this movie; the previous node itself is not
    // used.
    if (after) mv::previousNode(*movie, after, &found);
    if (!found) return IMGERR_BADARG;
    bool stopped = false;
    int32_t st;
    try {
        st = mv::insertList(*movie, after, list, transition, count, replace, stopFunc, &stopped);
    } catch (const std::bad_alloc &) {
        st = IMGERR_NOMEMORY;
    }
    // Must come before *framesInOut is cleared, or the caller would lose the list on a failure.
    if (st) return st;
    *framesInOut = nullptr;
    return stopped ? 1 : 0;
}
