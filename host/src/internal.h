// Shared between the stand-in's source files only.
#pragma once
#include <cstdint>

void qhInternal_log(int32_t kind, const char *text);

struct Transform;
// Top of the current-transform stack, or null when it is empty or identity.
const Transform *qhCurrTrans_top();

// The address of `name` exported by a loaded host application (an
// identifier only), or null.
void *qhProgram_symbol(const char *name);
