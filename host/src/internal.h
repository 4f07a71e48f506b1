// Shared between the stand-in's source files only.
#pragma once
#include <cstdint>

void qhInternal_log(int32_t kind, const char *text);

struct Transform;
// Top of the current-transform stack, or null when it is empty or identity.
const Transform *qhCurrTrans_top();
