// Small hand-made files for the registry and codec tests.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>
#include <cstdlib>

#include "common/bytes.h"

namespace riotest {

// A Tarn header of 1024 bytes (plus a 128-byte tile directory for data
// type 65) with the given data type, size and tile data type.
inline std::vector<uint8_t> tarnHeader(uint16_t dataType, uint16_t tileType = 0,
                                       uint32_t width = 4, uint32_t height = 3) {
    std::vector<uint8_t> b(dataType == 65 ? 1024 + 128 : 1024, 0);
    rio::putLe16(b.data(), 0x0908);
    rio::putLe16(b.data() + 2, 510);
    rio::putLe16(b.data() + 4, dataType);
    rio::putLe32(b.data() + 184, width);
    rio::putLe32(b.data() + 188, height);
    b[194] = 4;
    if (dataType == 65) {
        rio::putLe32(b.data() + 1024 + 4, 60);
        rio::putLe16(b.data() + 1024 + 18, tileType);
        rio::putLe32(b.data() + 1024 + 120, 256);
    }
    return b;
}

class TempDir {
public:
    TempDir() {
        char t[] = "/tmp/riotestXXXXXX";
        if (mkdtemp(t)) dir_ = t;
    }
    ~TempDir() {
        for (auto &f : files_) std::remove(f.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    std::string write(const std::string &name, const std::vector<uint8_t> &data) {
        std::string p = path(name);
        FILE *f = std::fopen(p.c_str(), "wb");
        if (f) {
            if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
            std::fclose(f);
        }
        return p;
    }
    std::string write(const std::string &name, const std::string &text) {
        return write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    std::string path(const std::string &name) {
        std::string p = dir_ + "/" + name;
        files_.push_back(p);
        return p;
    }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

// Runs a shell command; its exit status.
inline int run(const std::string &cmd) { return std::system(cmd.c_str()); }

// True when `tool` is on PATH.
inline bool have(const std::string &tool) {
    return run("command -v " + tool + " >/dev/null 2>&1") == 0;
}

}  // namespace riotest
