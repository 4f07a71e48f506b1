// `quillhost render DESIGN --gl ...`: a view drawn through the OpenGL view
// accelerator into an image file.
#pragma once
#include <string>
#include <vector>

int runGlRender(const std::vector<std::string> &args);
