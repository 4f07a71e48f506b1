// Render state per render mode, lights and materials.
#include <algorithm>
#include <cmath>

#include "internal.h"

namespace gla {

namespace {

// These adapters share the Emit3 signature so that renderState can store either the single or the
// double precision set in the view record. Vertex and normal calls read three doubles from the
// pointer, texture coordinate calls two.
void vertexF(const GLdouble *v) { glVertex3f(GLfloat(v[0]), GLfloat(v[1]), GLfloat(v[2])); }
void normalF(const GLdouble *v) { glNormal3f(GLfloat(v[0]), GLfloat(v[1]), GLfloat(v[2])); }
void texCoordF(const GLdouble *v) { glTexCoord2f(GLfloat(v[0]), GLfloat(v[1])); }
void vertexD(const GLdouble *v) { glVertex3dv(v); }
void normalD(const GLdouble *v) { glNormal3dv(v); }
void texCoordD(const GLdouble *v) { glTexCoord2dv(v); }

// A light's own ambient part is kept black because setupLighting puts all ambient light into the
// light model; otherwise each enabled light would add more.
void lightColour(GLenum light, const GLfloat colour[4]) {
    const GLfloat none[4] = {0, 0, 0, 1};
    glLightfv(light, GL_AMBIENT, none);
    glLightfv(light, GL_DIFFUSE, colour);
    glLightfv(light, GL_SPECULAR, colour);
}

}  // namespace

// Sets explicit values for state that a previous material or mode may have left behind, such as
// blending or the alpha test, then branches on the render mode. It also fills the record's vertex,
// normal and texCoord pointers.
void renderState(GlViewContext *r) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    const GLint filter = (tcbP->lightFlags & (1u << 11)) ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
    // While the alpha test is enabled, fragments with alpha 0.5 or less are dropped and leave no
    // depth value.
    glAlphaFunc(GL_GREATER, 0.5f);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_CULL_FACE);
    switch (r->renderMode) {
    case 0: case 1: case 2:
        glDisable(GL_DEPTH_TEST);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        break;
    case 3: case 4: case 5: case 6: case 7:
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        // Equal depths pass, so something drawn later on the same surface replaces what is there.
        glDepthFunc(GL_LEQUAL);
        glClearDepth(1);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        // Modes 5 to 7 are lit: 5 uses one colour per facet, 6 and 7 interpolate. Two-sided
        // lighting flips the normal for back faces.
        if (r->renderMode >= 5) {
            glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
            glShadeModel(r->renderMode == 5 ? GL_FLAT : GL_SMOOTH);
        }
        break;
    default:
        break;
    }
    glDisable(GL_COLOR_LOGIC_OP);
    glDisable(GL_INDEX_LOGIC_OP);
    if (r->floatVertices) {
        r->vertex = vertexF;
        r->normal = normalF;
        r->texCoord = texCoordF;
    } else {
        r->vertex = vertexD;
        r->normal = normalD;
        r->texCoord = texCoordD;
    }
}

// Picks the exponent so that the intensity falls to one half at the mean of the two angles, which
// are in radians: cos(mean)^exponent = 0.5. With angle 0.4 and coneAngle 0.6 the mean is 0.5, its
// cosine about 0.878, the exponent about 5.3 and the cutoff about 34.4 degrees.
void coneParameters(double angle, double coneAngle, double &exponent, double &cutoff) {
    const double c = std::cos((angle + coneAngle) / 2);
    // The negated test also catches NaN. A cosine of 1 would divide by log(1) = 0, so it takes the
    // largest exponent OpenGL accepts, 128.
    if (!(c > 0)) exponent = 0;
    else if (c >= 1) exponent = 128;
    else exponent = std::clamp(-std::log(2.0) / std::log(c), 0.0, 128.0);
    if (!std::isfinite(exponent)) exponent = 0;
    cutoff = coneAngle * 180 / M_PI;
    // OpenGL accepts a spot cutoff of 0 to 90 degrees, or exactly 180 for no cone, so a wider cone
    // is cut to 90.
    cutoff = std::isfinite(cutoff) ? std::clamp(cutoff, 0.0, 90.0) : 90;
}

// Slot 0 is the eye light, slot 1 the sun, and the rest serve the light list. Positions and
// directions are transformed by the modelview matrix current at each glLightfv call, so that
// matrix must be loaded beforehand.
void setupLighting(GlViewContext *r, const LightSource *lights) {
    if (r->renderMode < 5) {
        glDisable(GL_LIGHTING);
        return;
    }
    // Control state 2 ignores the configured lighting: grey ambient 0.3 and an eye light of 0.8,
    // without sun or listed lights.
    const bool fixed = r->ctrlState == 2;
    GLint maxLights = 8;
    glGetIntegerv(GL_MAX_LIGHTS, &maxLights);
    // Lights stay enabled in the context between set-ups, so one since switched off would
    // otherwise keep shining.
    for (GLint i = 0; i < maxLights; ++i) glDisable(GL_LIGHT0 + GLenum(i));
    const uint32_t lf = tcbP->lightFlags;
    GLfloat ambient[4] = {0, 0, 0, 1};
    if (fixed) {
        ambient[0] = ambient[1] = ambient[2] = 0.3f;
    } else if (lf & 1) {
        for (int i = 0; i < 3; ++i) ambient[i] = GLfloat(tcbP->ambient[i] * tcbP->ambientIntensity);
    }
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    bool eye = false;
    GLfloat colour[4] = {0, 0, 0, 1};
    if (fixed) {
        colour[0] = colour[1] = colour[2] = 0.8f;
        eye = true;
    } else if (lf & 4) {
        for (int i = 0; i < 3; ++i) colour[i] = GLfloat(tcbP->eyeLight[i] * tcbP->eyeLightIntensity);
        eye = true;
    }
    if (eye) {
        lightColour(GL_LIGHT0, colour);
        const GLfloat pos[4] = {GLfloat(r->camera.eye.x), GLfloat(r->camera.eye.y), GLfloat(r->camera.eye.z), 1};
        glLightfv(GL_LIGHT0, GL_POSITION, pos);
        glEnable(GL_LIGHT0);
    }
    kelVec_updateSunDirection(0, 0);
    // The sun counts only while its direction has a positive z component, that is, above the
    // horizon.
    if (!fixed && (lf & 2) && tcbP->sunDirection[2] > 0) {
        for (int i = 0; i < 3; ++i) colour[i] = GLfloat(tcbP->sun[i] * tcbP->sunIntensity);
        colour[3] = 1;
        lightColour(GL_LIGHT1, colour);
        // A fourth component of 0 makes the light directional, and the vector points towards the
        // light.
        const GLfloat pos[4] = {GLfloat(tcbP->sunDirection[0]), GLfloat(tcbP->sunDirection[1]),
                                GLfloat(tcbP->sunDirection[2]), 0};
        glLightfv(GL_LIGHT1, GL_POSITION, pos);
        glEnable(GL_LIGHT1);
    }
    // With eight lights available, slots 2 to 7 take up to six listed lights; later ones are
    // ignored. Lights that are off use no slot.
    GLint n = 2;
    for (const LightSource *l = fixed ? nullptr : lights; l && n < maxLights; l = l->next) {
        if (!l->on) continue;
        const GLenum light = GL_LIGHT0 + GLenum(n);
        for (int i = 0; i < 3; ++i) colour[i] = GLfloat(l->colour[i] * l->intensity);
        colour[3] = 1;
        if (l->type == 1) {
            lightColour(light, colour);
            // The stored direction is the way the light travels, whereas OpenGL wants the vector
            // towards the source, hence the negation.
            const GLfloat pos[4] = {GLfloat(-l->direction.x), GLfloat(-l->direction.y), GLfloat(-l->direction.z), 0};
            glLightfv(light, GL_POSITION, pos);
            // The slot may still hold the cutoff of a cone light from an earlier set-up.
            glLightf(light, GL_SPOT_CUTOFF, 180);
            glEnable(light);
        } else if (l->type == 2 || l->type == 3) {
            lightColour(light, colour);
            const GLfloat pos[4] = {GLfloat(l->position.x), GLfloat(l->position.y), GLfloat(l->position.z), 1};
            glLightfv(light, GL_POSITION, pos);
            if (l->type == 3) {
                const GLfloat dir[3] = {GLfloat(l->direction.x), GLfloat(l->direction.y), GLfloat(l->direction.z)};
                double exponent, cutoff;
                coneParameters(l->angle, l->coneAngle, exponent, cutoff);
                glLightfv(light, GL_SPOT_DIRECTION, dir);
                glLightf(light, GL_SPOT_CUTOFF, GLfloat(cutoff));
                glLightf(light, GL_SPOT_EXPONENT, GLfloat(exponent));
            } else {
                glLightf(light, GL_SPOT_CUTOFF, 180);
            }
            glEnable(light);
        }
        ++n;
    }
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 0);
    // Normals are rescaled to unit length after the modelview transform, whose scale would
    // otherwise change the brightness.
    glEnable(GL_NORMALIZE);
    glEnable(GL_LIGHTING);
}

// Without a drawing record or a material this returns kOk and changes nothing. When a pattern is
// bound, the blending and colour set-up here is skipped and only the shininess is set.
int32_t setMaterial(void *window, const MaterialInfo *m) {
    GlViewContext *r = drawingRecord(window);
    if (!r || !m) return kOk;
    // Must precede the state changes: calls such as glEnable and glDepthMask are errors between
    // glBegin and glEnd.
    closeBatch(r);
    if (r->renderMode < 5) return kOk;
    if (!bindPattern(r, m)) {
        GLfloat alpha = 1;
        if (m->transparency > 0 && (viewFlags(r->view) & KEL_VIEW_TRANSPARENCY)) {
            alpha = GLfloat(std::min(m->transparency, 1.0));
            // transparent materials blend; the alpha test is for colour-keyed textures
            glDisable(GL_ALPHA_TEST);
            glEnable(GL_BLEND);
            // Transparent surfaces are still depth tested but write no depth, so they do not hide
            // what is drawn behind them later.
            glDepthMask(GL_FALSE);
            // Alpha holds the transparency, not the opacity, so the factors are swapped from the
            // usual pair. A transparency of 0.25 gives 0.75 of the material and 0.25 of what is
            // already there.
            glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA);
        } else {
            glDisable(GL_ALPHA_TEST);
            glDisable(GL_BLEND);
            // Restores depth writes that a preceding transparent material turned off.
            glDepthMask(GL_TRUE);
        }
        const GLfloat amb[4] = {GLfloat(m->base[0] * m->ambient), GLfloat(m->base[1] * m->ambient),
                                GLfloat(m->base[2] * m->ambient), alpha};
        const GLfloat dif[4] = {GLfloat(m->base[0] * m->diffuse), GLfloat(m->base[1] * m->diffuse),
                                GLfloat(m->base[2] * m->diffuse), alpha};
        const GLfloat spe[4] = {GLfloat(m->specular[0] * m->specularCoeff), GLfloat(m->specular[1] * m->specularCoeff),
                                GLfloat(m->specular[2] * m->specularCoeff), alpha};
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, amb);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, dif);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, spe);
    }
    // OpenGL accepts a shininess of 0 to 128: a finish of 8 gives 120, while 10 gives 150 and is
    // cut to 128.
    const double shininess = m->finish * 15;
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS,
                std::isfinite(shininess) ? GLfloat(std::clamp(shininess, 0.0, 128.0)) : 0.0f);
    return kOk;
}

}  // namespace gla
