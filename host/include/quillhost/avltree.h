/* Host AVL trees: balanced search trees keyed by a 32-bit association tag
 * (key type 5) or by a string (key type 1, copied into the tree), each node
 * holding one pointer of its owner's. */
#ifndef QUILLHOST_AVLTREE_H
#define QUILLHOST_AVLTREE_H

#include <stdint.h>

#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_AVL_KEY_STRING 1
#define KEL_AVL_KEY_TAG 5
#define KEL_AVL_EXISTS 1
#define KEL_AVL_NOMEMORY (-116)

typedef struct KelAvlTree KelAvlTree;

/* A new empty tree; null for another key type or without memory. */
QH_EXPORT KelAvlTree *kelAvlTree_init(int32_t keyType);
/* Inserts `data` under `key` (a const int32_t * for tags, a const char *
 * for strings). 0; KEL_AVL_EXISTS when the key is there already (its data
 * unchanged); KEL_AVL_NOMEMORY; -1 for a null tree or key. */
QH_EXPORT int32_t kelAvlTree_insert(KelAvlTree *tree, const void *key, void *data);
/* The data slot of `key` (the owner may change what it holds), or null. */
QH_EXPORT void **kelAvlTree_find(KelAvlTree *tree, const void *key);
/* Nodes in the tree. */
QH_EXPORT int32_t kelAvlTree_count(const KelAvlTree *tree);
/* Calls fn(key, &data, arg) for each node in key order (tags as signed
 * numbers, strings by strcmp); a non-zero result stops the walk and is
 * returned, else 0. */
typedef int32_t (*KelAvlWalkFunction)(const void *key, void **data, void *arg);
QH_EXPORT int32_t kelAvlTree_walk(KelAvlTree *tree, KelAvlWalkFunction fn, void *arg);
/* Frees the tree; freeData (may be null) is called with each node's data. */
typedef void (*KelAvlFreeFunction)(void *data, void *arg);
QH_EXPORT void kelAvlTree_free(KelAvlTree *tree, KelAvlFreeFunction freeData, void *arg);

#ifdef __cplusplus
}
#endif

#endif
