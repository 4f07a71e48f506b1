// The scene of scene.h drawn by OSMesa with the state the view set-up makes:
// the viewport and parallel projection of the content corners, the base
// transform as modelview, depth test, smooth two-sided lighting, one distant
// light and the materials. Arguments: the 16 modelview numbers (column
// order), the viewport (x y w h) and the projection (left right bottom top).
// Writes W x H RGBA pixels to stdout, top row first.
#include <GL/osmesa.h>
#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "scene.h"

// OSMesa keeps blocks of its own until the process ends.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
    return "leak:libOSMesa.so\n";
}

int main(int argc, char **argv) {
    if (argc != 1 + 16 + 4 + 4) return 2;
    double mv[16], proj[4];
    int vp[4];
    for (int i = 0; i < 16; ++i) mv[i] = std::atof(argv[1 + i]);
    for (int i = 0; i < 4; ++i) vp[i] = std::atoi(argv[17 + i]);
    for (int i = 0; i < 4; ++i) proj[i] = std::atof(argv[21 + i]);
    OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    std::vector<unsigned char> buf(size_t(scene::W) * scene::H * 4);
    if (!ctx || !OSMesaMakeCurrent(ctx, buf.data(), GL_UNSIGNED_BYTE, scene::W, scene::H)) return 1;
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(proj[0], proj[1], proj[2], proj[3], -65535, 0);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(mv);
    glClearColor(0, 0, 0, 1);
    glClearDepth(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 0);
    const GLfloat ambient[4] = {GLfloat(scene::kAmbient[0]), GLfloat(scene::kAmbient[1]), GLfloat(scene::kAmbient[2]), 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    const GLfloat none[4] = {0, 0, 0, 1};
    const GLfloat colour[4] = {GLfloat(scene::kLightColour[0]), GLfloat(scene::kLightColour[1]),
                               GLfloat(scene::kLightColour[2]), 1};
    const GLfloat pos[4] = {GLfloat(-scene::kLightDirection[0]), GLfloat(-scene::kLightDirection[1]),
                            GLfloat(-scene::kLightDirection[2]), 0};
    glLightfv(GL_LIGHT2, GL_AMBIENT, none);
    glLightfv(GL_LIGHT2, GL_DIFFUSE, colour);
    glLightfv(GL_LIGHT2, GL_SPECULAR, colour);
    glLightfv(GL_LIGHT2, GL_POSITION, pos);  // through the modelview, like the set-up's
    glEnable(GL_LIGHT2);
    glEnable(GL_NORMALIZE);
    glEnable(GL_LIGHTING);
    for (const scene::Quad &q : scene::kQuads) {
        const scene::Material &m = q.m;
        GLfloat a[4], d[4], s[4];
        for (int i = 0; i < 3; ++i) {
            a[i] = GLfloat(m.base[i] * m.ambient);
            d[i] = GLfloat(m.base[i] * m.diffuse);
            s[i] = GLfloat(m.specular[i] * m.specularCoeff);
        }
        a[3] = d[3] = s[3] = 1;
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, a);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, d);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, s);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, GLfloat(m.finish * 15));
        // the quad's corners in design coordinates: local pixels through the
        // inverse of the (diagonal, top view) modelview
        auto corner = [&](double x, double y) {
            glVertex3d((x - mv[12]) / mv[0], (y - mv[13]) / mv[5], q.z - mv[14] / mv[10]);
        };
        glBegin(GL_TRIANGLE_STRIP);
        glNormal3dv(q.normal);
        corner(q.x0, q.y1);
        corner(q.x1, q.y1);
        corner(q.x0, q.y0);
        corner(q.x1, q.y0);
        glEnd();
    }
    glFinish();
    // OSMesa's rows are bottom-up
    for (int y = scene::H - 1; y >= 0; --y) std::fwrite(&buf[size_t(y) * scene::W * 4], 1, size_t(scene::W) * 4, stdout);
    OSMesaDestroyContext(ctx);
    return 0;
}
