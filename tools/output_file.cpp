/*
 * Writes an output through a temporary and swaps it in at the end, while keeping the temporary's
 * name where a signal handler can read it. The OutputFile constructor settles the real target,
 * reserves a slot in the fixed table and lets mkstemps complete the name there; commit renames,
 * discard unlinks, and both then free the slot. The handler shares that table and gSignal with the
 * normal code: the first stop only sets gSignal, which callers poll through stopSignal, and a
 * further one unlinks what the live slots name and exits.
 */
#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Temporaries the signal handler may have to remove: fixed storage, since a
// handler can touch nothing else. A slot is reserved (2) while its name is
// made and marked live (1) once the file exists under a complete name.
constexpr int kSlots = 8;
char gSlotPath[kSlots][PATH_MAX + 64];
volatile std::sig_atomic_t gSlotUsed[kSlots];
volatile std::sig_atomic_t gSignal = 0;

int reserveSlot(const std::string &name) {
    if (name.size() >= sizeof gSlotPath[0]) return -1;
    for (int i = 0; i < kSlots; ++i)
        if (!gSlotUsed[i]) {
            gSlotUsed[i] = 2;
            std::memcpy(gSlotPath[i], name.c_str(), name.size() + 1);
            return i;
        }
    return -1;
}

void releaseSlot(const std::string &path) {
    for (int i = 0; i < kSlots; ++i)
        if (gSlotUsed[i] == 1 && path == gSlotPath[i]) gSlotUsed[i] = 0;
}

void onStopSignal(int sig) {
    if (!gSignal) {
        gSignal = sig;
        return;
    }
    // Asked again: the work did not reach a stop check soon enough.
    for (int i = 0; i < kSlots; ++i)
        if (gSlotUsed[i] == 1) ::unlink(gSlotPath[i]);
    static const char kMsg[] = "\nquillhost: stopped\n";
    ssize_t ignored = ::write(STDERR_FILENO, kMsg, sizeof kMsg - 1);
    (void)ignored;
    ::_exit(128 + sig);
}

std::string errnoText(int e) { return std::strerror(e); }

}  // namespace

OutputFile::OutputFile(const std::string &path) : path_(path), target_(path) {
    struct stat st {};
    char resolved[PATH_MAX];
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(path.c_str(), resolved))
        target_ = resolved;
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error_ = "cannot create " + path + ": " + errnoText(EISDIR);
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            // A device or pipe is written in place; there is nothing to replace.
            temp_ = target_;
            direct_ = true;
            return;
        }
        // rename needs write permission only on the folder, so without this test a read-only
        // output would be replaced.
        if (::access(target_.c_str(), W_OK) != 0) {
            error_ = "cannot create " + path + ": " + errnoText(errno);
            return;
        }
        hadTarget_ = true;
        mode_ = st.st_mode & 07777;
    }
    const size_t slash = target_.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
    // "out/plan.svg" gives "out/.plan-XXXXXX.svg", and mkstemps is told to skip the 4 characters
    // of ".svg"; ".plan" has its only dot in front, so it counts as having no extension.
    std::string name = dir + "." + base.substr(0, dot == 0 ? base.size() : dot) + "-XXXXXX" + ext;
    const int slot = reserveSlot(name);
    if (slot < 0) {
        error_ = "cannot create " + path + ": " + errnoText(name.size() >= PATH_MAX ? ENAMETOOLONG : EMFILE);
        return;
    }
    int fd = ::mkstemps(gSlotPath[slot], static_cast<int>(ext.size()));
    if (fd < 0) {
        int e = errno;
        gSlotUsed[slot] = 0;
        error_ = "cannot create " + path + ": " + errnoText(e);
        return;
    }
    ::close(fd);
    gSlotUsed[slot] = 1;
    temp_ = gSlotPath[slot];
    if (!hadTarget_) {
        // The mask can only be read by setting it, so it is put straight back; 022 gives mode
        // 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode_ = 0666u & ~static_cast<unsigned>(mask);
    }
}

OutputFile::~OutputFile() {
    if (!committed_) discard();
}

void OutputFile::discard() {
    if (temp_.empty() || committed_) return;
    if (!direct_) {
        ::unlink(temp_.c_str());
        releaseSlot(temp_);
    }
    temp_.clear();
}

bool OutputFile::commit() {
    if (temp_.empty()) return false;
    if (direct_) {
        committed_ = true;
        return true;
    }
    // On disk before it takes the output's name, so that a crash cannot
    // leave an empty file where the old one was.
    int fd = ::open(temp_.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    // mkstemps makes the file 0600, so the mode is set before the rename and the output does not
    // appear with the wrong one.
    if (::chmod(temp_.c_str(), mode_) != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
        // The message is built before discard, whose unlink may change errno.
        error_ = "cannot replace " + path_ + ": " + errnoText(errno);
        discard();
        return false;
    }
    releaseSlot(temp_);
    committed_ = true;
    return true;
}

void installStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // All three are blocked while the handler runs, so a second stop cannot interrupt it halfway
    // through recording the first.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

int stopSignal() { return gSignal; }

int stopExitStatus() { return 128 + (gSignal ? gSignal : SIGINT); }
