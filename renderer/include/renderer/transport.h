// Node communication layer: configuration file, communication area and its
// paths, the transport operations the host-side entries call, dispatch of a
// request through the pipe and pixel node tables, request recording, system
// commands and the error numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtr {

// ---- Diagnostics ----------------------------------------------------------
// Node-side reports go to a sink that discards them. Tests may turn on
// capture to read the last reports back (bounded, oldest dropped).
void diag(const char *format, ...) __attribute__((format(printf, 1, 2)));
void diagCapture(bool on);
bool diagCapturing();
int32_t diagCount();
const char *diagGet(int32_t i);
bool diagContains(const char *needle);
void diagClear();

// ---- Error numbers ----------------------------------------------------------
extern int32_t PPMerrno;
const char *PPMerrorDetail();  // last detail text ("" when none)
const char *PPMerrorText(int32_t number);  // the fixed text of a number
void setPPMerror(int32_t number, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---- Configuration ------------------------------------------------------------
// Default file when PPMCONFIG is not set; overridable at build time.
#ifndef RENDERER_DEFAULT_CONFIG
#define RENDERER_DEFAULT_CONFIG "/config.ppm"
#endif
constexpr size_t kConfigMaxBytes = 1u << 20;

struct PpmConfig {
    int16_t num_boards = 0;
    int16_t num_processors = 1;
    int16_t dram_size_bd0 = 0, dram_size_bd1 = 0, bus_width = 0, irq_line = 0;
    int16_t io_port_start = 0, pc_address = 0, clock_period = 0;
    int16_t proc_board_revision = 0, video_board_revision = 0, video_board_type = 0;
    int16_t vga_pass_through = 0, extra_disk_copy = 0;
    const char *os_path = nullptr;  // points into the configuration text
    int16_t swap_bytes = 0;
};

// Reads the configuration file into the record: 0 (also without a file), -1
// when it exists but cannot be read or held.
int32_t PPMinit();
const PpmConfig &config();
// Value text of key in the configuration text kept by PPMinit, or null.
const char *lookup(const char *key);
// The same over any text prepared as PPMinit prepares it (CRs replaced by
// NUL, text[length] == 0).
const char *lookupIn(const char *text, size_t length, const char *key);
// Fills a record from a prepared text (keys in record order).
void parseConfig(const char *text, size_t length, PpmConfig &out);
// Turns raw file bytes into a prepared text in place: buffer holds length + 1.
void prepareConfigText(char *buffer, size_t length);
// Integer value as the record stores it: base prefixes, clamped to 32 bits,
// truncated to 16.
int16_t configInteger(const char *value);
void configRelease();

// ---- Communication area and paths ----------------------------------------------
constexpr size_t kAreaBytes = 16384, kBlockBytes = 256, kBlockCount = 64, kPathHeaderBytes = 48;
constexpr size_t kPathCapacity = 1024;
constexpr size_t kCommandBytes = 1232, kCommandWords = kCommandBytes / 4;
constexpr uint16_t kPathHostToNode = 4, kPathNodeToHost = 2;

uint8_t *area();  // null while no area exists
uint16_t get16(const uint8_t *p);
uint32_t get32(const uint8_t *p);
void put16(uint8_t *p, uint16_t v);
void put32(uint8_t *p, uint32_t v);
// Allocates and initialises the area; false when out of memory.
bool areaCreate();
void areaRelease();
uint8_t *createPath(const char *name, uint32_t capacity, uint16_t flags, uint32_t wait);
uint8_t *findPath(const char *name);
void deletePath(uint8_t *path);
// Cursor-position word of the area header (x low half, y high half).
uint32_t areaCursor();
void setAreaCursor(uint32_t packed);

// ---- Requests and the transport operations -----------------------------------------
struct Request {
    uint16_t count;     // payload words
    uint16_t opcode;    // bit 15 cleared
    uint32_t *payload;
};

using Path = uint8_t *;
// Opcode and length that receive reports while no reply is present.
constexpr uint16_t kNoReply = 0xFFFF;

struct TransportOps {
    // Pending request; returns the command area, or null when refused.
    uint32_t *(*alloc)(Path path, uint32_t opcode, uint32_t length);
    // Executes the pending request: 0, or -1 when nothing was sent.
    int32_t (*send)(Path path);
    // The reply of the last send: 0, or -1 with *opcode = kNoReply, *length 0
    // and *payload null when none was written.
    int32_t (*receive)(Path path, uint16_t *opcode, uint16_t *length, uint32_t **payload,
                       int32_t wait);
    void (*release)(Path path);
    // A node's reply: 0, or -1 when replies are off or it does not fit.
    int32_t (*reply)(uint16_t opcode, uint32_t count, const uint32_t *words);
};

const TransportOps *transport();
// Puts ops in place of the current transport; returns the previous one.
const TransportOps *installTransport(const TransportOps *ops);
const TransportOps &inProcessTransport();
// The paths the entries pass (null before start).
Path hostToNodePath();
Path nodeToHostPath();
// Sends one request through the installed transport: 0 or -1.
int32_t sendRequest(uint16_t opcode, const uint32_t *words, uint32_t count);

// ---- Node tables --------------------------------------------------------------------
using Handler = void (*)(Request &);
// Slots per node table, fixed by the protocol (opcodes 0 .. 0x2E8); the
// opcode lists are checked against it (renderer/opcodes.h).
constexpr uint32_t kTableEntries = 187;
enum NodeId : int32_t { kPipeNode = 0, kPixelNode = 1 };

// Installs a handler into the full (type 0) table of a node; requests with
// fewer than minWords payload words are reported as unprocessed. A null
// handler restores the default (the pipe forwards, the pixel node reports).
void installHandler(NodeId node, uint16_t opcode, Handler fn, uint16_t minWords, const char *name = nullptr);
// Runs a request through a node's current table.
void dispatch(NodeId node, Request &request);
// The pipe-to-pixel send: records when asked, then dispatches to the pixel node.
void forwardToPixel(Request &request);
// Reports a request no handler took; names the installed handler when the
// request was too short for it.
void reportUnprocessed(const Request &request, NodeId node = kPixelNode);
// Current table type (0..2) of a node.
int32_t currentTableType(NodeId node);
// The request being executed (the record handlers read).
Request &currentRequest();
// The in-process reply (nodes call this).
int32_t nodeReply(uint16_t opcode, uint32_t count, const uint32_t *words);
bool repliesEnabled();

// ---- Recording ------------------------------------------------------------------------
// Files are opened "wb" and unbuffered at node start, so a new start replaces
// the previous recording; they are closed when the nodes exit. Replies are
// not recorded.
// Header word of one recorded request.
constexpr uint32_t recordHeader(uint16_t opcode, uint16_t count) {
    return static_cast<uint32_t>(count) | static_cast<uint32_t>(opcode & 0x7FFF) << 16;
}
struct FeedbackMode {
    bool hostRecord = false, hostEcho = false, pipeRecord = false, pipeSystemOnly = false;
    std::string hostFile, pipeFile;
    bool valid = false;
};
// Parses a PPM_FEEDBACK value (exact tokens host, @host, pipe, @pipe with
// optional :NAME; a host part ends at ',').
FeedbackMode parseFeedback(const char *value);

// ---- Node start and exit ----------------------------------------------------------------
struct NodeSettings {
    int32_t nodeDebug = 0;
    int32_t nodeIndex = 0, nodeCount = 1;
    int32_t swapBytes = 0;                 // low 8 bits of swap_bytes
    int32_t boards = 0, processors = 1;    // low 8 bits as configured
    int32_t nextTextureId = 1;
    bool mirroring = true;
    intptr_t drawTarget = 0;
    int32_t windowX0 = 0, windowY0 = 0;  // added to mirrored coordinates
};
NodeSettings &settings();

// Starts the node set: 0, or 2 when it cannot start.
int32_t NODEinit(int32_t type);
// Stops the nodes (system stop, unless the caller already sent it through
// the installed transport), deletes both paths, closes the recording files
// and frees the area, the configuration text and the node memory.
void NODEexit(bool stopSent = false);
bool nodesStarted();

// ---- Capture transport (tests) ----------------------------------------------------------
namespace capture {
struct Sent {
    uint16_t opcode;
    std::vector<uint32_t> words;
};
// Installs the capture transport in place of the current one.
void install();
// Restores the transport that was in place before install.
void uninstall();
// After a request of opcode on (bit 15 ignored), receive yields this reply.
void script(uint16_t on, uint16_t replyOpcode, std::vector<uint32_t> words);
const std::vector<Sent> &sent();
void clear();
}  // namespace capture

}  // namespace rtr
