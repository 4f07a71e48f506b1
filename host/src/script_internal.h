// Shared by the host's automation files only.
#pragma once
#include <atomic>
#include <cstdint>

#include "win32/win32.h"

namespace qhscript {

struct HandOffEvents {
    HANDLE request, done, grant;
};
HandOffEvents &events();

// Set by item 134 while a call suspends its thread; taken by the server.
extern std::atomic<int32_t> suspendRequested;
extern std::atomic<int64_t> suspensions;
extern std::atomic<int32_t> withholdEvents;

// The library's per-run state back to the start.
void resetLibrary();
int32_t livePoints();

}  // namespace qhscript
