// Configuration text: preparation, the record's keys and free lookups.
#include <cstdint>
#include <cstring>
#include <vector>

#include "renderer/transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > rtr::kConfigMaxBytes) return 0;
    std::vector<char> text(data, data + size);
    // The zero lies beyond size, so even empty input yields a terminated string for the calls
    // below.
    text.push_back(0);
    rtr::prepareConfigText(text.data(), size);
    rtr::PpmConfig c;
    rtr::parseConfig(text.data(), size, c);
    // Walks the path up to its terminator, so a sanitizer build notices a pointer that dangles or
    // lacks one.
    if (c.os_path) (void)std::strlen(c.os_path);
    for (const char *key : {"", "art_exec", "ray_exec", "n", "num_boardsX"})
        if (const char *v = rtr::lookupIn(text.data(), size, key)) (void)rtr::configInteger(v);
    return 0;
}
