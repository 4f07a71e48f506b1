// Safe output files for every command that writes one, and the stop signals.
//
//   OutputFile out(path);
//   if (!out.ok()) { report out.error(); }       // "cannot create PATH: reason"
//   write to out.tempPath() ...
//   if (written && !stopSignal()) ok = out.commit();   // rename over PATH
//   // any other exit (failure, stop, return, exception) removes the temporary
//
// The writer only ever sees a temporary file in the output's folder (so the
// final rename stays on one file system and is atomic); the output itself is
// replaced only by a complete file. A stop, a signal or a failure removes the
// temporary and nothing else, so an existing output (also when it is the
// input) stays as it was.
#pragma once
#include <csignal>
#include <string>

class OutputFile {
public:
    // Creates the temporary beside `path`: ".NAME-XXXXXX.EXT" in the same
    // folder, with the extension kept for writers that look at it. A symbolic
    // link as `path` is followed, so the link stays and its target is replaced.
    // An existing output that the user cannot write is refused.
    explicit OutputFile(const std::string &path);
    ~OutputFile();  // removes the temporary unless committed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool ok() const { return !temp_.empty(); }
    // Why the temporary could not be made, or why commit failed.
    const std::string &error() const { return error_; }
    const std::string &path() const { return path_; }
    const char *tempPath() const { return temp_.c_str(); }

    // Renames the temporary over the output (mode: the replaced file's, or
    // the usual one for a new file). False, with error(), on failure; the
    // temporary is then removed.
    bool commit();
    // Removes the temporary now; later calls do nothing.
    void discard();

private:
    std::string path_, target_, temp_, error_;
    bool hadTarget_ = false, direct_ = false, committed_ = false;
    unsigned mode_ = 0;
};

// SIGINT, SIGTERM and SIGHUP alike: the first one is recorded (stopSignal)
// so that the stop function asks the library to stop; a second one removes
// the temporaries of live OutputFiles and ends the program at once. A limit
// on file size (SIGXFSZ) becomes a failed write instead of killing the
// program with the temporary left behind.
void installStopSignals();
// The stop signal received, or 0.
int stopSignal();
// The exit status for a stop by signal: 128 + its number.
int stopExitStatus();
