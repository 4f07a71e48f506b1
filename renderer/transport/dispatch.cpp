// The in-process transport: a request is executed by the nodes' tables the
// moment it is sent. One shared command area carries every request and
// every reply; a reply flag tells a written reply from the request left
// in the area.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quillhost/host.h"
#include "renderer/pipe.h"
#include "renderer/pixel.h"
#include "renderer/opcodes.h"
#include "renderer/transport.h"

namespace rtr {
namespace {

// What a null function leads to depends on the table: the pipe's type 0 table forwards the request
// to the pixel node, any other reports it. The name serves reports and lookups and has no
// influence on dispatch.
struct Entry {
    Handler fn = nullptr;  // null: the table's default
    uint16_t minWords = 0;
    const char *name = nullptr;
};
struct Table {
    Entry e[kTableEntries];
};

// [node][type]; only type 0 is ever filled beyond the system entry.
Table g_tables[2][3];
// The table type in use per node, indexed by NodeId. System code 12 changes it, and teardown puts
// both back to 0.
int32_t g_current[2] = {0, 0};

NodeSettings g_settings;
// Null until a start gets as far as installing the in-process operations; while it is null,
// sendRequest returns -1.
const TransportOps *g_ops = nullptr;
bool g_started = false;
int32_t g_startedType = -1;
// Both point into the communication area. A null g_h2p is how the functions below recognise that
// there is no command area to use.
Path g_h2p = nullptr, g_p2h = nullptr;

// Pending record and the reply flag.
uint16_t g_pendingOpcode = 0, g_pendingLength = 0;
// True between an allocation and its send. A reply stores its opcode and length in the same two
// fields, so it clears this flag to keep a reply from being sent as a request.
bool g_pendingValid = false;
bool g_replyPresent = false;
bool g_repliesOn = false;
bool g_sending = false;
// The single request object passed to the handlers. Its payload is the command area itself, so a
// reply overwrites the words of the request being handled.
Request g_request{0, 0, nullptr};

// Recording.
FILE *g_hostFile = nullptr, *g_pipeFile = nullptr;
bool g_hostEcho = false, g_pipeSystemOnly = false;

uint32_t *commandArea() { return g_h2p ? reinterpret_cast<uint32_t *>(g_h2p + kPathHeaderBytes) : nullptr; }

// Words are written one at a time through put32, so the byte order in the file is that of put32
// and not left to the memory layout of the payload.
void record(FILE *f, const Request &r) {
    uint8_t b[4];
    put32(b, recordHeader(r.opcode, r.count));
    std::fwrite(b, 1, 4, f);
    for (uint32_t i = 0; i < r.count; ++i) {
        put32(b, r.payload[i]);
        std::fwrite(b, 1, 4, f);
    }
}

FILE *openRecording(const std::string &name) {
    FILE *f = std::fopen(name.c_str(), "wb");
    if (!f) {
        diag("WARNING: Can't open feedback file %s\n", name.c_str());
        return nullptr;
    }
    // Without buffering each write goes straight out, so records already made are in the file even
    // if the process ends abruptly.
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

void closeRecordings() {
    if (g_hostFile) std::fclose(g_hostFile);
    if (g_pipeFile) std::fclose(g_pipeFile);
    g_hostFile = g_pipeFile = nullptr;
    g_hostEcho = g_pipeSystemOnly = false;
}

// Old files are closed first, so a restart never leaves two sets open. An unset variable yields a
// null value, for which the parser returns a mode with nothing selected.
void chooseFeedback() {
    closeRecordings();
    FeedbackMode m = parseFeedback(std::getenv("PPM_FEEDBACK"));
    if (m.hostRecord) g_hostFile = openRecording(m.hostFile);
    g_hostEcho = m.hostEcho;
    if (m.pipeRecord) {
        g_pipeFile = openRecording(m.pipeFile);
        // A stream whose file cannot be created executes as usual.
        g_pipeSystemOnly = m.pipeSystemOnly && g_pipeFile;
    }
}

void forwardDefault(Request &r) { forwardToPixel(r); }

void systemCommand(NodeId node, Request &r) {
    const char *who = node == kPipeNode ? "Pipe" : "Pixel";
    // Reading the first word is allowed because the system entry demands at least one word, which
    // dispatch checks before calling.
    uint32_t code = r.payload[0];  // unsigned: a negative code is out of range
    if (code > 12) {
        diag("WARNING: %s system command opcode out of range (%d)\n", who, static_cast<int32_t>(code));
        return;
    }
    // The codes fall into groups of four: 0 to 3 stop, 4 to 11 are only reported, and 12, the sole
    // code left in the last group, selects a table. Code 2, for example, shifts to 0 and stops.
    switch (code >> 2) {
        case 0:
            // Each node does its own part of a stop: the pipe turns replies off, and the pixel
            // node marks itself stopped when the command is passed on to it.
            if (node == kPipeNode)
                g_repliesOn = false;
            else
                pxn::state().stopped = true;
            break;
        case 1:
        case 2:
            diag("_PNsys_cmd_default: enable has not been called for opcode 0x%x\n", r.opcode);
            break;
        case 3: {
            // A missing type word becomes 3, which the range check below refuses, so the current
            // table stays.
            uint32_t type = r.count >= 2 ? r.payload[1] : 3u;
            if (type > 2) {
                diag("WARNING: %s system command: no table for node type %d\n", who,
                     static_cast<int32_t>(type));
                return;
            }
            g_current[node] = static_cast<int32_t>(type);
            break;
        }
    }
}

// The command is forwarded even when the pipe refused it, so the two nodes see the same system
// commands and stay on the same table type.
void pipeSystem(Request &r) {
    systemCommand(kPipeNode, r);
    forwardToPixel(r);
}
void pixelSystem(Request &r) { systemCommand(kPixelNode, r); }

// --- The in-process operations ---------------------------------------------

uint32_t *ipAlloc(Path, uint32_t opcode, uint32_t length) {
    if (!g_h2p) return nullptr;
    if (length > kCommandBytes) {
        diag("PPMalloc: request 0x%x of %u bytes does not fit the command area\n",
             static_cast<unsigned>(opcode), static_cast<unsigned>(length));
        // Cancels any earlier allocation, so a send that follows the refusal returns -1 instead of
        // executing an old request.
        g_pendingValid = false;
        return nullptr;
    }
    // Bit 15 is dropped here, so 0x82DC and 0x02DC are the same request from this point on.
    g_pendingOpcode = static_cast<uint16_t>(opcode & 0x7FFF);
    g_pendingLength = static_cast<uint16_t>(length);
    g_pendingValid = true;
    return commandArea();
}

// Runs the request to its end before returning. The result 0 means that it was accepted; a request
// that no handler took also returns 0.
int32_t ipSend(Path) {
    if (!g_h2p || !g_pendingValid) return -1;
    if (g_sending) {
        diag("PPMsend: request 0x%x refused while another request runs\n", g_pendingOpcode);
        return -1;
    }
    g_sending = true;
    g_pendingValid = false;
    // Must be cleared before the dispatch, because a handler that answers sets it again while the
    // request runs.
    g_replyPresent = false;
    // The pixel node's cursor is brought up to date with the area's before the request draws.
    if (areaCursor() != pxn::cursorPacked()) pxn::moveCursor(areaCursor());
    g_request.opcode = g_pendingOpcode;
    g_request.count = static_cast<uint16_t>(g_pendingLength / 4);
    g_request.payload = commandArea();
    // Recording comes before the dispatch, since a reply would overwrite the payload in the shared
    // area.
    if (g_hostFile) record(g_hostFile, g_request);
    if (g_hostEcho) {
        for (uint32_t i = 0; i < g_request.count; ++i) diag("0x%08" PRIx32 "\n", g_request.payload[i]);
        if (g_request.opcode == 0) dispatch(kPipeNode, g_request);
    } else {
        dispatch(kPipeNode, g_request);
    }
    g_sending = false;
    return 0;
}

// Receiving does not use the reply up: it can be fetched again until the next send clears the
// flag. The caller may pass null for any output it does not want.
int32_t ipReceive(Path, uint16_t *opcode, uint16_t *length, uint32_t **payload, int32_t) {
    bool present = g_replyPresent && g_h2p;
    if (opcode) *opcode = present ? g_pendingOpcode : kNoReply;
    if (length) *length = present ? g_pendingLength : 0;
    if (payload) *payload = present ? commandArea() : nullptr;
    return present ? 0 : -1;
}

void ipRelease(Path) {}

const TransportOps kInProcess = {ipAlloc, ipSend, ipReceive, ipRelease, nodeReply};

// Entry 0 goes into all six tables; without it in types 1 and 2, a switch to one of them could not
// be reversed by another system command.
void installSystemHandlers() {
    for (int node = 0; node < 2; ++node)
        for (int type = 0; type < 3; ++type) {
            g_tables[node][type].e[0].fn = node == kPipeNode ? pipeSystem : pixelSystem;
            g_tables[node][type].e[0].minWords = 1;
        }
}

}  // namespace

NodeSettings &settings() { return g_settings; }
const TransportOps *transport() { return g_ops; }
// Returns the previous operations so that the caller can put them back later.
const TransportOps *installTransport(const TransportOps *ops) {
    const TransportOps *old = g_ops;
    g_ops = ops;
    return old;
}
const TransportOps &inProcessTransport() { return kInProcess; }
Path hostToNodePath() { return g_h2p; }
Path nodeToHostPath() { return g_p2h; }
Request &currentRequest() { return g_request; }
bool repliesEnabled() { return g_repliesOn; }
bool nodesStarted() { return g_started; }
int32_t currentTableType(NodeId node) { return g_current[node]; }

static int32_t sendVia(const TransportOps *ops, uint16_t opcode, const uint32_t *words, uint32_t count) {
    if (!ops || count > kCommandWords) return -1;
    uint32_t *p = ops->alloc(g_h2p, opcode, count * 4);
    if (!p) return -1;
    // memmove allows the words to lie in the command area already. With a count of 0 the pointer
    // is not read and may be null.
    if (count) std::memmove(p, words, count * 4);
    return ops->send(g_h2p);
}

int32_t sendRequest(uint16_t opcode, const uint32_t *words, uint32_t count) {
    return sendVia(g_ops, opcode, words, count);
}

// The index ignores bit 15 and the low two bits: 0x80D8 becomes 0x00D8 and then entry 54. Opcodes
// outside the table are dropped without a report, and only type 0 is written, whichever type is
// current.
void installHandler(NodeId node, uint16_t opcode, Handler fn, uint16_t minWords, const char *name) {
    uint32_t i = static_cast<uint32_t>(opcode & 0x7FFF) >> 2;
    if (i == 0 || i >= kTableEntries) return;  // entry 0 is the system command
    g_tables[node][0].e[i] = Entry{fn, minWords, fn ? name : nullptr};
}

void installList(NodeId node, std::span<const OpcodeEntry> list) {
    for (const OpcodeEntry &e : list) installHandler(node, e.opcode, e.fn, e.minWords, e.name);
}

const char *opcodeName(NodeId node, uint16_t opcode) {
    uint32_t i = static_cast<uint32_t>(opcode & 0x7FFF) >> 2;
    return i < kTableEntries ? g_tables[node][0].e[i].name : nullptr;
}

void reportUnprocessed(const Request &r, NodeId node) {
    diag("Warning: Unprocessed opcode %d (size %d) encountered\n", r.opcode, r.count);
    uint32_t i = static_cast<uint32_t>(r.opcode) >> 2;
    // An opcode with low bits set shares its entry with another, as 0x02DD and 0x02DC both give
    // 183, so the name is printed only for an exact match.
    if (i < kTableEntries && (r.opcode & 3) == 0)
        if (const Entry &e = g_tables[node][0].e[i]; e.name)
            diag("  opcode 0x%03x is %s, which takes at least %u words\n", r.opcode, e.name,
                 static_cast<unsigned>(e.minWords));
}

// The checks run in a fixed order: index within the table, handler present, enough words. A
// handler may therefore read its first minWords words without checking the count itself.
void dispatch(NodeId node, Request &r) {
    uint32_t i = static_cast<uint32_t>(r.opcode) >> 2;
    if (i >= kTableEntries) {
        reportUnprocessed(r, node);
        return;
    }
    const Entry &e = g_tables[node][g_current[node]].e[i];
    if (!e.fn) {
        // Only the pipe's type 0 table passes unknown requests on; under the other types they end
        // here with a report.
        if (node == kPipeNode && g_current[node] == 0)
            forwardDefault(r);
        else
            reportUnprocessed(r, node);
        return;
    }
    if (r.count < e.minWords) {
        reportUnprocessed(r, node);
        return;
    }
    e.fn(r);
}

void forwardToPixel(Request &r) {
    // The record precedes the filter below, so in system-only mode the file still holds the
    // requests that are not executed.
    if (g_pipeFile) record(g_pipeFile, r);
    if (g_pipeSystemOnly && r.opcode != 0) return;
    dispatch(kPixelNode, r);
}

// Called by handlers while their request is running. It writes over the request's payload, so a
// handler must have read what it needs by then. Once the stop command has turned replies off, it
// returns -1.
int32_t nodeReply(uint16_t opcode, uint32_t count, const uint32_t *words) {
    if (!g_repliesOn || !g_h2p) return -1;
    if (count > kCommandWords) {
        diag("PPMreply: reply 0x%x of %u words does not fit the command area\n", opcode,
             static_cast<unsigned>(count));
        // An earlier reply is withdrawn too, so the host cannot take it for the one that did not
        // fit.
        g_replyPresent = false;
        return -1;
    }
    // The words may lie in the command area itself.
    if (count) std::memmove(commandArea(), words, count * 4);
    // The empty send neither dispatches nor records: the reply just stays.
    g_pendingOpcode = static_cast<uint16_t>(opcode & 0x7FFF);
    g_pendingLength = static_cast<uint16_t>(count * 4);
    g_pendingValid = false;
    g_replyPresent = true;
    return 0;
}

// Frees what a start took; used by failed starts, restarts and exit.
static void teardown() {
    closeRecordings();
    ppn::shutdown();
    pxn::shutdown();
    // The paths lie inside the area, so they are deleted before the area is released.
    if (g_h2p) deletePath(g_h2p);
    if (g_p2h) deletePath(g_p2h);
    g_h2p = g_p2h = nullptr;
    areaRelease();
    configRelease();
    // Operations installed by someone else, such as the capture transport, are left in place.
    if (g_ops == &kInProcess) g_ops = nullptr;
    g_started = false;
    g_startedType = -1;
    g_repliesOn = false;
    g_replyPresent = g_pendingValid = false;
    g_current[0] = g_current[1] = 0;
}

// Returns 0 when the nodes run and 2 for every failure. It starts with a teardown, so it can be
// called again at any time outside a running request, and each failing path gives back what had
// been taken.
int32_t NODEinit(int32_t type) {
    teardown();
    if (PPMinit() != 0) {
        diag("NODEinit: PPMinit");
        return 2;
    }
    // Only the low 8 bits count, so 0x100 boards is treated as 0 and starts in-process.
    if (static_cast<uint8_t>(config().num_boards) != 0) {
        const char *key = type == 0 ? "art_exec" : "ray_exec";
        if (!lookup(key)) {
            operSys_fprintf(operSys_getStderr(),
                            "init: cannot get node executable (type %d) <%s> from config file\n",
                            static_cast<int>(type), key);
        } else {
            diag("NODEinit: PPMapx_create:");
        }
        configRelease();
        return 2;
    }
    if (!areaCreate()) {
        operSys_fprintf(operSys_getStderr(), "Couldn't malloc communication area, errno is %d\n", errno);
        configRelease();
        return 2;
    }
    g_h2p = createPath("PPMh2p", kPathCapacity, kPathHostToNode, 0);
    g_p2h = g_h2p ? createPath("PPMp2h", kPathCapacity, kPathNodeToHost, 0) : nullptr;
    // The second path is not attempted when the first failed; teardown then deletes whichever of
    // the two exists.
    if (!g_h2p || !g_p2h) {
        teardown();
        return 2;
    }
    PPMinit();  // read again by the node side; a failure here changes nothing
    const char *dbg = std::getenv("NODE_DEBUG");
    // Base 0 lets the value carry a prefix: 0x10 is read as 16 and 010 as 8.
    g_settings.nodeDebug = dbg ? static_cast<int32_t>(std::strtol(dbg, nullptr, 0)) : 0;
    g_settings.mirroring = true;
    // In-process there is one pixel node, whatever the record says.
    g_settings.nodeIndex = 0;
    g_settings.nodeCount = 1;
    // Done before the first command below, so that the table selection is the first record in the
    // files.
    chooseFeedback();
    g_repliesOn = true;
    installSystemHandlers();
    ppn::start();
    pxn::start();
    g_ops = &kInProcess;
    g_settings.nextTextureId = 1;
    // Code 12 selects the table for the requested type on both nodes. A type outside 0 to 2 is
    // reported there and leaves type 0 current, while the start itself still succeeds.
    uint32_t words[2] = {12, static_cast<uint32_t>(type)};
    sendVia(&kInProcess, 0, words, 2);
    g_started = true;
    g_startedType = type;
    return 0;
}

void NODEexit(bool stopSent) {
    if (g_h2p) {
        uint32_t stop = 0;
        // The stop goes directly to the in-process operations, so it reaches the nodes even while
        // another transport is installed. A caller that has already sent it passes stopSent to
        // avoid a second one.
        if (!stopSent) sendVia(&kInProcess, 0, &stop, 1);
        diag("LUMAlib rendering time:\n");
    }
    teardown();
}

// Splits the value at the first comma. For "host:cmds.bin,pipe" the host part sets the file
// cmds.bin, and "pipe" remains for the second check, which keeps the default file.
FeedbackMode parseFeedback(const char *value) {
    FeedbackMode m;
    if (!value) return m;
    std::string v(value);
    // name after ':' of an exact token; empty names take the default
    auto token = [](const std::string &part, const char *word, std::string &file) {
        size_t n = std::strlen(word);
        if (part.compare(0, n, word) != 0) return false;
        if (part.size() == n) return true;
        // Anything but a colon after the word rejects the token, so "hostile" is not taken for
        // "host".
        if (part[n] != ':') return false;
        std::string name = part.substr(n + 1);
        if (!name.empty()) file = name;
        return true;
    };
    size_t comma = v.find(',');
    std::string first = v.substr(0, comma);
    // Without a host token the whole value is tried as the pipe part, so "pipe:p.d" works on its
    // own.
    std::string pipePart = v;
    std::string dummy;
    m.hostFile = "ppmh2p.d";
    m.pipeFile = "ppmp2p.d";
    if (token(first, "@host", dummy)) {
        m.hostEcho = true;  // @host:NAME opens no file
        pipePart = comma == std::string::npos ? "" : v.substr(comma + 1);
    } else if (token(first, "host", m.hostFile)) {
        m.hostRecord = true;
        pipePart = comma == std::string::npos ? "" : v.substr(comma + 1);
    }
    if (token(pipePart, "@pipe", m.pipeFile)) {
        m.pipeRecord = m.pipeSystemOnly = true;
    } else if (token(pipePart, "pipe", m.pipeFile)) {
        m.pipeRecord = true;
    }
    m.valid = m.hostRecord || m.hostEcho || m.pipeRecord;
    return m;
}

}  // namespace rtr
