// The lit, depth-tested scene that the accelerator and a plain OSMesa
// program both draw: two overlapping quads of two materials, one distant
// light, in design coordinates of view 0's top view.
#pragma once

namespace scene {

constexpr int W = 64, H = 48;

struct Material {
    double base[3], ambient, diffuse, specular[3], specularCoeff, finish;
};

struct Quad {
    double x0, y0, x1, y1, z;  // local pixels and view depth
    double normal[3];
    Material m;
};

constexpr Quad kQuads[2] = {
    {6, 6, 40, 34, 300, {0, 0, 1}, {{0.9, 0.3, 0.2}, 0.4, 0.8, {1, 1, 1}, 0.5, 3}},
    {20, 14, 58, 44, 600, {0.3, 0, 1}, {{0.2, 0.6, 0.9}, 0.6, 0.7, {0.5, 0.5, 0.5}, 0.2, 1}},
};

// The light travels along this direction (design axes); colour x intensity.
constexpr double kLightDirection[3] = {0.3, -0.5, -0.8};
constexpr double kLightColour[3] = {1, 0.95, 0.9};
constexpr double kAmbient[3] = {0.25, 0.25, 0.3};  // global ambient

}  // namespace scene
