// Symbology, the transform stack and the drawing entries.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "internal.h"

namespace gla {

// Turns the host's rows of 3 by 4 into OpenGL's columns of 4 by 4, so the x translation in
// form3d[0][3] lands in m[12]. glMatrix keeps the matrix as it was sent, which for a relative call
// is the step and not the full transform.
void loadTransform(GlViewContext *r, const Transform &t, bool relative) {
    double m[16] = {t.form3d[0][0], t.form3d[1][0], t.form3d[2][0], 0, t.form3d[0][1], t.form3d[1][1],
                    t.form3d[2][1], 0, t.form3d[0][2], t.form3d[1][2], t.form3d[2][2], 0,
                    t.form3d[0][3], t.form3d[1][3], t.form3d[2][3], 1};
    std::memcpy(r->glMatrix, m, sizeof m);
    if (relative) glMultMatrixd(m);
    else glLoadMatrixd(m);
}

// Without a style, weight and colour go to OpenGL, and only when they differ from the last ones.
// With a style the values go to the host, which then draws the lines through styled.
int32_t setSymbology(void *window, int32_t value, int32_t colour, int32_t style, int32_t weight) {
    GlViewContext *r = drawingRecord(window);
    if (!r) return kOk;
    closeBatch(r);
    if (style != r->styledMode) {
        r->styledMode = style;
        // Host drawing and OpenGL share the window but queue separately. Whichever was in use is
        // flushed at the switch, so its output comes first. The -1 values then force weight and
        // colour to be sent again.
        if (style) glFlush();
        else GdiFlush();
        r->weight = -1;
        r->colour = -1;
        kelGraph_setWindowLineStyle(window, 1, 1, 1, 1);
        kelGraph_setWindowLineStyle(window, 0, 0, 0, 0);
    }
    if (style) {
        kelGraph_setWindowLineStyle(window, value, colour, style, weight);
        return kOk;
    }
    colour &= 0xFFFFFF;
    if (weight != r->weight) {
        r->weight = weight;
        // Weight 0 is a line one pixel wide, weight 3 one of four.
        glLineWidth(GLfloat(weight) + 1);
        glPointSize(GLfloat(weight) + 1);
    }
    if (colour != r->colour) {
        r->colour = colour;
        // beyond the palette the current GL colour stays
        if (colour < 256) glColor3fv(r->palette[colour]);
    }
    return kOk;
}

int32_t pushTransform(void *window, intptr_t, const Transform *t) {
    GlViewContext *r = drawingRecord(window);
    if (!r || !t) return kOk;
    closeBatch(r);
    if (r->depth >= kStackDepth - 1) {
        report("Transform stack overflow, view %d", r->view + 1);
        return kOk;
    }
    // Taken before top moves on; the old level stays intact in its own slot, so the pointer
    // remains good for the inverse below.
    const Transform *previous = r->top;
    r->depth += 1;
    r->top = &r->stack[r->depth];
    *r->top = *t;
    for (int j = 0; j < 4; ++j) r->top->form3d[2][j] *= r->depthRatio;
    glPushMatrix();
    if (r->cacheState == kCacheNone) {
        loadTransform(r, *r->top, false);
        return kOk;
    }
    // With a cache in play the list must hold the step from the level below, not an absolute
    // matrix. Since previous * (inverse * top) = top, the result on screen is the same: going from
    // a scale of 2 to one of 6 sends a scale of 3.
    Transform inverse, relative;
    if (kelTMatrix_getInverse(&inverse, previous) != 0) {
        // a singular previous top has no relative form: this update is not cached
        abandonRecording(r);
        loadTransform(r, *r->top, false);
        return kOk;
    }
    kelTMatrix_multiply(&relative, &inverse, r->top);
    loadTransform(r, relative, true);
    return kOk;
}

int32_t popTransform(void *window) {
    GlViewContext *r = drawingRecord(window);
    if (!r) return kOk;
    closeBatch(r);
    // Level 0 holds the base transform from viewSetup and can't be popped. glPopMatrix brings back
    // the matrix saved by the matching push, so nothing is loaded again.
    if (r->depth <= 0) {
        report("Transform stack underflow, view %d", r->view + 1);
        return kOk;
    }
    r->depth -= 1;
    r->top = &r->stack[r->depth];
    glPopMatrix();
    return kOk;
}

namespace {

constexpr int32_t kStyledMax = 200;

// Points of any coordinate size as doubles (at most `max`).
int32_t widen(const void *points, int32_t count, int32_t size, DPoint3d *out, int32_t max) {
    const auto *b = static_cast<const uint8_t *>(points);
    int32_t n = std::min(count, max);
    for (int32_t i = 0; i < n; ++i) {
        if (size == 2) {
            int16_t v[3];
            std::memcpy(v, b + size_t(i) * 6, 6);
            out[i] = {double(v[0]), double(v[1]), double(v[2])};
        } else if (size == 4) {
            int32_t v[3];
            std::memcpy(v, b + size_t(i) * 12, 12);
            out[i] = {double(v[0]), double(v[1]), double(v[2])};
        } else {
            std::memcpy(&out[i], b + size_t(i) * 24, 24);
        }
    }
    return n;
}

// Converting a double outside the int range is undefined in C++, so the ends are handled first.
// NaN passes both tests, and the caller must sort it out beforehand.
int32_t clampToInt(double v) {
    if (v <= double(INT32_MIN)) return INT32_MIN;
    if (v >= double(INT32_MAX)) return INT32_MAX;
    return int32_t(v);  // toward zero
}

// Lines and points in a line style go to the host's drawing, projected
// through OpenGL's matrices.
void styled(void *window, const void *points, int32_t count, int32_t size, bool line) {
    if (size != 2 && size != 4 && size != 8) return;
    DPoint3d p[kStyledMax];
    const int32_t n = widen(points, count, size, p, kStyledMax);
    GLdouble model[16], proj[16];
    GLint vp[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, proj);
    glGetIntegerv(GL_VIEWPORT, vp);
    KelRect cr{0, 0, 0, 0};
    kelWindow_contentRectGet(&cr, window);
    // A negative height makes gluProject count y from the top, as the host does. With a content
    // bottom of 599 and a viewport at 0 of height 600, vp[1] is 600 and vp[3] is -600, so the
    // upper edge comes out at 600 - 600 = 0. Points that can't be projected are left out and the
    // line joins their neighbours.
    vp[1] = cr.y1 + 1 - vp[1];
    vp[3] = -vp[3];
    KelIPoint out[kStyledMax];
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        GLdouble x, y, z;
        if (gluProject(p[i].x, p[i].y, p[i].z, model, proj, vp, &x, &y, &z) != GL_TRUE || !std::isfinite(x) ||
            !std::isfinite(y))
            continue;
        out[m++] = {clampToInt(x), clampToInt(y)};
    }
    if (!m) return;
    if (line) kelWindow_lineStringDraw(window, out, m, 0);
    else kelWindow_pointDraw(window, out[0].x, out[0].y, 0);
}

void vertices(GlViewContext *r, const void *points, int32_t count, int32_t size) {
    const auto *b = static_cast<const uint8_t *>(points);
    for (int32_t i = 0; i < count; ++i) {
        if (size == 2) {
            GLshort v[3];
            std::memcpy(v, b + size_t(i) * 6, 6);
            glVertex3sv(v);
        } else if (size == 4) {
            GLint v[3];
            std::memcpy(v, b + size_t(i) * 12, 12);
            glVertex3iv(v);
        } else if (size == 8) {
            GLdouble v[3];
            std::memcpy(v, b + size_t(i) * 24, 24);
            r->vertex(v);
        }
    }
}

}  // namespace

// A styled line goes to the host, the others to OpenGL. Null points or a count of zero or less
// give an empty strip, which draws nothing.
int32_t drawLineString(void *window, const void *points, int32_t count, int32_t size) {
    GlViewContext *r = drawingRecord(window);
    if (!r) return kOk;
    closeBatch(r);
    if (!points) count = 0;
    if (r->styledMode) {
        if (count > 0) styled(window, points, count, size, true);
        return kOk;
    }
    glBegin(GL_LINE_STRIP);
    if (count > 0) vertices(r, points, count, size);
    glEnd();
    return kOk;
}

int32_t drawPoint(void *window, const void *point, int32_t size) {
    GlViewContext *r = drawingRecord(window);
    if (!r) return kOk;
    closeBatch(r);
    if (r->styledMode) {
        if (point) styled(window, point, 1, size, false);
        return kOk;
    }
    glBegin(GL_POINTS);
    if (point) vertices(r, point, 1, size);
    glEnd();
    return kOk;
}

namespace {

// glVertex takes the normal and texture coordinate that are current at that moment, so both must
// be sent before it. With vertexCoords the point's own x and y serve as texture coordinates and uv
// is ignored.
void emit(GlViewContext *r, const DPoint3d *p, const DPoint3d *n, const double *uv, size_t i) {
    if (r->patternActive) {
        if (r->vertexCoords) {
            const GLdouble st[2] = {p[i].x, p[i].y};
            r->texCoord(st);
        } else if (uv) {
            r->texCoord(uv + 2 * i);
        }
    }
    if (n) r->normal(&n[i].x);
    r->vertex(&p[i].x);
}

}  // namespace

int32_t drawTriangleStrip(void *window, const DPoint3d *points, const DPoint3d *normals, const double *uv,
                          int32_t count) {
    GlViewContext *r = drawingRecord(window);
    if (!r || !points) return kOk;
    // Strips of fewer than 10 points become separate triangles in one GL_TRIANGLES batch that
    // stays open across calls, which saves a glBegin and glEnd per strip. 9 points give 7
    // triangles, or 21 vertices. Longer strips close the batch and are drawn directly.
    if (r->batchTriangles && count < 10) {
        if (count < 3) return kOk;  // no triangle; the batch stays as it is
        if (!r->batchOpen) {
            glBegin(GL_TRIANGLES);
            r->batchOpen = 1;
        }
        for (int32_t i = 0; i + 2 < count; ++i) {
            const size_t k = size_t(i);
            // Every second triangle of a strip has its first two points swapped to keep the same
            // facing. Points 0 to 3 give 0, 1, 2 and then 2, 1, 3, just as GL_TRIANGLE_STRIP
            // would.
            if (i % 2 == 0) {
                emit(r, points, normals, uv, k);
                emit(r, points, normals, uv, k + 1);
            } else {
                emit(r, points, normals, uv, k + 1);
                emit(r, points, normals, uv, k);
            }
            emit(r, points, normals, uv, k + 2);
        }
        return kOk;
    }
    closeBatch(r);
    if (count < 3) return kOk;
    glBegin(GL_TRIANGLE_STRIP);
    for (int32_t i = 0; i < count; ++i) emit(r, points, normals, uv, size_t(i));
    glEnd();
    return kOk;
}

// Draws one strip for each pair of neighbouring rows, with points stored row by row. 3 rows of 4
// columns give 2 strips of 8 vertices, the first starting with points 4, 0, 5, 1. It returns the
// number of row pairs, here 2, even if nothing could be drawn.
int32_t drawQuadMesh(void *window, const DPoint3d *points, const DPoint3d *normals, const double *uv, int32_t rows,
                     int32_t columns) {
    GlViewContext *r = drawingRecord(window);
    if (!r) return std::max(rows - 1, 0);
    closeBatch(r);
    if (!points || columns <= 0) return std::max(rows - 1, 0);
    for (int32_t i = 0; i + 1 < rows; ++i) {
        glBegin(GL_QUAD_STRIP);
        for (int32_t j = 0; j < columns; ++j) {
            emit(r, points, normals, uv, size_t(i + 1) * size_t(columns) + size_t(j));
            emit(r, points, normals, uv, size_t(i) * size_t(columns) + size_t(j));
        }
        glEnd();
    }
    return std::max(rows - 1, 0);
}

int32_t setBackfaceCulling(void *window, int32_t cull, int32_t keepBatch) {
    GlViewContext *r = drawingRecord(window);
    if (!r) return kOk;
    const bool changes = cull || r->cullOn;
    // a batch survives only a call that changes no state
    if (!keepBatch || changes) closeBatch(r);
    // Lighting of both sides goes off along with the back faces, since culled faces need none, and
    // comes back when culling ends. With cull 0 and culling already off, no OpenGL state is
    // touched.
    if (cull) {
        glEnable(GL_CULL_FACE);
        glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 0);
        r->cullOn = 1;
    } else if (r->cullOn) {
        glDisable(GL_CULL_FACE);
        glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
        r->cullOn = 0;
    }
    return kOk;
}

}  // namespace gla
