// Configuration variables: a table of names and values, seeded from the
// environment's QL_ variables on first use and set by the host program.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "quillhost/testing.h"

extern char **environ;

namespace {

struct Table {
    std::mutex lock;
    std::map<std::string, std::string> values;
    Table() {
        for (char **e = environ; e && *e; ++e) {
            const char *eq = std::strchr(*e, '=');
            if (eq && std::strncmp(*e, "QL_", 3) == 0) values[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
        }
    }
};

Table &table() {
    static auto *t = new Table;
    return *t;
}

}  // namespace

extern "C" {

char *kelSystem_expandCfgVar(const char *text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    if (n < 4 || text[0] != '$' || text[1] != '(' || text[n - 1] != ')') return nullptr;
    std::string name(text + 2, n - 3);
    if (name.empty() || name.find_first_of("()$") != std::string::npos) return nullptr;
    Table &t = table();
    std::string value;
    {
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.values.find(name);
        if (it == t.values.end()) return nullptr;
        value = it->second;
    }
    auto *out = static_cast<char *>(dlmSystem_kelMalloc(value.size() + 1));
    if (out) std::memcpy(out, value.c_str(), value.size() + 1);
    return out;
}

int32_t qhConfig_set(const char *name, const char *value) {
    if (!name || !*name) return -1;
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    try {
        if (value) t.values[name] = value;
        else t.values.erase(name);
    } catch (...) {
        return -1;
    }
    return 0;
}

}  // extern "C"
