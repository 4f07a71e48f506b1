// Configuration file, communication area, dispatch, replies, recording and
// the capture transport.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "render_fixture.h"

using namespace rtest;

namespace {

// The buffer is an rvalue reference so that a caller can lend its own vector; the default
// temporary dies at the end of the calling expression, after which only the numeric fields of the
// returned config are of use.
rtr::PpmConfig parse(std::string text, std::vector<char> &&buf = {}) {
    buf.assign(text.begin(), text.end());
    // The terminator is added after the text, yet text.size() is what gets passed on, so the
    // length given to both calls leaves the zero byte out.
    buf.push_back(0);
    rtr::prepareConfigText(buf.data(), text.size());
    rtr::PpmConfig c;
    rtr::parseConfig(buf.data(), text.size(), c);
    return c;
}

// Each row lists a text and the three numbers it must yield; a key that is not found leaves its
// default, which is 0 for boards, 1 for processors and 0 for the interrupt line. In the saturation
// row 0x80000000 becomes 0x7FFFFFFF, whose low 16 bits are 0xFFFF, hence -1; 0x12345 merely loses
// its top digit and gives 0x2345.
TEST(ConfigText, LookupKeepsTheScannerRules) {
    struct Case {
        const char *text;
        int16_t boards, processors, irq;
    } cases[] = {
        {"num_boards=0x10\r\nnum_processors=4\r\n", 16, 4, 0},
        {"NUM_PROCESSORS=4\r\n", 0, 4, 0},                      // case-insensitive
        {"num_boards=3\nnum_processors=4\n", 3, 1, 0},          // LF only: one long first value
        {"num=7\r\n", 7, 7, 0},                                 // a prefix matches every key it starts
        {"=9\r\n", 9, 9, 9},                                    // an empty name matches all
        {"comment\r\nnum_boards=5\r\n", 0, 1, 0},               // a line without '=' ends the search
        {"num_boards=1\r\nnum_boards=2\r\n", 1, 1, 0},          // first match wins
        {"num_boards=010\r\n", 8, 1, 0},                        // octal prefix
        {"num_boards=0x12345\r\n", 0x2345, 1, 0},               // 16-bit truncation
        {"num_boards=0x80000000\r\n", -1, 1, 0},                // saturates at 32 bits first
        {"irq_line=-2\r\nbus_width=x\r\n", 0, 1, -2},
        {"", 0, 1, 0},
        {"num_boards", 0, 1, 0},
    };
    for (const Case &c : cases) {
        rtr::PpmConfig r = parse(c.text);
        EXPECT_EQ(r.num_boards, c.boards) << c.text;
        EXPECT_EQ(r.num_processors, c.processors) << c.text;
        EXPECT_EQ(r.irq_line, c.irq) << c.text;
    }
    // std::move only binds the reference here, so keep itself is filled and outlives p. A pointer
    // such as os_path that leads into the text therefore still has its bytes when it is compared
    // below.
    std::vector<char> keep;
    rtr::PpmConfig p = parse("os_path=/opt/nodes\r\nswap_bytes=1\r\n", std::move(keep));
    ASSERT_NE(p.os_path, nullptr);
    EXPECT_STREQ(p.os_path, "/opt/nodes");
    EXPECT_EQ(p.swap_bytes, 1);
}

// Points PPMCONFIG at a file in a temporary directory. Both the variable and the loaded text are
// process-wide, so TearDown drops them, or a later test would start with this one's configuration.
class ConfigFile : public qhtest::HostTest {
protected:
    TempDir tmp;
    void TearDown() override {
        rtr::configRelease();
        unsetenv("PPMCONFIG");
        qhtest::HostTest::TearDown();
    }
    // setenv copies the value, so a path built as a temporary may be passed; the final 1 lets a
    // test switch files by calling this again.
    void use(const std::string &path) { setenv("PPMCONFIG", path.c_str(), 1); }
};

// A missing file is not a failed init: the return value is 0 and the defaults apply, and only
// PPMerrno and its detail text tell the caller that nothing was read.
TEST_F(ConfigFile, MissingFileGivesDefaults) {
    use(tmp.file("none.ppm"));
    EXPECT_EQ(rtr::PPMinit(), 0);
    EXPECT_EQ(rtr::PPMerrno, 7);
    EXPECT_NE(std::strstr(rtr::PPMerrorDetail(), "none.ppm. Using defaults."), nullptr);
    EXPECT_EQ(rtr::config().num_boards, 0);
    EXPECT_EQ(rtr::config().num_processors, 1);
    EXPECT_STREQ(rtr::PPMerrorText(7), "Error while reading configuration file");
    EXPECT_STREQ(rtr::PPMerrorText(0), "No error (PPMerrno is 0)");
}

// With no num_boards line boards is 0, so the 4 processors read from the first file become 1. In
// the second file boards is 0x100, which is not zero as a 16-bit value, so the 0 processors stay;
// its low byte is 0, which is what the settings show.
TEST_F(ConfigFile, ProcessorsForcedOnlyWhileBoardsIsZero) {
    use(tmp.write("a.ppm", "NUM_PROCESSORS=4\r\n"));
    ASSERT_EQ(rtr::PPMinit(), 0);
    EXPECT_EQ(rtr::config().num_processors, 1);
    use(tmp.write("b.ppm", "num_boards=0x100\r\nnum_processors=0\r\n"));
    ASSERT_EQ(rtr::PPMinit(), 0);
    EXPECT_EQ(rtr::config().num_boards, 0x100);
    EXPECT_EQ(rtr::config().num_processors, 0);  // kept as read
    EXPECT_EQ(rtr::settings().boards, 0);       // low 8 bits: in-process
}

TEST_F(ConfigFile, UnseekableFileCannotBeReadAndKeepsTheOldText) {
    use(tmp.write("good.ppm", "art_exec=node.bin\r\n"));
    ASSERT_EQ(rtr::PPMinit(), 0);
    std::string fifo = tmp.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int keep = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // a writer, so opening does not block
    ASSERT_GE(keep, 0);
    use(fifo);
    // In contrast to a missing file, one that opens but cannot be read makes init return -1. The
    // lookup further down proves that the text of good.ppm is still the current one after that
    // failure.
    EXPECT_EQ(rtr::PPMinit(), -1);
    EXPECT_EQ(rtr::PPMerrno, 7);
    close(keep);
    ASSERT_NE(rtr::lookup("art_exec"), nullptr);
    EXPECT_STREQ(rtr::lookup("art_exec"), "node.bin");
}

TEST_F(ConfigFile, OutOfMemoryFailsCleanly) {
    use(tmp.write("c.ppm", "num_boards=0\r\n"));
    // Init may get through or fail with -1 and error 7, and either counts as sound. The release
    // inside the lambda makes each run begin without text left by the one before.
    qhtest::forEachAllocationFailure([&] {
        int32_t rc = rtr::PPMinit();
        bool ok = rc == 0 || (rc == -1 && rtr::PPMerrno == 7);
        rtr::configRelease();
        return ok;
    });
}

class Transport : public RenderTest {};

// Checks the header words and the two standard paths byte for byte. The area is 64 blocks of 256
// bytes, 16384 in all. A path takes 5 blocks, that is 1280 bytes: a 48-byte header and 1232 bytes
// of data. The first path starts at block 1, offset 256, and the second at block 6, offset 1536.
TEST_F(Transport, AreaAndPathsAreLaidOutByteExact) {
    const uint8_t *a = rtr::area();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(rtr::get16(a), 1);
    EXPECT_EQ(rtr::get16(a + 2), 16384);
    EXPECT_EQ(rtr::get16(a + 4), 64);
    EXPECT_EQ(rtr::get16(a + 6), 256);
    EXPECT_EQ(rtr::get16(a + 8), 2);
    struct Expect {
        const char *name;
        size_t offset;
        uint16_t flags;
    } paths[] = {{"PPMh2p", 256, 5}, {"PPMp2h", 256 * 6, 3}};
    for (const Expect &e : paths) {
        const uint8_t *h = rtr::findPath(e.name);
        ASSERT_EQ(h, a + e.offset) << e.name;
        EXPECT_EQ(rtr::get16(h), e.flags);
        EXPECT_EQ(rtr::get16(h + 2), 5);
        EXPECT_EQ(rtr::get32(h + 4), 0u);
        for (size_t off : {8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 32}) EXPECT_EQ(rtr::get16(h + off), 48) << off;
        EXPECT_EQ(rtr::get16(h + 30), 1232);
        EXPECT_EQ(rtr::get16(h + 34), 1280);
        EXPECT_EQ(rtr::get32(h + 36), 0u);
        // Seven bytes cover the six letters of the name and its terminating zero.
        EXPECT_EQ(std::memcmp(h + 40, e.name, 7), 0);
    }
    // Three different failures follow, each with its own error number: a name already in use gives
    // 3, an unknown name 9, and a path that does not fit 2. The last asks for 60 blocks of data
    // plus a header, while 11 of the 64 blocks are already taken.
    EXPECT_EQ(rtr::createPath("PPMh2p", 16, 4, 0), nullptr);
    EXPECT_EQ(rtr::PPMerrno, 3);
    EXPECT_EQ(rtr::findPath("nothere"), nullptr);
    EXPECT_EQ(rtr::PPMerrno, 9);
    EXPECT_EQ(rtr::createPath("huge", 60 * 256, 4, 0), nullptr);
    EXPECT_EQ(rtr::PPMerrno, 2);
    // Names compare over 8 bytes only.
    uint8_t *p = rtr::createPath("longname1", 16, 4, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(rtr::findPath("longname2"), p);
    rtr::deletePath(p);
    EXPECT_EQ(rtr::get16(a + 8), 2);
}

// Offset 2 of a path holds its block count. With a zero there, a walk that steps by the count
// would stand still, so the test shows that creating another path still comes back with a result.
TEST_F(Transport, DamagedBlockCountStillEndsThePathWalk) {
    uint8_t *p = rtr::createPath("extra", 16, 4, 0);
    ASSERT_NE(p, nullptr);
    rtr::put16(p + 2, 0);
    EXPECT_NE(rtr::createPath("more", 16, 4, 0), nullptr);
}

// Covers requests that no handler may run: an index outside the table, an entry without a handler,
// and too few words. The table index is the opcode shifted right by 2, so 0x7FFC gives 8191 and
// 0x02E8 gives 186.
TEST_F(Transport, HostileOpcodesAndShortRequestsAreUnprocessed) {
    struct Case {
        uint16_t opcode;
        std::vector<uint32_t> words;
    } cases[] = {
        {0x7FFC, {}},          // index 8191, far beyond the table
        {0x0004, {}},          // the empty entry 1
        {0x02E8, {1, 2}},      // entry 186: in the table, nobody handles it
        {0x0010, {halves(8, 8)}},  // screen with one word of two
        {0x0060, {0}},
        {0x00D8, {1, 2}},
    };
    for (const Case &c : cases) {
        // Clearing per case matters, since a report left by the previous opcode would satisfy the
        // check below.
        rtr::diagClear();
        // The send still returns 0, because the transport reports only whether the request was
        // taken, not whether a node processed it.
        EXPECT_EQ(send(c.opcode, c.words), 0);
        EXPECT_TRUE(rtr::diagContains("Unprocessed opcode")) << std::hex << c.opcode;
    }
    EXPECT_EQ(pxn::live().width, W);  // the short screen request changed nothing
    // Opcode beyond 187 entries with bits 0-1 set
    rtr::diagClear();
    // 0x02EF is 751, and 751 shifted right by 2 is 187, the first index past the end of the table.
    send(0x02EF);
    EXPECT_TRUE(rtr::diagContains("Unprocessed opcode 751"));
}

// Walks through the system command, opcode 0, whose first word is a code. The steps depend on
// their order: the table switch must be undone before drawing is checked again, and the stop comes
// last because replies stay off after it.
TEST_F(Transport, SystemCommands) {
    struct Case {
        uint32_t code;
        const char *report;
    } refused[] = {{16, "(16)"}, {13, "(13)"}, {0xFFFFFFFFu, "(-1)"}};
    // Both nodes must complain, since the pipe passes a system command on even when it has refused
    // it. The code is compared unsigned but printed signed, so 0xFFFFFFFF shows as -1.
    for (const Case &c : refused) {
        rtr::diagClear();
        send(0, {c.code});
        EXPECT_TRUE(rtr::diagContains("WARNING: Pipe system command opcode out of range")) << c.code;
        EXPECT_TRUE(rtr::diagContains("WARNING: Pixel system command opcode out of range")) << c.code;
        EXPECT_TRUE(rtr::diagContains(c.report));
    }
    rtr::diagClear();
    // Code 4 is within range but falls in the group that is only reported; the 0x0 in the message
    // is the request's opcode, not the code.
    send(0, {4});
    EXPECT_TRUE(rtr::diagContains("_PNsys_cmd_default: enable has not been called for opcode 0x0"));
    // A type outside 0..2 selects nothing; type 1 leaves only the system entry.
    send(0, {12, 7});
    EXPECT_EQ(rtr::currentTableType(rtr::kPixelNode), 0);
    send(0, {12, 1});
    EXPECT_EQ(rtr::currentTableType(rtr::kPipeNode), 1);
    EXPECT_EQ(rtr::currentTableType(rtr::kPixelNode), 1);
    rtr::diagClear();
    // Under type 1 the pipe has no handler for drawing and does not forward either, so the clear
    // ends at the pipe with a report and the pixel keeps its old colour.
    clear(rgb(1, 2, 3));
    EXPECT_TRUE(rtr::diagContains("Unprocessed opcode"));
    EXPECT_NE(px(0, 0), rgb(1, 2, 3));
    // This works while type 1 is current because the system entry is present in the tables of all
    // three types.
    send(0, {12, 0});
    clear(rgb(1, 2, 3));
    EXPECT_EQ(px(0, 0), rgb(1, 2, 3));
    // Code 2 acts as stop: replies end.
    uint16_t op;
    std::vector<uint32_t> w;
    // Bit 15 is removed when the request is allocated, so 0x82DC is executed as 0x02DC. This reply
    // is fetched before the stop to show that replies did work until then.
    send(0x82DC);
    EXPECT_TRUE(reply(op, w));
    send(0, {2});
    EXPECT_TRUE(pxn::state().stopped);
    send(0x82DC);
    EXPECT_FALSE(reply(op, w));
    EXPECT_EQ(op, rtr::kNoReply);
}

// Requests and replies share one command area, so what tells them apart is a flag and not the
// content. The second half tests the size limit, 308 words or 1232 bytes.
TEST_F(Transport, RepliesAreToldFromLeftoverRequests) {
    uint16_t op = 0;
    std::vector<uint32_t> w;
    // No node answers 0x0C4: the request left in the area is not a reply.
    send(0x80C4, {1, 2});
    EXPECT_FALSE(reply(op, w));
    EXPECT_EQ(op, rtr::kNoReply);
    EXPECT_TRUE(w.empty());
    send(0x82DC);
    ASSERT_TRUE(reply(op, w));
    EXPECT_EQ(op, 0x02DC);
    EXPECT_EQ(w, std::vector<uint32_t>{0});
    // Oversized requests and replies are refused.
    EXPECT_EQ(rtr::transport()->alloc(rtr::hostToNodePath(), 0x004C, 1236), nullptr);
    // The refused allocation also cancelled the pending request, so there is nothing to send and
    // the result is -1.
    EXPECT_EQ(rtr::transport()->send(rtr::hostToNodePath()), -1);
    std::vector<uint32_t> big(309, 7);
    // 309 words make 1236 bytes, one word over the limit, and are refused in both directions; 308
    // words fill the area exactly and come back complete.
    EXPECT_EQ(rtr::sendRequest(0x003C, big.data(), 309), -1);
    EXPECT_EQ(rtr::nodeReply(0x0040, 309, big.data()), -1);
    EXPECT_EQ(rtr::nodeReply(0x0040, 308, big.data()), 0);
    ASSERT_TRUE(reply(op, w));
    EXPECT_EQ(w.size(), 308u);
}

bool g_nestedResult = false;
// Runs inside the dispatch of an outer request, so its own send must be refused. The outcome goes
// into a global because a handler returns nothing.
void nestingHandler(rtr::Request &) { g_nestedResult = rtr::sendRequest(0x004C, nullptr, 0) == -1; }

TEST_F(Transport, SendRefusedWhileAnotherRuns) {
    rtr::installHandler(rtr::kPixelNode, 0x0D8, nestingHandler, 0);
    g_nestedResult = false;
    send(0x00D8);
    // The tables are not cleared when the nodes shut down, so the handler is taken out by hand; a
    // null function puts the entry back to the table's default.
    rtr::installHandler(rtr::kPixelNode, 0x0D8, nullptr, 0);
    EXPECT_TRUE(g_nestedResult);
    EXPECT_TRUE(rtr::diagContains("refused while another request runs"));
}

// With the capture transport installed, requests are stored instead of executed. The scripted
// reply serves one send only: the first 0x8184 gets the sixteen words, the second gets none, yet
// both appear in the list of sent requests, where opcodes are kept without bit 15.
TEST_F(Transport, CaptureRecordsRequestsAndScriptsReplies) {
    rtr::capture::install();
    rtr::capture::script(0x8184, 0x0184, std::vector<uint32_t>(16, 5));
    send(0x8060, {1, 2});
    send(0x8184);
    uint16_t op;
    std::vector<uint32_t> w;
    ASSERT_TRUE(reply(op, w));
    EXPECT_EQ(op, 0x0184);
    EXPECT_EQ(w, std::vector<uint32_t>(16, 5));
    send(0x8184);
    EXPECT_FALSE(reply(op, w));
    ASSERT_EQ(rtr::capture::sent().size(), 3u);
    EXPECT_EQ(rtr::capture::sent()[0].opcode, 0x0060);
    EXPECT_EQ(rtr::capture::sent()[0].words, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(pxn::state().viewport.x0, 0);  // the nodes never saw it
    rtr::capture::uninstall();
    // Uninstalling must leave the in-process transport current again, or later sends would not
    // reach the nodes.
    EXPECT_EQ(rtr::transport(), &rtr::inProcessTransport());
}

// A token counts only if it is the whole word or is followed by a colon, which is why "hostile"
// and "pipeline" select nothing. A name after @host is accepted but not kept, so the host file
// remains the default there, and an empty name after the colon also leaves the default.
TEST(Feedback, Tokens) {
    struct Case {
        const char *value;
        bool hostRecord, hostEcho, pipeRecord, pipeSystemOnly;
        const char *hostFile, *pipeFile;
    } cases[] = {
        {"host", true, false, false, false, "ppmh2p.d", "ppmp2p.d"},
        {"host:cmds.bin,pipe", true, false, true, false, "cmds.bin", "ppmp2p.d"},
        {"@host:x.bin", false, true, false, false, "ppmh2p.d", "ppmp2p.d"},
        {"@pipe", false, false, true, true, "ppmh2p.d", "ppmp2p.d"},
        {"pipe:", false, false, true, false, "ppmh2p.d", "ppmp2p.d"},
        {"host:,@pipe:p.d", true, false, true, true, "ppmh2p.d", "p.d"},
        {"hostile", false, false, false, false, "ppmh2p.d", "ppmp2p.d"},
        {"pipeline", false, false, false, false, "ppmh2p.d", "ppmp2p.d"},
        {"", false, false, false, false, "ppmh2p.d", "ppmp2p.d"},
    };
    for (const Case &c : cases) {
        rtr::FeedbackMode m = rtr::parseFeedback(c.value);
        EXPECT_EQ(m.hostRecord, c.hostRecord) << c.value;
        EXPECT_EQ(m.hostEcho, c.hostEcho) << c.value;
        EXPECT_EQ(m.pipeRecord, c.pipeRecord) << c.value;
        EXPECT_EQ(m.pipeSystemOnly, c.pipeSystemOnly) << c.value;
        EXPECT_EQ(m.hostFile, c.hostFile) << c.value;
        EXPECT_EQ(m.pipeFile, c.pipeFile) << c.value;
    }
}

// Starts the nodes itself, with a recording configuration.
class Recording : public RenderTest {
protected:
    bool startNodes() override { return false; }
    void start(const std::string &feedback) {
        // The variable is read during NODEinit, so it has to be set before the nodes start.
        setenv("PPM_FEEDBACK", feedback.c_str(), 1);
        // A failed ASSERT here leaves only this helper; the calling test carries on with its next
        // statement.
        ASSERT_EQ(rtr::NODEinit(0), 0);
        screen(W, H);
        viewport(0, W - 1, 0, H - 1);
    }
};

// Builds the expected file contents: for each request a header word and then its payload, every
// word with its low byte first. The header 0x00600002 thus becomes the bytes 02 00 60 00.
std::vector<uint8_t> records(std::initializer_list<std::pair<uint16_t, std::vector<uint32_t>>> list) {
    std::vector<uint8_t> out;
    auto put = [&](uint32_t w) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    };
    for (const auto &r : list) {
        put(rtr::recordHeader(r.first, static_cast<uint16_t>(r.second.size())));
        for (uint32_t w : r.second) put(w);
    }
    return out;
}

TEST_F(Recording, StreamsAreRecordedRecordByRecord) {
    std::string hostFile = tmp.file("cmds.bin"), pipeFile = tmp.file("pipe.bin");
    start("host:" + hostFile + ",pipe:" + pipeFile);
    send(0x82DC);
    // Scaled back by 255 the values are about 9.5, 8.5 and 7.5, and the expected colour is 9, 8,
    // 7, so the fraction is dropped. Half a step of distance keeps float error from changing the
    // result.
    std::vector<uint32_t> floats = {fw(9.5f / 255), fw(8.5f / 255), fw(7.5f / 255)};
    send(0x8044, floats);
    // The exit sends the stop command, which is the final record expected in both files, and then
    // closes them, so it has to come before the files are read.
    rtr::NODEexit();
    // These are the payloads of the screen and viewport requests that start() sends; the leading
    // record with 12 and 0 is the table selection sent by NODEinit itself.
    std::vector<uint32_t> scr = {halves(W, H), halves(1280, 1024)}, vp = {halves(0, W - 1), halves(0, H - 1)};
    EXPECT_EQ(readFile(hostFile),
              records({{0, {12, 0}}, {0x10, scr}, {0x60, vp}, {0x2DC, {}}, {0x44, floats}, {0, {0}}}));
    // The pipe passes these on, the colour as the one word it makes.
    EXPECT_EQ(readFile(pipeFile),
              records({{0, {12, 0}}, {0x10, scr}, {0x60, vp}, {0x2DC, {}}, {0x44, {rgb(9, 8, 7)}}, {0, {0}}}));
    // The header word: count in bits 0-15, opcode in bits 16-30.
    EXPECT_EQ(rtr::recordHeader(0x8060, 2), 0x00600002u);
}

// In this mode the pipe writes each request to the file but passes on only opcode 0. Table
// selection, screen and viewport take 12 bytes each and the stop 8, which is 44 before the clear
// is counted.
TEST_F(Recording, PipeSystemOnlyDrawsNothing) {
    std::string pipeFile = tmp.file("p.bin");
    start("@pipe:" + pipeFile);
    EXPECT_EQ(pxn::live().colour, nullptr);  // the screen request never arrived
    clear(rgb(5, 5, 5));
    rtr::NODEexit();
    EXPECT_GT(readFile(pipeFile).size(), 40u);
}

TEST_F(Recording, HostEchoExecutesOnlySystemRequests) {
    start("@host:" + tmp.file("never.bin"));
    EXPECT_EQ(pxn::live().colour, nullptr);
    // The payload is printed word by word: the low half 0x0020 is the width 32 and the high half
    // 0x0018 the height 24.
    EXPECT_TRUE(rtr::diagContains("0x00180020"));  // the screen word, echoed
    // A system command is still executed in echo mode, so the stop reaches the pixel node although
    // the screen request did not.
    send(0, {0});
    EXPECT_TRUE(pxn::state().stopped);
    EXPECT_NE(access(tmp.file("never.bin").c_str(), F_OK), 0);
}

// The directories in the path do not exist, so the file cannot be created. Without a file the
// system-only mode is not switched on either, which is why the clear draws.
TEST_F(Recording, UncreatableFileLeavesTheStreamExecuting) {
    start("@pipe:" + tmp.file("no/such/dir"));
    EXPECT_TRUE(rtr::diagContains("WARNING: Can't open feedback file"));
    clear(rgb(5, 5, 5));
    EXPECT_EQ(px(3, 3), rgb(5, 5, 5));
}

class Startup : public RenderTest {
protected:
    bool startNodes() override { return false; }
};

// Only the low byte of num_boards decides: 0x10 and 1 ask for boards and fail with 2, while 0x100
// has a low byte of 0 and starts in-process. With boards requested, the report depends on whether
// art_exec is configured: without it a line goes to stderr, with it the message goes to the
// diagnostics.
TEST_F(Startup, BoardModeFailsStartUp) {
    struct Case {
        const char *text;
        int32_t rc;
        const char *report;
    } cases[] = {
        {"num_boards=0x10\r\n", 2, nullptr},
        {"num_boards=1\r\nart_exec=node.x\r\n", 2, "NODEinit: PPMapx_create:"},
        {"num_boards=0x100\r\nnum_processors=0\r\n", 0, nullptr},
    };
    for (const Case &c : cases) {
        setenv("PPMCONFIG", tmp.write("cfg.ppm", c.text).c_str(), 1);
        rtr::diagClear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(rtr::NODEinit(0), c.rc) << c.text;
        std::string err = testing::internal::GetCapturedStderr();
        if (c.rc == 2 && !c.report) {
            EXPECT_NE(err.find("init: cannot get node executable (type 0) <art_exec> from config file"),
                      std::string::npos);
        }
        if (c.report) {
            EXPECT_TRUE(rtr::diagContains(c.report));
        }
        EXPECT_EQ(rtr::nodesStarted(), c.rc == 0);
        if (c.rc == 0) {
            // In-process: one pixel node draws every row whatever the record says.
            EXPECT_EQ(rtr::settings().nodeCount, 1);
            screen(4, 4);
            viewport(0, 3, 0, 3);
            clear(rgb(1, 1, 1));
            EXPECT_EQ(mask(rgb(1, 1, 1), 0, 3, 0, 3), "####\n####\n####\n####\n");
        }
        // Called after failed starts as well; there is no path then, so no stop is sent and only
        // the cleanup runs.
        rtr::NODEexit();
    }
}

// A start under a failed allocation must end in 0 or 2, and after the exit no communication area
// may be left, whichever way it went.
TEST_F(Startup, EveryAllocationFailureIsSound) {
    qhtest::forEachAllocationFailure([&] {
        int32_t rc = rtr::NODEinit(0);
        bool ok = rc == 0 || rc == 2;
        if (rc == 0) {
            screen(8, 8);
            clear(rgb(1, 2, 3));
        }
        rtr::NODEexit();
        return ok && rtr::area() == nullptr;
    });
}

TEST_F(Startup, RestartReplacesEverything) {
    ASSERT_EQ(rtr::NODEinit(0), 0);
    screen(8, 8);
    // NODEinit tears down the earlier start first. The screen is not sent again, so there is no
    // colour buffer, and the path count is 2 rather than 4.
    ASSERT_EQ(rtr::NODEinit(0), 0);  // builds again without leaking the first
    EXPECT_EQ(pxn::live().colour, nullptr);
    EXPECT_EQ(rtr::get16(rtr::area() + 8), 2);
}

}  // namespace
