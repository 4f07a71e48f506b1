// Type detection over a folder of sample files: the whole table read from one
// cached prefix, against the same tests reading the file for every test.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "detect.h"
#include "rasterio/imagedlm.h"

namespace {

// Writes seven small sample files into a temporary folder and times how fast their types are found
// from content. tarn makes a 2048-byte block that is zero apart from three little-endian words at
// its start, the third being the data type that tells its samples apart. jpeg compresses a real 64
// x 64 grey picture in memory. Samples owns the folder and its files, and both benchmarks fetch it
// through samples before their loops, so creating it is not timed.
std::vector<uint8_t> tarn(uint16_t dataType) {
    std::vector<uint8_t> b(2048, 0);
    rio::putLe16(b.data(), 0x0908);
    rio::putLe16(b.data() + 2, 510);
    rio::putLe16(b.data() + 4, dataType);
    return b;
}

std::vector<uint8_t> jpeg() {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    // With a null pointer and size 0, jpeg_mem_dest allocates the buffer itself and the caller
    // must free it. Both values are final after jpeg_finish_compress, hence the copy below it.
    unsigned char *out = nullptr;
    unsigned long size = 0;  // NOLINT: libjpeg's type
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = 64;
    c.image_height = 64;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(64 * 3, 128);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> v(out, out + size);
    jpeg_destroy_compress(&c);
    free(out);
    return v;
}

struct Samples {
    std::string dir;
    std::vector<std::string> files;
    Samples() {
        // mkdtemp replaces the six X characters in place, so the template must be a writable
        // array.
        char t[] = "/tmp/riobenchXXXXXX";
        dir = mkdtemp(t);
        std::vector<std::pair<std::string, std::vector<uint8_t>>> data = {
            {"a.tif", {'I', 'I', 42, 0, 8, 0, 0, 0}},
            {"b.jpg", jpeg()},
            {"c.cit", tarn(24)},
            {"d.int", tarn(29)},
            {"e.rgb", tarn(28)},
            {"f.pcx", std::vector<uint8_t>(4096, 0x0A)},
            {"g.a", {' ', ' ', '6', '4', ' ', ' ', '4', '8', 0, 0, 0, 0}},
        };
        for (auto &[name, bytes] : data) {
            std::string p = dir + "/" + name;
            FILE *f = std::fopen(p.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
            files.push_back(p);
        }
    }
    ~Samples() {
        // The files go first because rmdir succeeds only on an empty folder.
        for (auto &f : files) std::remove(f.c_str());
        rmdir(dir.c_str());
    }
};

// Built on the first call and destroyed at normal program exit, which is when the folder
// disappears.
Samples &samples() {
    static Samples s;
    return s;
}

void BM_TypeFromFile(benchmark::State &state) {
    auto &s = samples();
    for (auto _ : state)
        for (auto &f : s.files) benchmark::DoNotOptimize(imageDLM_typeFromFile(f.c_str()));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.files.size()));
}
BENCHMARK(BM_TypeFromFile);

// Every test reopens the file and reads what it needs from it.
void BM_TypeFromFileOpenPerTest(benchmark::State &state) {
    auto &s = samples();
    int32_t n;
    const rio::ContentTest *tests = rio::contentTests(&n);
    for (auto _ : state)
        for (auto &f : s.files) {
            // Starts as a negative code, which keeps the loop going; the first test that matches
            // stores its type and ends it.
            int32_t found = IMGERR_TYPENOTFOUND;
            for (int32_t i = 0; i < n && found < 0; ++i) {
                // Entries without a content test are skipped before the file is opened.
                if (!tests[i].test) continue;
                FILE *fp = std::fopen(f.c_str(), "rb");
                // A new ByteSource per test means that nothing read for one test is available to
                // the next.
                rio::ByteSource src(fp, 0);
                if (tests[i].test(src)) found = tests[i].type;
                std::fclose(fp);
            }
            benchmark::DoNotOptimize(found);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.files.size()));
}
BENCHMARK(BM_TypeFromFileOpenPerTest);

}  // namespace

BENCHMARK_MAIN();
