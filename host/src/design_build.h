// Building elements as byte trees (design files, OBJ meshes): each element's
// bytes, its components, and pattern elements; finished bottom-up (ranges,
// component word counts) and appended to a file or turned into descriptors.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "design_store.h"
#include "element_bytes.h"

namespace qhb {

// A refused value: the message and, for design files, the node it is about.
struct BuildError : std::runtime_error {
    explicit BuildError(const std::string &m, int64_t node = -1) : std::runtime_error(m), node(node) {}
    int64_t node;
};

struct Built {
    std::vector<uint8_t> b;
    std::vector<Built> kids;
    std::vector<std::vector<uint8_t>> pattern;  // pattern elements (simple elements)
};

struct Common {
    int32_t level = 1, colour = 0, weight = 0, style = 0, cls = 0;
    int32_t fill = -1;
    bool hole = false;
    int32_t tag = 0;
};

// Starts an element of `type` with `fixed` bytes (type-specific fields zeroed).
Built start(int32_t type, uint32_t fixed, const Common &c);
// Appends a user-data linkage (data from its number word, as findLinkage gives).
void addLinkage(Built &e, int32_t number, const uint8_t *data, uint32_t bytes);
// Sets words to follow, component counts and ranges over the tree; throws
// when an element or a complex element grows past the limits.
void finish(Built &e, int32_t depth = 0);
// Transforms every element of a tree (before finish); throws when a result
// does not fit in design units.
void transformTree(Built &e, const Transform &t);
// Appends a finished tree to a file of a store (and its pattern elements).
void append(qhd::Store &s, int32_t file, const Built &e);
// A finished tree as a new descriptor chain; 0, -116.
int32_t toDescr(ElementDescr **out, const Built &e);

// A polygon mesh: positions, normals, texture coordinates and faces whose
// corners index them (-1: none), with a colour per face.
struct Mesh {
    std::vector<DPoint3d> v, vn;
    std::vector<DPoint2d> vt;
    std::vector<uint32_t> faceStart;   // corners of face i: [faceStart[i], faceStart[i+1])
    std::vector<int32_t> cv, ct, cn;   // per corner
    std::vector<int32_t> faceColour;
    std::vector<uint8_t> faceIsLine;   // an `l` statement: a polyline, not a face
    void addFace(int32_t colour, bool line) {
        if (faceStart.empty()) faceStart.push_back(0);
        faceStart.push_back(static_cast<uint32_t>(cv.size()));
        faceColour.push_back(colour);
        faceIsLine.push_back(line ? 1 : 0);
    }
    size_t faces() const { return faceColour.size(); }
};

// A mesh cell (type 2): a 3-D shape per face (a complex shape of line
// strings beyond 100 vertices), line strings for polylines; positions in
// design units already.
Built meshCell(const Mesh &m, const Common &c, const char *name);

// Cell header (type 2) with origin (design units) and matrix.
Built cellHeader(const Common &c, const char *name, const DPoint3d &origin, const RotMatrix &m, bool threeD);

constexpr uint32_t kMaxFaceCorners = 1u << 20;
constexpr size_t kMaxMeshItems = 20000000;

}  // namespace qhb
