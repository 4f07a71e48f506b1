// Fuzz inputs for readers that take a path: the bytes are written to one
// file per process and target, overwritten by each input.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string fuzzInputFile(const char *target, const char *ext, const uint8_t *data,
                                 size_t size) {
    std::string p = std::string("/tmp/") + target + "_" + std::to_string(getpid()) + ext;
    FILE *f = std::fopen(p.c_str(), "wb");
    if (f) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return p;
}
