// Interpolation at the heart of frame positioning, side by side with the
// same work written with Eigen: slerp of random unit quaternions,
// Catmull-Rom of points, and the placements of 10^4 key-framed cells per
// frame; and whole frames through kelAnimate_getFrameFromOriginal.
#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "model.h"
#include "quillhost/animscript.h"
#include "quillhost/design.h"
#include "quillhost/expression.h"

namespace {

// A million items per pass keep the cost of the loop's own bookkeeping and of the timer small
// beside the work measured.
constexpr int kPairs = 1000000;
constexpr int kCells = 10000;
constexpr int kFrames = 1000;

// The same random rotations in both libraries' types, so that the two slerp loops do equal work.
// The fixed seed repeats the data from run to run.
struct QuatData {
    std::vector<DQuat> a, b;
    std::vector<Eigen::Quaterniond> ea, eb;
    std::vector<double> t;
    QuatData() {
        std::mt19937_64 rng(5);
        std::normal_distribution<double> n;
        std::uniform_real_distribution<double> u(0, 1);
        // Four normal deviates scaled to unit length are spread evenly over the unit sphere in
        // four dimensions. Uniform components would crowd towards the corners of a cube.
        auto unit = [&] {
            Eigen::Quaterniond q(n(rng), n(rng), n(rng), n(rng));
            q.normalize();
            return q;
        };
        for (int i = 0; i < kPairs; ++i) {
            Eigen::Quaterniond p = unit(), q = unit();
            ea.push_back(p);
            eb.push_back(q);
            // Eigen's constructor takes w first although coeffs() stores it last, so the
            // components are copied by name. The benchmarks add up all four, so the storage order
            // does not reach their sums.
            a.push_back({p.w(), p.x(), p.y(), p.z()});
            b.push_back({q.w(), q.x(), q.y(), q.z()});
            t.push_back(u(rng));
        }
    }
};
// The data is built on the first call, which each benchmark makes before its timed loop, and is
// then shared by both slerp benchmarks.
const QuatData &quats() {
    static QuatData d;
    return d;
}

void BM_SlerpOurs(benchmark::State &state) {
    const QuatData &d = quats();
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kPairs; ++i) {
            DQuat q = anim::slerp(d.a[i], d.b[i], d.t[i], 0);
            sum += q.w + q.x + q.y + q.z;
        }
        // Handing the sum over keeps the compiler from dropping the loop as dead code.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_SlerpOurs)->Unit(benchmark::kMillisecond);

void BM_SlerpEigen(benchmark::State &state) {
    const QuatData &d = quats();
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kPairs; ++i) sum += d.ea[i].slerp(d.t[i], d.eb[i]).coeffs().sum();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_SlerpEigen)->Unit(benchmark::kMillisecond);

struct PointData {
    std::vector<DPoint3d> p;
    std::vector<Eigen::Vector3d> e;
    std::vector<double> t;
    PointData() {
        std::mt19937_64 rng(9);
        std::uniform_real_distribution<double> u(-100, 100), s(0, 1);
        // Item i reads points i to i + 3, so the last item, 999999, needs point 1000002: three
        // points more than there are items.
        for (int i = 0; i < kPairs + 3; ++i) {
            DPoint3d q{u(rng), u(rng), u(rng)};
            p.push_back(q);
            e.emplace_back(q.x, q.y, q.z);
            t.push_back(s(rng));
        }
    }
};
const PointData &points() {
    static PointData d;
    return d;
}

void BM_CatmullRomOurs(benchmark::State &state) {
    const PointData &d = points();
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kPairs; ++i) {
            DPoint3d r = anim::catmullRom(d.p[i], d.p[i + 1], d.p[i + 2], d.p[i + 3], d.t[i]);
            sum += r.x + r.y + r.z;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_CatmullRomOurs)->Unit(benchmark::kMillisecond);

// The standard cubic basis of the uniform Catmull-Rom spline.
inline Eigen::Vector3d eigenCatmullRom(const Eigen::Vector3d &p0, const Eigen::Vector3d &p1, const Eigen::Vector3d &p2,
                                       const Eigen::Vector3d &p3, double t) {
    // At t = 0 only p1 is left and at t = 1 only p2. At t = 0.5 the weights of p0 to p3 are -1/16,
    // 9/16, 9/16 and -1/16.
    double t2 = t * t, t3 = t2 * t;
    return 0.5 * ((2 * p1) + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 + (3 * p1 - p0 - 3 * p2 + p3) * t3);
}

void BM_CatmullRomEigen(benchmark::State &state) {
    const PointData &d = points();
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kPairs; ++i) sum += eigenCatmullRom(d.e[i], d.e[i + 1], d.e[i + 2], d.e[i + 3], d.t[i]).sum();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_CatmullRomEigen)->Unit(benchmark::kMillisecond);

// ---- 10^4 key-framed cells -------------------------------------------------------

std::string cellJson(int i, int key) {
    // A negative key makes an original, which carries the tag i + 1 and scale 1; keys 0 to 3 make
    // the key cells that refer to that tag. For i = 205 and key = 2 the origin is [56, 20, 2], the
    // angle 80 + 205 % 7 = 82 and the scale 1.5. The cells stand 100 to a row, 10 apart.
    double a = key * 40 + i % 7, s = 1 + 0.25 * key;
    return "{\"kind\": \"cell\", \"name\": \"C\", " + std::string(key < 0 ? "\"tag\": " : "\"keyFrameOf\": ") +
           std::to_string(i + 1) + ", \"origin\": [" + std::to_string(i % 100 * 10 + key * 3) + ", " +
           std::to_string(i / 100 * 10) + ", " + std::to_string(key) + "], \"angle\": " + std::to_string(a) +
           ", \"scale\": " + std::to_string(key < 0 ? 1.0 : s) +
           ", \"elements\": [{\"kind\": \"line\", \"points\": [[0, 0, 0], [1, 0, 0]]}]}";
}

struct Scene {
    AnimScriptFile *file = nullptr;
    ElementDescr *originals = nullptr;
    Scene() {
        std::string d = R"({"format": "quillhost-design", "version": 1, "units": 1, "elements": [)";
        // The originals can all end in a comma because the four definitions follow them. Inside a
        // definition, and after the last one, the comma has to be left out to keep the JSON valid.
        for (int i = 0; i < kCells; ++i) d += cellJson(i, -1) + ",";
        for (int k = 0; k < 4; ++k) {
            d += "{\"kind\": \"sharedCellDefinition\", \"name\": \"K" + std::to_string(k) + "\", \"elements\": [";
            for (int i = 0; i < kCells; ++i) d += cellJson(i, k) + (i + 1 < kCells ? "," : "");
            d += k < 3 ? "]}," : "]}";
        }
        d += "]}";
        char error[512];
        // The design is loaded under the name that the script's entries give as their file, so it
        // has to come before the script. A failure at any step aborts, since the benchmarks would
        // have nothing to measure.
        if (qhDesign_loadBuffer(d.data(), d.size(), "bench.json", "", 0, error, sizeof error) != 0) std::abort();
        std::string s = R"({"design": "bench.json", "script": {"entries": [)";
        // The integer division puts the four keys at frames 1, 334, 667 and 1001. The benchmarks
        // run through frames 1 to 1000, so they stay between the first key and the last.
        for (int k = 0; k < 4; ++k)
            s += "{\"kind\": \"keyframe\", \"name\": \"K" + std::to_string(k) +
                 "\", \"file\": \"bench.json\", \"interpolation\": \"smooth\", \"easing\": 3, \"begin\": " +
                 std::to_string(1 + k * kFrames / 3) + "}" + (k < 3 ? "," : "");
        s += "]}}";
        if (qhScript_loadBuffer(&file, s.data(), s.size(), "bench.json", nullptr, error, sizeof error) != 0) std::abort();
        kelAnimate_publishSymbols(0);
        if (kelAnimate_loadScript(nullptr, qhScript_record(file)) != 0) std::abort();
        if (kelAnimate_getOriginal(&originals, -1, 0) != 0) std::abort();
    }
};
Scene &scene() {
    static Scene s;
    return s;
}

void BM_FrameFromOriginals(benchmark::State &state) {
    Scene &s = scene();
    int32_t frame = 0;
    for (auto _ : state) {
        // Frame numbers start at 1 and wrap after kFrames: passes 0, 999 and 1000 show frames 1,
        // 1000 and 1. The frame built in each pass is freed within it, so the time covers both.
        kelAnimate_setFrameNumber(1 + frame++ % kFrames);
        ElementDescr *now = nullptr;
        kelAnimate_getFrameFromOriginal(&now, s.originals);
        kelElmdscr_freeAll(&now);
    }
    state.SetItemsProcessed(state.iterations() * kCells);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameFromOriginals)->Unit(benchmark::kMillisecond);

// Interpolation alone: per cell, key selection and the interpolation of the
// four key placements (already extracted), per frame.
struct Keys {
    std::vector<anim::KeyFrameRecord *> chains;
    std::vector<Transform> placement;  // 4 per cell: frames of K0..K3 of the chain
    std::vector<const ElementDescr *> element;
    Keys() {
        // Called for its side effect: the script has to be loaded before the chains are looked up.
        // The tags are i + 1, as cellJson wrote them, and a cell without a chain aborts the run.
        scene();
        for (int i = 0; i < kCells; ++i) {
            anim::KeyFrameRecord *c = anim::keyFramesOf(i + 1, 0);
            if (!c) std::abort();
            chains.push_back(c);
        }
    }
};

void BM_InterpolationOurs(benchmark::State &state) {
    // This static has to be initialised before the cache below, whose initialiser walks its
    // chains. Both are built once, before the timed loop.
    static Keys k;
    // Placements of each key element, extracted once.
    static std::vector<std::pair<const ElementDescr *, Transform>> cache = [] {
        std::vector<std::pair<const ElementDescr *, Transform>> c;
        for (anim::KeyFrameRecord *r : k.chains)
            for (anim::KeyFrameRecord *p = r;; p = p->next) {
                Transform t;
                kelTMatrix_fromCell(&t, nullptr, p->element);
                c.push_back({p->element, t});
                // The chain is followed through next without a null test, so its last record must
                // lead on to one that is not later. With keys at 1, 334, 667 and 1001, the step
                // from 1001 back to 1 ends the walk after four entries, which is what the index i
                // * 4 relies on.
                if (!(p->next->frame > p->frame)) break;
            }
        return c;
    }();
    int32_t frame = 0;
    for (auto _ : state) {
        int32_t f = 1 + frame++ % kFrames;
        double sum = 0;
        for (int i = 0; i < kCells; ++i) {
            anim::Selection s = anim::selectKeys(k.chains[i], f);
            Transform keys[4];
            for (int j = 0; j < 4; ++j) {
                const ElementDescr *e = s.keys[j];
                // The search starts at the cell's own four entries and has no upper bound, so each
                // selected element must come from this cell's chain. It restarts for every j, so a
                // key selected twice is found twice.
                size_t at = size_t(i) * 4;  // four keys per cell, in chain order
                while (cache[at].first != e) ++at;
                keys[j] = cache[at].second;
            }
            // Only the x translation of the result is summed, which is enough to keep the whole
            // call alive.
            sum += anim::interpolateTransforms(keys, s.t, s.method).form3d[0][3];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_InterpolationOurs)->Unit(benchmark::kMillisecond);

// The same with Eigen: selection over the same chains, each placement split
// into translation, column scales and a quaternion, Catmull-Rom of
// translation and scales, the spherical pyramid with Eigen's slerp, and the
// matrix put back together.
struct EigenPlace {
    Eigen::Vector3d translation, scales;
    Eigen::Quaterniond rotation;
};

// The scales are the lengths of the matrix's columns. Rebuilding the axes with cross products
// gives the right-handed orthonormal matrix that the quaternion conversion needs; a shear or a
// mirroring is dropped. Columns (2, 0, 0) and (0, 3, 0) give scales 2 and 3 and the axes x and y,
// with z as their cross product.
EigenPlace split(const Transform &t) {
    Eigen::Matrix3d m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m(i, j) = t.form3d[i][j];
    EigenPlace p;
    p.translation = {t.form3d[0][3], t.form3d[1][3], t.form3d[2][3]};
    p.scales = {m.col(0).norm(), m.col(1).norm(), m.col(2).norm()};
    Eigen::Matrix3d r;
    r.col(0) = m.col(0).normalized();
    r.col(2) = r.col(0).cross(m.col(1)).normalized();
    r.col(1) = r.col(2).cross(r.col(0)).normalized();
    p.rotation = Eigen::Quaterniond(r);
    return p;
}

template <typename V, typename B>
V pyramid(const V &vm, const V &v0, const V &v1, const V &v2, double t, B b) {
    // The four values sit at parameters -1, 0, 1 and 2. The first row extends or blends each
    // neighbouring pair to t, and the next two blends join them. At t = 0, A and Bv are both v0,
    // and so is the result; at t = 1, Bv and C are both v1. With a linear blend this equals
    // Catmull-Rom: at t = 0.5 the weights are -1/16, 9/16, 9/16, -1/16.
    V A = b(vm, v0, t + 1), Bv = b(v0, v1, t), C = b(v1, v2, t - 1);
    return b(b(A, Bv, (t + 1) / 2), b(Bv, C, t / 2), t);
}

void BM_InterpolationEigen(benchmark::State &state) {
    static Keys k;
    static std::vector<std::pair<const ElementDescr *, Transform>> cache = [] {
        std::vector<std::pair<const ElementDescr *, Transform>> c;
        for (anim::KeyFrameRecord *r : k.chains)
            for (anim::KeyFrameRecord *p = r;; p = p->next) {
                Transform t;
                kelTMatrix_fromCell(&t, nullptr, p->element);
                c.push_back({p->element, t});
                if (!(p->next->frame > p->frame)) break;
            }
        return c;
    }();
    int32_t frame = 0;
    for (auto _ : state) {
        int32_t f = 1 + frame++ % kFrames;
        double sum = 0;
        for (int i = 0; i < kCells; ++i) {
            // The selection's method is not consulted: this path is smooth throughout, as all four
            // keys in the scene ask for.
            anim::Selection s = anim::selectKeys(k.chains[i], f);
            EigenPlace p[4];
            for (int j = 0; j < 4; ++j) {
                size_t at = size_t(i) * 4;
                while (cache[at].first != s.keys[j]) ++at;
                // The split is done inside the timed loop because interpolateTransforms is also
                // handed whole matrices, not parts prepared beforehand.
                p[j] = split(cache[at].second);
            }
            // eval() makes the lambda return a plain vector instead of a lazy expression that
            // still refers to a and b.
            auto lerp = [](const Eigen::Vector3d &a, const Eigen::Vector3d &b, double u) { return ((1 - u) * a + u * b).eval(); };
            auto sl = [](const Eigen::Quaterniond &a, const Eigen::Quaterniond &b, double u) { return a.slerp(u, b); };
            Eigen::Vector3d tr = pyramid(p[0].translation, p[1].translation, p[2].translation, p[3].translation, s.t, lerp);
            Eigen::Vector3d sc = pyramid(p[0].scales, p[1].scales, p[2].scales, p[3].scales, s.t, lerp);
            Eigen::Quaterniond q = pyramid(p[0].rotation, p[1].rotation, p[2].rotation, p[3].rotation, s.t, sl);
            // Conversion to a matrix assumes a unit quaternion, so the rounding left by six slerps
            // is removed first. Multiplying by the diagonal on the right scales the columns, which
            // is the reverse of split.
            Eigen::Matrix3d m = q.normalized().toRotationMatrix() * sc.asDiagonal();
            sum += m(0, 0) + tr.x();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_InterpolationEigen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
