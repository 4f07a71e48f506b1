// File name services.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "quillhost/testing.h"

namespace {

// Each non-null out must hold KEL_MAXPATH bytes; longer text is cut to fit with its terminator.
void put(char *out, const std::string &s) {
    if (!out) return;
    size_t n = std::min(s.size(), static_cast<size_t>(KEL_MAXPATH - 1));
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

bool readable(const std::string &p) { return !p.empty() && access(p.c_str(), R_OK) == 0; }

struct Stamp {
    std::string path;
    uint32_t type, creator;
};
std::mutex gStampLock;
// Allocated once and never deleted, so it stays usable while static objects are destroyed at exit.
// Use the reference only with gStampLock held.
std::vector<Stamp> &stamps() {
    static auto *v = new std::vector<Stamp>;
    return *v;
}

}  // namespace

extern "C" {

// "/a/b.tar.gz" gives dir "/a/", name "b.tar" and ext "gz": the slash stays with the directory and
// the dot goes with neither part. Any output may be null.
int32_t kelFile_parseName(const char *path, char *dev, char *dir, char *name, char *ext) {
    if (!path) return -1;
    std::string p(path);
    size_t slash = p.find_last_of('/');
    std::string d = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    std::string n = base, e;
    // A leading dot starts a name, not an extension, so ".profile" stays whole.
    if (dot != std::string::npos && dot > 0) {
        n = base.substr(0, dot);
        e = base.substr(dot + 1);
    }
    put(dev, "");
    put(dir, d);
    put(name, n);
    put(ext, e);
    return 0;
}

int32_t kelFile_buildName(char *out, const char *dev, const char *dir, const char *name,
                          const char *ext) {
    if (!out) return -1;
    std::string s = dev ? dev : "";
    if (dir && *dir) {
        s += dir;
        if (s.back() != '/') s += '/';
    }
    if (name) s += name;
    if (ext && *ext) {
        if (*ext != '.') s += '.';
        s += ext;
    }
    // A result that is too long is refused before put() could shorten it, and out keeps its
    // contents.
    if (s.size() >= KEL_MAXPATH) return -1;
    put(out, s);
    return 0;
}

int32_t kelFile_find(char *found, const char *name, const char *pathList, const char *defaultExt) {
    if (!found || !name || !*name) return -1;
    char ext[KEL_MAXPATH];
    kelFile_parseName(name, nullptr, nullptr, nullptr, ext);
    std::vector<std::string> candidates{name};
    if (!ext[0] && defaultExt && *defaultExt)
        candidates.push_back(std::string(name) + (*defaultExt == '.' ? "" : ".") + defaultExt);

    std::vector<std::string> dirs;
    // A lambda cannot name itself, so it is passed to itself as self to allow the nested call.
    auto split = [&](const std::string &list, auto &self, int depth) -> void {
        size_t start = 0;
        // With <= the piece after the last ';' is handled too; empty pieces are dropped below.
        while (start <= list.size()) {
            size_t end = list.find(';', start);
            if (end == std::string::npos) end = list.size();
            std::string item = list.substr(start, end - start);
            // Variables are expanded one level deep. A QL_ item inside a variable's value counts
            // as a plain directory, so variables cannot refer to each other endlessly; an unset
            // one adds nothing.
            if (item.rfind("QL_", 0) == 0 && depth == 0) {
                const char *v = std::getenv(item.c_str());
                if (v) self(v, self, depth + 1);
            } else if (!item.empty()) {
                dirs.push_back(item);
            }
            start = end + 1;
        }
    };
    if (pathList) split(pathList, split, 0);

    // The name as given is tried before the path list, so a relative name is first resolved
    // against the current directory.
    for (const auto &c : candidates)
        if (readable(c)) {
            put(found, c);
            return 0;
        }
    if (name[0] == '/') return -1;
    // Directories are the outer loop: an earlier directory holding the name with the default
    // extension wins over a later one holding the exact name.
    for (const auto &d : dirs)
        for (const auto &c : candidates) {
            std::string p = d + (d.back() == '/' ? "" : "/") + c;
            if (readable(p)) {
                put(found, p);
                return 0;
            }
        }
    return -1;
}

// Returns 0 when the name was changed, 1 when there is no number to change and -1 when the result
// does not fit; name is rewritten only for 0.
int32_t kelString_incrementNumber(char *name, int32_t by) {
    if (!name) return 1;
    std::string s(name, strnlen(name, KEL_MAXPATH));
    size_t slash = s.find_last_of('/');
    size_t baseAt = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = s.find_last_of('.');
    // The search ends before the extension. A dot inside a directory lies before baseAt and is
    // ignored.
    size_t end = (dot != std::string::npos && dot > baseAt) ? dot : s.size();
    // Steps back over non-digits to the last run of digits, so "v12b.txt" changes its 12.
    size_t last = end;
    while (last > baseAt && !(s[last - 1] >= '0' && s[last - 1] <= '9')) --last;
    if (last == baseAt) return 1;
    size_t first = last;
    while (first > baseAt && s[first - 1] >= '0' && s[first - 1] <= '9') --first;
    std::string digits = s.substr(first, last - first);
    if (by < 0) {  // subtract digit by digit; a result below zero fails
        // Widened before negation, since the lowest int32 has no positive int32 counterpart.
        uint64_t borrow = static_cast<uint64_t>(-static_cast<int64_t>(by));
        // "100" less 1: the last digit gives -1, becomes 9 and borrows 1; the middle does the
        // same; the first becomes 0. The result "099" keeps its width.
        for (size_t i = digits.size(); i-- > 0 && borrow;) {
            int64_t d = (digits[i] - '0') - static_cast<int64_t>(borrow % 10);
            borrow /= 10;
            if (d < 0) d += 10, ++borrow;
            digits[i] = static_cast<char>('0' + d);
        }
        if (borrow) return -1;
    } else {
        uint64_t carry = static_cast<uint64_t>(by);
        // "09" plus 1 gives "10" in place, while "99" plus 1 leaves "00" and a carry of 1, which
        // the loop below puts in front as "100".
        for (size_t i = digits.size(); i-- > 0 && carry;) {
            uint64_t d = static_cast<uint64_t>(digits[i] - '0') + carry;
            digits[i] = static_cast<char>('0' + d % 10);
            carry = d / 10;
        }
        std::string head;
        for (; carry; carry /= 10) head.insert(head.begin(), static_cast<char>('0' + carry % 10));
        digits = head + digits;
    }
    std::string out = s.substr(0, first) + digits + s.substr(last);
    if (out.size() >= KEL_MAXPATH) return -1;
    std::memcpy(name, out.c_str(), out.size() + 1);
    return 0;
}

int32_t kelFile_setFileType(const char *path, uint32_t fileType, uint32_t creator) {
    std::lock_guard<std::mutex> g(gStampLock);
    // Only a record is appended; the file is not touched. Repeated calls for one path add further
    // entries.
    stamps().push_back({path ? path : "", fileType, creator});
    return 0;
}

int32_t qhFile_stampCount(void) {
    std::lock_guard<std::mutex> g(gStampLock);
    return static_cast<int32_t>(stamps().size());
}

int32_t qhFile_stamp(int32_t i, char *path, uint32_t *fileType, uint32_t *creator) {
    std::lock_guard<std::mutex> g(gStampLock);
    if (i < 0 || static_cast<size_t>(i) >= stamps().size()) return -1;
    // The reference is valid only while the lock is held, so the fields are copied out before
    // returning.
    const Stamp &s = stamps()[static_cast<size_t>(i)];
    put(path, s.path);
    if (fileType) *fileType = s.type;
    if (creator) *creator = s.creator;
    return 0;
}

void qhFile_clearStamps(void) {
    std::lock_guard<std::mutex> g(gStampLock);
    stamps().clear();
}

}  // extern "C"

// Shortens path in place to at most length characters, not counting the terminator; a negative
// length counts as 0.
extern "C" int32_t kelFile_abbreviateName(char *path, int32_t length) {
    if (!path) return -1;
    size_t max = length > 0 ? static_cast<size_t>(length) : 0;
    size_t len = std::strlen(path);
    if (len <= max) return 0;
    static const char kDots[] = "...";
    // No room for text behind the dots, so only dots remain: length 2 gives "..".
    if (max <= 3) {
        path[max] = '\0';
        std::memset(path, '.', max);
        return 0;
    }
    // The leftmost '/' whose tail fits behind the dots keeps the most
    // directories; with none, the end of the file name is kept.
    size_t from = len - (max - 3);
    // "/usr/local/lib/x.so" has 19 characters. For length 12 the tails at 0 and 4 are too long,
    // but "/lib/x.so" at 10 needs 3 + 9 = 12, giving ".../lib/x.so".
    for (size_t i = 0; i < len; ++i)
        if (path[i] == '/' && 3 + (len - i) <= max) {
            from = i;
            break;
        }
    // Source and target may overlap, hence memmove; the extra byte carries the terminator along.
    std::memmove(path + 3, path + from, len - from + 1);
    std::memcpy(path, kDots, 3);
    return 0;
}
