// AVL trees: nodes from the host allocator, heights kept per node, the
// four rotations on the way back up from an insertion.
#include "quillhost/avltree.h"

#include <cstring>

namespace {

// One entry. Tag trees use tag and leave text null; string trees own a private copy of the key in
// text. The data pointer belongs to the caller.
struct Node {
    Node *left, *right;
    int32_t height;
    int32_t tag;
    char *text;  // string keys
    void *data;
};

}  // namespace

struct KelAvlTree {
    int32_t keyType;
    int32_t count;
    Node *root;
};

namespace {

int32_t height(const Node *n) { return n ? n->height : 0; }
void update(Node *n) {
    int32_t l = height(n->left), r = height(n->right);
    n->height = 1 + (l > r ? l : r);
}
// Lifts the left child over n and hands it its old parent as right child. The order of the updates
// matters: n is now below l, so its height must be right before l's is computed from it.
Node *rotateRight(Node *n) {
    Node *l = n->left;
    n->left = l->right;
    l->right = n;
    update(n);
    update(l);
    return l;
}
Node *rotateLeft(Node *n) {
    Node *r = n->right;
    n->right = r->left;
    r->left = n;
    update(n);
    update(r);
    return r;
}
// Restores the height difference to at most one. A child leaning inwards is turned outwards first.
// Inserting 3, 1, 2 gives node 3 a left height of 2 and a right height of 0; its child 1 leans
// right, so 1 is rotated left, then 3 right, leaving 2 on top.
Node *balance(Node *n) {
    update(n);
    int32_t b = height(n->left) - height(n->right);
    if (b > 1) {
        if (height(n->left->left) < height(n->left->right)) n->left = rotateLeft(n->left);
        return rotateRight(n);
    }
    if (b < -1) {
        if (height(n->right->right) < height(n->right->left)) n->right = rotateRight(n->right);
        return rotateLeft(n);
    }
    return n;
}

// Tags are copied out with memcpy, so the caller's key needs no alignment, and compared rather
// than subtracted, so distant values cannot overflow.
int compare(const KelAvlTree *t, const void *key, const Node *n) {
    if (t->keyType == KEL_AVL_KEY_TAG) {
        int32_t k;
        std::memcpy(&k, key, sizeof k);
        return k < n->tag ? -1 : k > n->tag ? 1 : 0;
    }
    return std::strcmp(static_cast<const char *>(key), n->text);
}

// Insertion by recursion: the depth of an AVL tree is below 1.45 log2(n).
Node *insert(KelAvlTree *t, Node *n, const void *key, void *data, int32_t *status) {
    if (!n) {
        Node *m = static_cast<Node *>(dlmSystem_kelCalloc(1, sizeof(Node)));
        if (!m) {
            *status = KEL_AVL_NOMEMORY;
            return nullptr;
        }
        m->height = 1;
        m->data = data;
        if (t->keyType == KEL_AVL_KEY_TAG) {
            std::memcpy(&m->tag, key, sizeof m->tag);
        } else {
            size_t len = std::strlen(static_cast<const char *>(key));
            m->text = static_cast<char *>(dlmSystem_kelMalloc(len + 1));
            if (!m->text) {
                dlmSystem_kelFree(m);
                *status = KEL_AVL_NOMEMORY;
                return nullptr;
            }
            std::memcpy(m->text, key, len + 1);
        }
        *status = 0;
        return m;
    }
    int c = compare(t, key, n);
    if (c == 0) {
        *status = KEL_AVL_EXISTS;
        return n;
    }
    Node *child = insert(t, c < 0 ? n->left : n->right, key, data, status);
    // A duplicate or a failed allocation leaves every link on the way up as it was, so the caller
    // can simply drop the returned root.
    if (*status != 0) return n;
    (c < 0 ? n->left : n->right) = child;
    return balance(n);
}

// Visits keys in ascending order and stops at the first nonzero result, which is passed up
// unchanged. The callback gets the address of the data slot and may replace the pointer there, but
// must leave the key alone, since the order of the tree rests on it.
int32_t walk(Node *n, KelAvlWalkFunction fn, void *arg, int32_t keyType) {
    if (!n) return 0;
    if (int32_t r = walk(n->left, fn, arg, keyType)) return r;
    const void *key = keyType == KEL_AVL_KEY_TAG ? static_cast<const void *>(&n->tag) : n->text;
    if (int32_t r = fn(key, &n->data, arg)) return r;
    return walk(n->right, fn, arg, keyType);
}

// Children go before their parent, since the links are read from the node about to be freed.
void freeNodes(Node *n, KelAvlFreeFunction fn, void *arg) {
    if (!n) return;
    freeNodes(n->left, fn, arg);
    freeNodes(n->right, fn, arg);
    if (fn) fn(n->data, arg);
    dlmSystem_kelFree(n->text);
    dlmSystem_kelFree(n);
}

}  // namespace

KelAvlTree *kelAvlTree_init(int32_t keyType) {
    if (keyType != KEL_AVL_KEY_TAG && keyType != KEL_AVL_KEY_STRING) return nullptr;
    auto *t = static_cast<KelAvlTree *>(dlmSystem_kelCalloc(1, sizeof(KelAvlTree)));
    if (t) t->keyType = keyType;
    return t;
}

int32_t kelAvlTree_insert(KelAvlTree *tree, const void *key, void *data) {
    if (!tree || !key) return -1;
    int32_t status = 0;
    Node *root = insert(tree, tree->root, key, data, &status);
    if (status == 0) {
        tree->root = root;
        ++tree->count;
    }
    return status;
}

// Returns the address of the slot, so a stored null can be told from a missing key. Rotations
// relink nodes without moving them, so the address holds until the tree is freed.
void **kelAvlTree_find(KelAvlTree *tree, const void *key) {
    if (!tree || !key) return nullptr;
    for (Node *n = tree->root; n;) {
        int c = compare(tree, key, n);
        if (c == 0) return &n->data;
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

int32_t kelAvlTree_count(const KelAvlTree *tree) { return tree ? tree->count : 0; }

int32_t kelAvlTree_walk(KelAvlTree *tree, KelAvlWalkFunction fn, void *arg) {
    if (!tree || !fn) return 0;
    return walk(tree->root, fn, arg, tree->keyType);
}

void kelAvlTree_free(KelAvlTree *tree, KelAvlFreeFunction freeData, void *arg) {
    if (!tree) return;
    freeNodes(tree->root, freeData, arg);
    dlmSystem_kelFree(tree);
}
