/* Host string lists: ordered members, each a string with an info record.
 * Lists with several columns are kept flat, row by row (member
 * row * columns + column). Every block belongs to the host allocator
 * (dlmSystem_kel...), so lists can be handed between applications and
 * modules and freed by whichever side owns them. */
#ifndef QUILLHOST_STRINGLIST_H
#define QUILLHOST_STRINGLIST_H

#include <stdint.h>

#include "quillhost/host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Out of memory, as the host numbers it. */
#define KEL_STRINGLIST_NOMEMORY (-116)
/* No such list, member or text. */
#define KEL_STRINGLIST_NOTFOUND (-1)

/* What a member carries beside its string: a value and a pointer of its
 * owner's (an entry record, a double that receives a value, ...). */
typedef struct StringListInfo {
    int32_t value;
    void *data;
} StringListInfo;

typedef struct StringList StringList; /* opaque */

/* An empty list; null without memory. */
QH_EXPORT StringList *kelStringList_create(void);
/* Frees the list, its strings and info records; null is ignored. The info
 * records' pointers are their owner's and are not followed. */
QH_EXPORT void kelStringList_free(StringList *list);
/* Appends a copy of `string` (null: "") with a copy of `info` (null: zeros).
 * 0, KEL_STRINGLIST_NOMEMORY (the list is unchanged) or
 * KEL_STRINGLIST_NOTFOUND for a null list. */
QH_EXPORT int32_t kelStringList_append(StringList *list, const char *string,
                                       const StringListInfo *info);
/* Members in the list; 0 for a null list. */
QH_EXPORT int32_t kelStringList_size(const StringList *list);
/* Member `index` (from 0): its string and its info record, both owned by the
 * list and valid until it is freed (the info record may be changed in place).
 * Either output may be null. 0, or KEL_STRINGLIST_NOTFOUND when the member
 * does not exist (outputs untouched). */
QH_EXPORT int32_t kelStringList_getMember(char **string, StringListInfo **info,
                                          StringList *list, int32_t index);
/* The first member from `start` whose string equals `text` (ignoreCase
 * non-zero: ASCII letters in any case; prefix non-zero: the member starts
 * with `text`). 0 and the index, else KEL_STRINGLIST_NOTFOUND. */
QH_EXPORT int32_t kelStringList_search(int32_t *index, StringList *list, const char *text,
                                       int32_t ignoreCase, int32_t prefix, int32_t start);
/* As search, over column `column` of a list of `columns` columns, from row
 * `startRow`; a last row with fewer members than `columns` is not a row.
 * 0 and the row, else KEL_STRINGLIST_NOTFOUND (also for columns < 1 or a
 * column outside 0..columns-1). */
QH_EXPORT int32_t kelStringList_searchByColumn(int32_t *row, StringList *list, const char *text,
                                               int32_t ignoreCase, int32_t prefix,
                                               int32_t column, int32_t columns,
                                               int32_t startRow);

#ifdef __cplusplus
}
#endif

#endif
