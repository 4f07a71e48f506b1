// Pattern textures: found along the texture path, read through the image
// services, keyed, scaled to powers of two and uploaded once into a list.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "internal.h"
#include "quillhost/image.h"

namespace gla {

namespace {

// Texture-matrix offsets sit in elements 8 and 9 (the r row), where they do
// not move a two-dimensional pattern; true would also put them in 12 and 13.
constexpr bool kOffsetsShiftPattern = false;

// Releases the entry's memory in either case. With deleteList false the GL list is left alone,
// since deleting it needs the context that holds it to be current.
void freeEntry(TextureEntry *e, bool deleteList) {
    if (!e) return;
    if (e->pixels) dlmSystem_kelFree(e->pixels);
    if (e->list && deleteList) glDeleteLists(e->list, 1);
    dlmSystem_kelFree(e);
}

// Clears the caller's head pointer first, so the chain is never reachable half freed, and reads
// each next pointer before its entry goes.
void freeChain(TextureEntry *&chain, bool deleteLists) {
    TextureEntry *e = chain;
    chain = nullptr;
    while (e) {
        TextureEntry *n = e->next;
        freeEntry(e, deleteLists);
        e = n;
    }
}

// Uploads the entry into a new list (first use) or replays it.
bool applyEntry(GlViewContext *r, TextureEntry *e) {
    glDisable(GL_LIGHTING);
    if (!e->list) {
        GLuint list = glGenLists(1);
        if (!list) return false;
        // Errors left by earlier calls are drained, so that the check after glEndList speaks for
        // this list alone.
        while (glGetError() != GL_NO_ERROR) {
        }
        // Compiling and executing together makes the first use take effect at once, just as a
        // later glCallList does.
        glNewList(list, GL_COMPILE_AND_EXECUTE);
        glTexImage2D(GL_TEXTURE_2D, 0, 4, e->width, e->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, e->pixels);
        glEnable(GL_TEXTURE_2D);
        if (e->alphaTest) glEnable(GL_ALPHA_TEST);
        else glDisable(GL_ALPHA_TEST);
        glMatrixMode(GL_TEXTURE);
        glLoadMatrixd(e->matrix);
        glMatrixMode(GL_MODELVIEW);
        glEndList();
        if (glGetError() != GL_NO_ERROR) {
            glDeleteLists(list, 1);
            return false;
        }
        // GL copied the texels into the list while compiling, so the client copy can go. After a
        // failure the pixels stay with the entry and freeEntry releases them.
        dlmSystem_kelFree(e->pixels);
        e->pixels = nullptr;
        e->list = list;
    } else {
        glCallList(e->list);
    }
    // Lighting is off, so the white current colour leaves the texels unchanged under GL's default
    // texture environment.
    const GLfloat white[4] = {1, 1, 1, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, white);
    glColor3f(1, 1, 1);
    (void)r;
    return true;
}

// Prints through "%s" so that a percent sign in the finished message is not read as a format.
void reportLoad(int32_t code, const char *name) {
    char text[256] = "";
    if (kelOutput_rscsPrintf(text, rsc(), kMsgList, code, name) == 0) kelOutput_error("%s", text);
}

}  // namespace

// The field may fill all kPatternField bytes without a terminator, so out needs one byte more than
// that. A result of 0 means that the material names no pattern.
size_t patternName(const MaterialInfo *m, char *out) {
    const char *field = m->patternMap;
    const void *end = std::memchr(field, '\0', kPatternField);
    const size_t n = end ? size_t(static_cast<const char *>(end) - field) : kPatternField;
    std::memcpy(out, field, n);
    out[n] = '\0';
    return n;
}

// Rounds up to a power of two, capped by the largest one within maxSide. With a maximum of 1024,
// side 300 gives 512 and side 3000 gives 1024; with a maximum of 1000 the cap is 512. Comparing
// with maxSide / 2 keeps the doubling from overflowing.
int32_t textureSide(int32_t side, int32_t maxSide) {
    if (side <= 0) return 0;
    int32_t limit = 1;
    while (limit <= maxSide / 2) limit *= 2;  // the largest power of two within the maximum
    int32_t p = 1;
    while (p < side && p < limit) p *= 2;
    return p;
}

// Builds a column-major matrix that scales, rotates and flips the pattern. Mapping mode 1 also
// sets vertexCoords, takes the sizes in units of U and turns the offsets into texture space; the
// other modes use the offsets as they are.
void textureMatrix(const MaterialInfo *m, double out[16], int32_t &vertexCoords) {
    const double theta = m->patternAngle * M_PI / 180;
    const double c = std::cos(theta), s = std::sin(theta);
    vertexCoords = m->mappingMode == 1;
    const double f1 = double(tcbP->unitFactor1), f2 = double(tcbP->unitFactor2);
    double U;
    if (m->unitsMode == 1) U = f1 * f2;
    else if (m->unitsMode == 2) U = f2;
    else U = m->mappingMode == 1 ? f1 * f2 : 1;
    // Written as a negated comparison so that NaN counts as zero too and never becomes a divisor.
    auto zero = [](double v) { return !(std::fabs(v) > 1e-10); };
    const double ou = m->patternOffset[0], ov = m->patternOffset[1];
    double su, sv, tu, tv, a, b, e, g;
    if (m->mappingMode == 1) {
        // a zero unit factor scales like a zero size
        su = zero(m->patternSize[0]) || U == 0 ? 1 : 1 / (m->patternSize[0] * U);
        sv = zero(m->patternSize[1]) || U == 0 ? 1 : 1 / (m->patternSize[1] * U);
        if (m->flags & (1u << 7)) sv = -sv;
        a = su * c;
        b = su * s;
        e = sv * s;
        g = -sv * c;
        // At angle 0 with size 2 by 2, U = 1000 and offset (1, 0), a is 1/2000, so tu = -0.5 and
        // tv = 1.
        tu = -U * (ou * a + ov * b);
        tv = 1 - U * (ou * e + ov * g);
    } else {
        if (m->unitsMode == 1 || m->unitsMode == 2) {
            // Under these two units modes the pattern size is ignored.
            su = sv = 1;
        } else {
            su = zero(m->patternSize[0]) ? 1 : 1 / m->patternSize[0];
            sv = zero(m->patternSize[1]) ? 1 : 1 / m->patternSize[1];
        }
        if (m->flags & (1u << 7)) sv = -sv;
        a = su * c;
        b = su * s;
        e = sv * s;
        g = -sv * c;
        tu = ou;
        tv = ov;
    }
    std::fill(out, out + 16, 0.0);
    out[0] = a;
    out[1] = e;
    out[4] = b;
    out[5] = g;
    out[8] = tu;
    out[9] = tv;
    out[10] = out[15] = 1;
    if (kOffsetsShiftPattern) {
        out[12] = tu;
        out[13] = tv;
    }
}

// Returns 0 or a message code. Each failure path frees its own image buffers, while the entry
// stays the caller's to free. Pixels, sizes, matrix and name are set once nothing more can fail.
int32_t loadPattern(TextureEntry *entry, const MaterialInfo *m, bool bump) {
    char name[kPatternField + 1];
    patternName(m, name);
    char dev[KEL_MAXPATH] = "", dir[KEL_MAXPATH] = "", base[KEL_MAXPATH] = "", ext[KEL_MAXPATH] = "";
    char textureDir[KEL_MAXPATH] = "";
    kelFile_parseName(tcbP->dgnFileName, dev, dir, base, nullptr);
    kelFile_buildName(textureDir, dev, dir, base, nullptr);
    char pathList[KEL_MAXPATH + 64];
    // The bump flag merely swaps the first two places of the search list.
    std::snprintf(pathList, sizeof pathList, bump ? "QL_BUMP;QL_PATTERN;QL_IMAGE;%s;QL_DEF"
                                                  : "QL_PATTERN;QL_BUMP;QL_IMAGE;%s;QL_DEF",
                  textureDir);
    char found[KEL_MAXPATH] = "";
    // The name is tried as given first, then without device and folder, which helps when the
    // material stores a path from elsewhere.
    kelFile_parseName(name, nullptr, nullptr, base, ext);
    char shortName[KEL_MAXPATH] = "";
    kelFile_buildName(shortName, nullptr, nullptr, base, ext);
    if (kelFile_find(found, name, pathList, ".rgb") != 0 && kelFile_find(found, shortName, pathList, ".rgb") != 0)
        return kMsgNotFound;
    char text[KEL_RSC_STRING_MAX] = "";
    if (kelOutput_rscsPrintf(text, rsc(), kMsgList, kMsgLoading, shortName) == 0) kelOutput_status("%s", text);
    int32_t type = kelImage_typeFromExtension(found);
    if (type < 0) type = 1;
    uint8_t *rgb = nullptr;
    RasterSize size{0, 0};
    if (kelImage_readFileToRGB(&rgb, reinterpret_cast<ImageSize *>(&size), found, type, nullptr, nullptr) != 0 ||
        !rgb) {
        // A failed read may still have handed over a buffer.
        if (rgb) dlmSystem_kelFree(rgb);
        return kMsgUnreadable;
    }
    if (size.x <= 0 || size.y <= 0) {
        dlmSystem_kelFree(rgb);
        return kMsgUnreadable;
    }
    const size_t w = size_t(size.x), hgt = size_t(size.y);
    // Keeps w * hgt * 4 within size_t before any buffer of that size is made; the check above has
    // ruled out a zero divisor.
    if (w > std::numeric_limits<size_t>::max() / 4 / hgt) {
        dlmSystem_kelFree(rgb);
        return kNoMemory;
    }
    uint8_t *rgba = rgbRowsToRgba(rgb, size.x, size.y, false);
    if (!rgba) {
        dlmSystem_kelFree(rgb);
        return kNoMemory;
    }
    entry->alphaTest = (m->flags & (1u << 1)) != 0;
    if (entry->alphaTest) {
        // The first pixel's colour is the key unless the image supplies a background colour of its
        // own.
        uint8_t key[4] = {rgba[0], rgba[1], rgba[2], 255};
        uint8_t bg[4];
        if (kelImage_getImageBgColor(bg, found, type) == 0) std::memcpy(key, bg, 3);
        // the key is a colour: red, green and blue compare, not the stored alpha
        for (size_t i = 0; i < w * hgt; ++i) {
            uint8_t *p = rgba + 4 * i;
            if (p[0] == key[0] && p[1] == key[1] && p[2] == key[2]) p[3] = 0;
        }
    }
    dlmSystem_kelFree(rgb);
    // The starting value of 1024 stands if the query stores nothing.
    GLint maxSide = 1024;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    // An image of 300 by 200 becomes 512 by 256 under a maximum of 1024.
    const int32_t tw = textureSide(size.x, maxSide), th = textureSide(size.y, maxSide);
    if (tw != size.x || th != size.y) {
        auto *scaled = static_cast<uint8_t *>(dlmSystem_kelMalloc(size_t(tw) * size_t(th) * 4));
        if (!scaled) {
            dlmSystem_kelFree(rgba);
            return kNoMemory;
        }
        // Scaling comes after the keying, so alpha is filtered along with the colours and the rims
        // of keyed areas can get values between 0 and 255.
        GLint st = gluScaleImage(GL_RGBA, size.x, size.y, GL_UNSIGNED_BYTE, rgba, tw, th, GL_UNSIGNED_BYTE, scaled);
        dlmSystem_kelFree(rgba);
        if (st != 0) {
            dlmSystem_kelFree(scaled);
            return st == GLU_OUT_OF_MEMORY ? kNoMemory : kMsgUnreadable;
        }
        rgba = scaled;
    }
    entry->pixels = rgba;
    entry->width = tw;
    entry->height = th;
    textureMatrix(m, entry->matrix, entry->vertexCoords);
    std::memcpy(entry->name, name, sizeof entry->name);
    kelOutput_status("%s", "");
    return 0;
}

void freeTextures(GlViewContext *r, bool deleteLists) {
    freeChain(r->patterns, deleteLists);
    freeChain(r->bumps, deleteLists);
    r->patternActive = r->bumpActive = 0;
}

// Returns true with the pattern active, loading it on the first use of its name. Without a name,
// or in a view that hides patterns, it switches texturing off and lighting back on.
bool bindPattern(GlViewContext *r, const MaterialInfo *m) {
    char name[kPatternField + 1];
    if (patternName(m, name) == 0 || !(viewFlags(r->view) & KEL_VIEW_PATTERNS_SHOWN)) {
        r->patternActive = r->bumpActive = 0;
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_ALPHA_TEST);
        glEnable(GL_LIGHTING);
        return false;
    }
    for (TextureEntry *e = r->patterns; e; e = e->next) {
        if (std::strcmp(e->name, name) != 0) continue;
        if (!applyEntry(r, e)) return false;
        r->patternActive = 1;
        r->vertexCoords = e->vertexCoords;
        return true;
    }
    // a texture upload cannot go into the recording: this update is not cached
    abandonRecording(r);
    // Zeroed memory matters: a null list makes applyEntry upload, and null fields let freeEntry
    // skip what was never made.
    auto *e = static_cast<TextureEntry *>(dlmSystem_kelCalloc(1, sizeof(TextureEntry)));
    if (!e) return false;
    int32_t code = loadPattern(e, m, false);
    if (code == 0 && !applyEntry(r, e)) code = kMsgNoList;
    // A failed entry is not linked into the chain, so the next bind of that name tries the load
    // again.
    if (code != 0) {
        reportLoad(code, name);
        freeEntry(e, true);
        return false;
    }
    e->next = r->patterns;
    r->patterns = e;
    r->patternActive = 1;
    r->vertexCoords = e->vertexCoords;
    return true;
}

}  // namespace gla
