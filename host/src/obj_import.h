// OBJ statements into a mesh (positions scaled to design units).
#pragma once
#include <functional>
#include <string>

#include "design_build.h"

namespace qhobj {
// Throws qhb::BuildError("NAME:LINE: message") on damage.
void parse(const char *data, size_t size, const char *name, double scale, qhb::Mesh &m, int32_t colour,
           const std::function<int32_t(const std::string &)> &materialColour, int64_t *ignored);
bool readFile(const char *path, std::string &out);
}  // namespace qhobj
