// AVL trees against std::map under random inserts and finds, for both key
// types; walks in key order, frees with the data callback, and stays sound
// when memory runs out.
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qhtest.h"
#include "quillhost/avltree.h"

namespace {

class AvlTrees : public qhtest::HostTest {};

// Walk callback that records key and data in visiting order. It returns 0 because a non-zero
// result would end the walk early.
int32_t collectTags(const void *key, void **data, void *arg) {
    auto *out = static_cast<std::vector<std::pair<int32_t, intptr_t>> *>(arg);
    out->push_back({*static_cast<const int32_t *>(key), reinterpret_cast<intptr_t>(*data)});
    return 0;
}

TEST_F(AvlTrees, TagsBehaveLikeAMap) {
    KelAvlTree *t = kelAvlTree_init(KEL_AVL_KEY_TAG);
    ASSERT_NE(t, nullptr);
    std::map<int32_t, intptr_t> ref;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> keys(-500, 500);
    for (int i = 0; i < 3000; ++i) {
        int32_t k = i % 7 == 0 ? i : keys(rng);  // runs of ascending keys, the worst order for balance
        intptr_t v = i + 1;
        int32_t r = kelAvlTree_insert(t, &k, reinterpret_cast<void *>(v));
        // emplace leaves an existing entry alone, so the value check below also proves that a
        // refused duplicate insert did not overwrite the data stored first.
        bool fresh = ref.emplace(k, v).second;
        ASSERT_EQ(r, fresh ? 0 : KEL_AVL_EXISTS) << k;
        // Probes come from the same range as the random keys, so the finds meet both present and
        // absent keys while the tree is still growing.
        int32_t probe = keys(rng);
        void **slot = kelAvlTree_find(t, &probe);
        auto it = ref.find(probe);
        ASSERT_EQ(slot != nullptr, it != ref.end()) << probe;
        if (slot) {
            EXPECT_EQ(reinterpret_cast<intptr_t>(*slot), it->second);
        }
    }
    EXPECT_EQ(kelAvlTree_count(t), int32_t(ref.size()));
    std::vector<std::pair<int32_t, intptr_t>> walked;
    kelAvlTree_walk(t, collectTags, &walked);
    // std::map iterates in ascending key order, so one comparison covers the order, the
    // completeness and the data of the walk.
    std::vector<std::pair<int32_t, intptr_t>> want(ref.begin(), ref.end());
    EXPECT_EQ(walked, want);
    int32_t freed = 0;
    kelAvlTree_free(t, [](void *, void *arg) { ++*static_cast<int32_t *>(arg); }, &freed);
    EXPECT_EQ(freed, int32_t(ref.size()));
}

TEST_F(AvlTrees, StringsAreCopiedAndOrdered) {
    KelAvlTree *t = kelAvlTree_init(KEL_AVL_KEY_STRING);
    std::map<std::string, intptr_t> ref;
    std::mt19937 rng(11);
    for (int i = 0; i < 1000; ++i) {
        // At most 400 different keys over 1000 inserts, so duplicates are certain to occur.
        std::string k = "cell" + std::to_string(rng() % 400) + "~file.dgn";
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", k.c_str());
        int32_t r = kelAvlTree_insert(t, buffer, reinterpret_cast<void *>(intptr_t(i)));
        std::memset(buffer, 'x', sizeof buffer - 1);  // the tree keeps its own copy
        // Both sides insert here: the map keeps the first i for a key, and the tree must report
        // success exactly when the map took the entry.
        EXPECT_EQ(r == 0, ref.emplace(k, i).second);
    }
    for (auto &[k, v] : ref) {
        void **slot = kelAvlTree_find(t, k.c_str());
        ASSERT_NE(slot, nullptr) << k;
        EXPECT_EQ(reinterpret_cast<intptr_t>(*slot), v);
    }
    EXPECT_EQ(kelAvlTree_find(t, "absent"), nullptr);
    std::vector<std::string> order;
    kelAvlTree_walk(
        t,
        [](const void *key, void **, void *arg) {
            static_cast<std::vector<std::string> *>(arg)->push_back(static_cast<const char *>(key));
            // The cast fixes the lambda's return type as int32_t, which the conversion to the
            // callback's function pointer type needs.
            return int32_t(0);
        },
        &order);
    std::vector<std::string> want;
    for (auto &kv : ref) want.push_back(kv.first);
    EXPECT_EQ(order, want);
    // A walk stops at the first non-zero result.
    int32_t seen = 0;
    // The counter gives 0 at the first and second key and 9 at the third; the walk must hand that
    // 9 back and leave seen at 3.
    EXPECT_EQ(kelAvlTree_walk(t, [](const void *, void **, void *arg) { return int32_t(++*static_cast<int32_t *>(arg) == 3 ? 9 : 0); }, &seen), 9);
    EXPECT_EQ(seen, 3);
    kelAvlTree_free(t, nullptr, nullptr);
    EXPECT_EQ(kelAvlTree_init(2), nullptr);
    EXPECT_EQ(kelAvlTree_insert(nullptr, "a", nullptr), -1);
}

TEST_F(AvlTrees, SoundWhenMemoryRunsOut) {
    qhtest::forEachAllocationFailure([] {
        KelAvlTree *t = kelAvlTree_init(KEL_AVL_KEY_STRING);
        // A tree that could not be created leaves nothing to free, and a null result is the right
        // answer here.
        if (!t) return true;
        bool ok = true;
        int32_t stored = 0;
        for (const char *k : {"a", "b", "c", "d"}) {
            int32_t r = kelAvlTree_insert(t, k, nullptr);
            // After a failed insert the loop goes on, so later keys test that the tree still
            // works. A failure must report KEL_AVL_NOMEMORY and leave its key unfindable.
            if (r == 0) ++stored;
            else ok = ok && r == KEL_AVL_NOMEMORY && kelAvlTree_find(t, k) == nullptr;
        }
        // The count has to match the successful inserts, so a half-finished insert may not be
        // counted.
        ok = ok && kelAvlTree_count(t) == stored;
        kelAvlTree_free(t, nullptr, nullptr);
        return ok;
    });
}

}  // namespace
