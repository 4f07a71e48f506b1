// The design the stand-in holds: element streams per file and the tables
// beside them. Shared by the design, view, design-file and OBJ sources.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "quillhost/design.h"
#include "quillhost/view.h"

namespace qhd {

struct FileStore {
    bool loaded = false;
    std::string path;
    std::vector<uint8_t> bytes;          // the element stream
    std::vector<uint32_t> offsets;       // start of each element (its position)
    std::unordered_map<int32_t, int32_t> tags;      // association tag -> position
    std::unordered_map<std::string, int32_t> shared; // shared cell definition name -> position
};

struct MaterialEntry {
    MaterialInfo info{};
    int32_t file = -1;  // -1: every file
    std::vector<std::pair<int32_t, int32_t>> assign;  // (level 1..64, colour)
};

struct Store {
    FileStore files[KEL_MAX_FILES];
    int32_t fileCount = 1;
    std::vector<KelRefFile> refs;
    // (file << 32 | position) -> pattern elements, each one element's bytes
    std::map<uint64_t, std::vector<std::vector<uint8_t>>> patterns;
    std::vector<MaterialEntry> materials;
    std::vector<LightSource> lights;     // the design's lights (next links unused here)
    std::vector<std::vector<uint8_t>> colourTable;  // unused: the table lives with the screens
};

Store &current();
// Replaces the design with `s` (and its settings with `tcb`).
void replace(std::unique_ptr<Store> s, const Tcb &tcb);
// Appends one element's bytes (already checked) to a file; its position,
// or -1 (file not loaded, or full).
int32_t appendRaw(Store &s, int32_t file, const uint8_t *el, uint32_t n);
// Appends a descriptor tree depth-first; 0 or an error.
int32_t appendTree(Store &s, int32_t file, const ElementDescr *d, int32_t *position);
// Sets every default of a fresh design into `tcb`.
void defaultSettings(Tcb &tcb);
void touch();
// A camera view record looking from eye to target (kelView_setCameraParameters's rule).
int32_t cameraRecord(KelViewRecord &r, CameraInfo &cam, const DPoint3d *eye, const DPoint3d *target,
                     const DPoint3d *up, double lens, double aspect, double front, double back);

}  // namespace qhd

namespace qhel {
// Box of one element's own geometry (no components); false when empty.
bool elementBox(const uint8_t *el, uint32_t n, double lo[3], double hi[3]);
// Writes the range block (scan format; empty boxes as lo > hi).
void writeRange(uint8_t *el, uint32_t n, const double lo[3], const double hi[3], bool empty);
}  // namespace qhel
