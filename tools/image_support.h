// What the image commands share: status texts, the library's messages as a
// command prints them, image types from names and contents, JPEG orientation.
#pragma once
#include <cstdint>
#include <set>
#include <string>

// "malformed file header (IMGERR_BADHEADER, -154)": every status by its text,
// name and number.
std::string statusText(int32_t status);
// The same, except that "unsupported" for a type the format lists name but
// this build cannot yet read (or, `writing`, write) says "not built yet".
std::string statusText(int32_t status, int32_t type, bool writing);

// The library's messages (the host's message log), printed by a command as
// "quillhost CMD: FILE: text". A text is printed once per file, however many
// times the file is opened.
class MessageReport {
public:
    explicit MessageReport(std::string command) : command_(std::move(command)) {}
    // Messages from now on are about `file`. Also drops what is pending.
    void startFile(const std::string &file);
    // Prints what was logged since the last call and empties the log; true
    // when a decoder said the data is damaged.
    bool flush();

private:
    std::string command_, file_;
    std::set<std::string> shown_;
};

// The type a name's extension gives: the library's table, and ".tiff" (0),
// ".jpeg" and ".jpe" (18), which it does not know; any case. Negative when
// unknown.
int32_t typeFromName(const std::string &path);

// The type to read `path` as: by its contents when they are recognised and
// contradict the extension (a TIFF named .jpg), else by the extension; -1
// lets the library decide. `note` gets a line to show for a contradiction.
int32_t inputType(const std::string &path, std::string *note);

// The type's name ("TIFF LZW"), or its number.
std::string typeName(int32_t type);

// EXIF orientation of a JPEG file (1..8), or 0 when it has none.
int32_t jpegOrientation(const std::string &path);
// "top-left" ... for orientations 1..8.
const char *orientationName(int32_t orientation);
