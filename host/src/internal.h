// Shared between the stand-in's source files only.
#pragma once
#include <cstdint>

void qhInternal_log(int32_t kind, const char *text);
