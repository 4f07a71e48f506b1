// Host string lists. Members live in one growing array of host blocks, each
// string in a block of its own, so a member's string and info record stay at
// one address while the list grows.
#include "quillhost/stringlist.h"

#include <cstring>

namespace {

// Keeps an ordered list of copied strings, each with an info record, and finds them by whole text
// or prefix, with or without ASCII case. kelStringList_append copies its input and makes room
// through grow, while both searches compare through matches. The list owns its strings and records
// until kelStringList_free, so pointers from kelStringList_getMember must not be freed by the
// caller or used after that.
struct Member {
    char *string;
    size_t length;
    StringListInfo *info;
};

}  // namespace

struct StringList {
    Member *members;
    int32_t count;
    int32_t capacity;
};

namespace {

inline unsigned char lowerAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool matches(const Member &m, const char *text, size_t textLength, bool ignoreCase, bool prefix) {
    // The length test comes first so that the comparisons below stay inside the member's string.
    // An empty prefix matches any member.
    if (prefix ? m.length < textLength : m.length != textLength) return false;
    if (!ignoreCase) return std::memcmp(m.string, text, textLength) == 0;
    for (size_t i = 0; i < textLength; ++i)
        if (lowerAscii(static_cast<unsigned char>(m.string[i])) !=
            lowerAscii(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// Capacity runs 8, 16, 32 and so on. A failed realloc leaves the old array and capacity in force,
// so the list stays usable.
bool grow(StringList *list) {
    if (list->count < list->capacity) return true;
    // Stops before doubling could overflow int32_t.
    if (list->capacity >= INT32_MAX / 2) return false;
    int32_t capacity = list->capacity ? list->capacity * 2 : 8;
    void *p = dlmSystem_kelRealloc(list->members, static_cast<size_t>(capacity) * sizeof(Member));
    if (!p) return false;
    list->members = static_cast<Member *>(p);
    list->capacity = capacity;
    return true;
}

}  // namespace

extern "C" {

StringList *kelStringList_create(void) {
    return static_cast<StringList *>(dlmSystem_kelCalloc(1, sizeof(StringList)));
}

void kelStringList_free(StringList *list) {
    if (!list) return;
    for (int32_t i = 0; i < list->count; ++i) {
        dlmSystem_kelFree(list->members[i].string);
        dlmSystem_kelFree(list->members[i].info);
    }
    dlmSystem_kelFree(list->members);
    dlmSystem_kelFree(list);
}

int32_t kelStringList_append(StringList *list, const char *string, const StringListInfo *info) {
    if (!list) return KEL_STRINGLIST_NOTFOUND;
    if (!string) string = "";
    size_t length = std::strlen(string);
    if (!grow(list)) return KEL_STRINGLIST_NOMEMORY;
    char *copy = static_cast<char *>(dlmSystem_kelMalloc(length + 1));
    auto *record = static_cast<StringListInfo *>(dlmSystem_kelCalloc(1, sizeof(StringListInfo)));
    // Both blocks must exist before count changes, so a failed append leaves the members as they
    // were.
    if (!copy || !record) {
        dlmSystem_kelFree(copy);
        dlmSystem_kelFree(record);
        return KEL_STRINGLIST_NOMEMORY;
    }
    std::memcpy(copy, string, length + 1);
    if (info) *record = *info;
    list->members[list->count++] = Member{copy, length, record};
    return 0;
}

int32_t kelStringList_size(const StringList *list) { return list ? list->count : 0; }

int32_t kelStringList_getMember(char **string, StringListInfo **info, StringList *list,
                                int32_t index) {
    if (!list || index < 0 || index >= list->count) return KEL_STRINGLIST_NOTFOUND;
    if (string) *string = list->members[index].string;
    if (info) *info = list->members[index].info;
    return 0;
}

// The first match at or after start wins; passing the last hit + 1 continues the search. *index is
// left alone when nothing matches.
int32_t kelStringList_search(int32_t *index, StringList *list, const char *text,
                             int32_t ignoreCase, int32_t prefix, int32_t start) {
    if (!list || !text) return KEL_STRINGLIST_NOTFOUND;
    size_t textLength = std::strlen(text);
    for (int32_t i = start < 0 ? 0 : start; i < list->count; ++i) {
        if (matches(list->members[i], text, textLength, ignoreCase != 0, prefix != 0)) {
            if (index) *index = i;
            return 0;
        }
    }
    return KEL_STRINGLIST_NOTFOUND;
}

int32_t kelStringList_searchByColumn(int32_t *row, StringList *list, const char *text,
                                     int32_t ignoreCase, int32_t prefix, int32_t column,
                                     int32_t columns, int32_t startRow) {
    if (!list || !text || columns < 1 || column < 0 || column >= columns)
        return KEL_STRINGLIST_NOTFOUND;
    size_t textLength = std::strlen(text);
    // Members are read as rows of columns entries, and an incomplete last row is ignored: 11
    // members in 4 columns make 2 rows, and column 1 of row 1 is member 5.
    int32_t rows = list->count / columns;
    for (int32_t r = startRow < 0 ? 0 : startRow; r < rows; ++r) {
        const Member &m = list->members[static_cast<size_t>(r) * columns + column];
        if (matches(m, text, textLength, ignoreCase != 0, prefix != 0)) {
            if (row) *row = r;
            return 0;
        }
    }
    return KEL_STRINGLIST_NOTFOUND;
}

}  // extern "C"
