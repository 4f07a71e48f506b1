// The accelerator's per-view state and the operations its files share.
#ifndef GLACCEL_INTERNAL_H
#define GLACCEL_INTERNAL_H

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdint>

#include "glaccel/glaccel.h"
#include "platform/wgl.h"
#include "quillhost/accel.h"
#include "quillhost/design.h"
#include "quillhost/expression.h"
#include "quillhost/geometry.h"
#include "quillhost/host.h"
#include "quillhost/image_pixel.h"
#include "quillhost/numeric.h"
#include "quillhost/screens.h"
#include "quillhost/view.h"

namespace gla {

constexpr int32_t kOk = 0;
constexpr int32_t kFail = 0x8000;
constexpr int32_t kNoMemory = -116;
constexpr int32_t kMsgList = 399;
enum Msg : int32_t {
    kMsgNotFound = 53,
    kMsgUnreadable = 54,
    kMsgNoList = 55,
    kMsgLoading = 56,
    kMsgRecording = 57,
    kMsgMarker = 58,
};
constexpr int32_t kViews = 8;
constexpr int32_t kStackDepth = 8;
constexpr int32_t kMaxRects = 8;
constexpr size_t kPatternField = 132;  // the material's pattern name field
constexpr size_t kBackgroundName = 128;

// The raster size record of the image services.
struct RasterSize {
    int32_t x, y;
};

struct TextureEntry {
    char name[kPatternField + 1];
    GLuint list;
    int32_t width, height;
    int32_t alphaTest;
    int32_t vertexCoords;
    uint8_t *pixels;
    double matrix[16];
    TextureEntry *next;
};

using Emit3 = void (*)(const GLdouble *);

enum CacheState : int32_t { kCacheNone = 0, kCacheRecording = 1, kCacheValid = 2 };

struct GlViewContext {
    HGLRC context;
    HDC dc;
    HWND hwnd;
    void *window;
    PIXELFORMATDESCRIPTOR pfd;
    int32_t accept;
    int32_t renderMode;
    int32_t view;
    int32_t phase;
    int32_t perspective;
    CameraInfo camera;
    DPoint3d origin, extent;
    double depthRatio;
    Transform stack[kStackDepth];
    Transform *top;
    int32_t depth;
    double glMatrix[16];
    int32_t ctrlState;
    double savedDetail[2];
    int32_t cacheState;
    uint32_t cachedModeBits;
    uint32_t cachedFlags;
    GLuint cacheList;
    int32_t cachedChangeCount;
    DPoint3d cachedOrigin, cachedExtent;
    int32_t viewport[4];
    Emit3 vertex, normal, texCoord;
    int32_t viewportWhole;
    int32_t rectCount;
    int32_t rects[kMaxRects][4];
    int32_t batchOpen, cullOn, doubleBuffered, floatVertices, batchTriangles;
    TextureEntry *patterns, *bumps;
    int32_t patternActive, bumpActive, vertexCoords;
    int32_t styledMode, weight, colour;
    struct {
        char name[kBackgroundName];
        int32_t rect[4];
        GLuint list;
        float colour[4];
    } background;
    float palette[256][4];
};

struct ModuleState {
    const VideoAcceleratorFuncs *previous;
    bool kept;  // a previous table is held (it may be null: no table before)
    KelDesc *desc;
    int32_t *viewCtrlState;
    GlViewContext *current;
    void *currentWindow;
};

extern GlViewContext gViews[kViews];
extern ModuleState gState;
extern const VideoAcceleratorFuncs kTable;

inline const GlViewOptions &options(int32_t view) { return qlOpenGLOptions.views[view & 7]; }
inline GlViewOptions &mutableOptions(int32_t view) { return qlOpenGLOptions.views[view & 7]; }
inline uint32_t viewFlags(int32_t view) { return tcbP->viewFlags[view & 7]; }
inline void *rsc() { return reinterpret_cast<void *>(static_cast<intptr_t>(appRscFileHandle)); }

// Context errors: "QLOPENGL: " and the message in the message dialog.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));

// context.cpp
GlViewContext *recordByView(int32_t view);
GlViewContext *recordByWindow(void *window);
// The record of a window whose context is current (drawing entries), or null.
GlViewContext *drawingRecord(void *window);
bool isOwnContextCurrent(const GlViewContext *r);
void releaseView(GlViewContext *r);
int32_t viewSetup(GlViewContext *r, void *window, int32_t accept, int32_t renderMode, const Transform *base,
                  const CameraInfo *camera, const LightSource *lights, int32_t phase);
void endDrawing(GlViewContext *r);
void titleMarker(GlViewContext *r, bool show);
void enterOverlay();
void leaveOverlay();
void closeBatch(GlViewContext *r);

// update.cpp
bool cacheValid(const GlViewContext *r);
void deleteCacheList(GlViewContext *r);
bool startRecording(GlViewContext *r);
bool endRecording(GlViewContext *r);
void abandonRecording(GlViewContext *r);
bool isRecording(const GlViewContext *r);

// background.cpp
void backgroundRoutine(GlViewContext *r, GLuint list, const uint8_t *rgba, int32_t width, int32_t height);
void freeBackground(GlViewContext *r);
int32_t drawBackground(void *window, int32_t drawNow, intptr_t, const uint8_t *rgb, const int32_t *origin,
                       const int32_t *size);
// RGB rows (w red, w green, w blue per row) to RGBA, bottom row first; null without memory.
uint8_t *rgbRowsToRgba(const uint8_t *rgb, int32_t width, int32_t height, bool bottomFirst);

// draw.cpp
void loadTransform(GlViewContext *r, const Transform &t, bool relative);
int32_t setSymbology(void *window, int32_t value, int32_t colour, int32_t style, int32_t weight);
int32_t pushTransform(void *window, intptr_t, const Transform *t);
int32_t popTransform(void *window);
int32_t drawLineString(void *window, const void *points, int32_t count, int32_t size);
int32_t drawPoint(void *window, const void *point, int32_t size);
int32_t drawTriangleStrip(void *window, const DPoint3d *points, const DPoint3d *normals, const double *uv,
                          int32_t count);
int32_t drawQuadMesh(void *window, const DPoint3d *points, const DPoint3d *normals, const double *uv,
                     int32_t rows, int32_t columns);
int32_t setBackfaceCulling(void *window, int32_t cull, int32_t keepBatch);

// lighting.cpp
void renderState(GlViewContext *r);
void setupLighting(GlViewContext *r, const LightSource *lights);
int32_t setMaterial(void *window, const MaterialInfo *m);
// The cone exponent and cutoff (degrees) of a cone light.
void coneParameters(double angle, double coneAngle, double &exponent, double &cutoff);

// texture.cpp
void freeTextures(GlViewContext *r, bool deleteLists);
// Binds the material's pattern; false when none is bound.
bool bindPattern(GlViewContext *r, const MaterialInfo *m);
// The pattern name of a material, bounded by its field.
size_t patternName(const MaterialInfo *m, char *out /* kPatternField + 1 */);
void textureMatrix(const MaterialInfo *m, double out[16], int32_t &vertexCoords);
// Loads a pattern map into the entry (pixels, size, matrix); 0 or a message number / -116.
int32_t loadPattern(TextureEntry *e, const MaterialInfo *m, bool bump);
// The power-of-two side for a texture side (clamped to maxSide).
int32_t textureSide(int32_t side, int32_t maxSide);

}  // namespace gla

#endif
