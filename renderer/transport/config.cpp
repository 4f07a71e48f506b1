// The configuration file: a text of NAME=VALUE lines ending in CR-LF. The
// lookup keeps the original scanner's rules, which stored files rely on:
// a prefix of a key matches it, the first match wins, a line without '='
// swallows the next one.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "quillhost/host.h"
#include "renderer/transport.h"

namespace rtr {
namespace {
constexpr uint32_t kTag = KEL_FOURCC('L', 'u', 'm', 'a');
// os_path points into g_text, so the two must be replaced or released together.
PpmConfig g_config;
char *g_text = nullptr;
size_t g_length = 0;

// strnicmp over n characters, stopping where either text ends.
bool sameName(const char *key, const char *name, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int a = static_cast<unsigned char>(key[i]), b = static_cast<unsigned char>(name[i]);
        if (a >= 'A' && a <= 'Z') a += 32;
        if (b >= 'A' && b <= 'Z') b += 32;
        if (a != b) return false;
        // Both texts ended together, which counts as a match even though fewer than n characters
        // were compared.
        if (a == 0) return true;
    }
    return true;
}
}  // namespace

const PpmConfig &config() { return g_config; }

// The buffer needs length + 1 bytes for the final terminator. Turning each CR into a NUL makes
// every value before a CR a C string that can be returned in place.
void prepareConfigText(char *buffer, size_t length) {
    buffer[length] = 0;
    for (size_t i = 0; i < length; ++i)
        if (buffer[i] == '\r') buffer[i] = 0;
}

// Returns a pointer into text, valid as long as text is. The text must already have passed through
// prepareConfigText, because the step to the next line looks for the NUL.
const char *lookupIn(const char *text, size_t length, const char *key) {
    if (!text || !key) return nullptr;
    size_t pos = 0;
    while (pos < length) {
        const void *eq = std::memchr(text + pos, '=', length - pos);
        if (!eq) return nullptr;
        size_t e = static_cast<size_t>(static_cast<const char *>(eq) - text);
        // The compared length is that of the name in the file, so a line "num=4" answers a lookup
        // of "num_boards". In "foo", NUL, LF, "bus_width=16" the first '=' belongs to the second
        // line: a lookup of "foo" yields "16" and "bus_width" is not found.
        if (sameName(key, text + pos, e - pos)) return text + e + 1;
        // Past the value's NUL (the former CR) and the LF after it.
        const void *nul = std::memchr(text + e + 1, 0, length - e - 1);
        if (!nul) return nullptr;
        // In "A=1", NUL, LF, "B=2" the NUL is at 3, so the next name starts at 5.
        pos = static_cast<size_t>(static_cast<const char *>(nul) - text) + 2;
    }
    return nullptr;
}

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal; text without digits gives 0. For
// example, 70000 wraps to 4464, while 4294967295 first saturates to 0x7FFFFFFF and then truncates
// to -1.
int16_t configInteger(const char *value) {
    errno = 0;
    long long v = std::strtoll(value, nullptr, 0);
    // A 32-bit strtol saturates; keep that before the 16-bit truncation.
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(v))));
}

// Keys that are not found leave the matching field of out as it was, so the caller's initial
// values act as the defaults.
void parseConfig(const char *text, size_t length, PpmConfig &out) {
    struct Field {
        const char *key;
        int16_t PpmConfig::*field;
    };
    static const Field fields[] = {
        {"num_boards", &PpmConfig::num_boards},
        {"num_processors", &PpmConfig::num_processors},
        {"dram_size_bd0", &PpmConfig::dram_size_bd0},
        {"dram_size_bd1", &PpmConfig::dram_size_bd1},
        {"bus_width", &PpmConfig::bus_width},
        {"irq_line", &PpmConfig::irq_line},
        {"io_port_start", &PpmConfig::io_port_start},
        {"pc_address", &PpmConfig::pc_address},
        {"clock_period", &PpmConfig::clock_period},
        {"proc_board_revision", &PpmConfig::proc_board_revision},
        {"video_board_revision", &PpmConfig::video_board_revision},
        {"video_board_type", &PpmConfig::video_board_type},
        {"vga_pass_through", &PpmConfig::vga_pass_through},
        {"extra_disk_copy", &PpmConfig::extra_disk_copy},
    };
    for (const Field &f : fields)
        if (const char *v = lookupIn(text, length, f.key)) out.*(f.field) = configInteger(v);
    // Stored as a pointer, not a copy; out.os_path must not outlive text.
    if (const char *v = lookupIn(text, length, "os_path")) out.os_path = v;
    if (const char *v = lookupIn(text, length, "swap_bytes")) out.swap_bytes = configInteger(v);
}

const char *lookup(const char *key) { return lookupIn(g_text, g_length, key); }

// Clears os_path with the text it pointed into. The numeric fields stay readable through config()
// after a release.
void configRelease() {
    if (g_text) memutilFuncsP->free(g_text);
    g_text = nullptr;
    g_length = 0;
    g_config.os_path = nullptr;
}

// Loads the file named by PPMCONFIG, or the default one. A file that cannot be opened still
// returns 0, with default values; a failure after opening returns -1 and leaves the previous text
// and record in force.
int32_t PPMinit() {
    const char *name = std::getenv("PPMCONFIG");
    if (!name) name = RENDERER_DEFAULT_CONFIG;
    FILE *f = std::fopen(name, "rb");
    if (!f) {
        setPPMerror(7, "Warning: Could not open configuration file: %s. Using defaults.", name);
        configRelease();
        g_config = PpmConfig{};
        return 0;
    }
    long end = -1;  // long: ftell's own type, confined here
    if (std::fseek(f, 0, SEEK_END) == 0) end = std::ftell(f);
    // end stays -1 if either seeking or ftell fails, so one test covers those errors and the size
    // limit before anything is allocated.
    if (end < 0 || static_cast<unsigned long>(end) > kConfigMaxBytes || std::fseek(f, 0, SEEK_SET) != 0) {
        setPPMerror(7, "Could not read configuration file %s", name);
        std::fclose(f);
        return -1;
    }
    size_t length = static_cast<size_t>(end);
    char *text = static_cast<char *>(memutilFuncsP->allocate(length + 1, kTag));
    if (!text) {
        setPPMerror(8, "Could not dynamically allocate %d bytes of memory", static_cast<int>(length + 1));
        // The second call overwrites number and detail, so callers see error 7; with capture on,
        // both messages are kept.
        setPPMerror(7, "Could not allocate %d bytes", static_cast<int>(length + 1));
        std::fclose(f);
        return -1;
    }
    if (std::fread(text, 1, length, f) != length) {
        memutilFuncsP->free(text);
        setPPMerror(7, "Could not read configuration file %s", name);
        std::fclose(f);
        return -1;
    }
    std::fclose(f);
    prepareConfigText(text, length);
    // The new text replaces the old one only once it has been read.
    configRelease();
    g_text = text;
    g_length = length;
    PpmConfig c;
    parseConfig(g_text, g_length, c);
    // Without boards the processor count is 1, whatever the file says.
    if (c.num_boards == 0) c.num_processors = 1;
    g_config = c;
    // Only the low eight bits of these three values are passed on to the settings.
    settings().swapBytes = static_cast<uint8_t>(c.swap_bytes);
    settings().boards = static_cast<uint8_t>(c.num_boards);
    settings().processors = static_cast<uint8_t>(c.num_processors);
    return 0;
}

}  // namespace rtr
