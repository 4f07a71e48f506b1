// Spheres and bicubic patches: one tessellator asks a generator for one grid
// cell at a time and draws it as the polygon the shading type and surface
// mode call for; modes 1 and 2 draw the grid points and grid lines.
#include <cstring>

#include "internal.h"

namespace ppn {
namespace {

// Slot: x, y, z, nx, ny, nz, u, v.
using Slot = float[8];
// The digits name the corners kept, in order, out of a cell's four slots; drawCell turns them into
// an index list.
enum class Cell { Quad, Tri012, Tri023 };

// Sphere rings and azimuth steps, computed incrementally as the node steps.
float g_ringZ[kMaxResolution], g_ringR[kMaxResolution];
// One entry more than the number of steps, because sphereTables stores step nu as well as step 0.
float g_stepC[kMaxResolution + 1], g_stepS[kMaxResolution + 1];

// Fills both tables by rotating a unit vector through a fixed angle, so the sine and cosine are
// evaluated only once per table. Needs nv of at least 2 and nu of at least 1, since both nv - 1
// and nu are divisors.
void sphereTables(int32_t nu, int32_t nv) {
    const double pi = 3.14159265358979323846;
    float cp = static_cast<float>(std::cos(pi / (nv - 1))), sp = static_cast<float>(std::sin(pi / (nv - 1)));
    float z = 1, r = 0;
    for (int32_t i = 0; i < nv; ++i) {
        g_ringZ[i] = z;
        g_ringR[i] = r;
        // Angle addition: z is the cosine and r the sine of the angle from the pole. Both new
        // values must come from the old pair, hence the temporaries. With nv = 3 the step is a
        // quarter turn, giving rings at about z = 1, 0, -1 with radii 0, 1, 0.
        float z2 = cp * z - sp * r, r2 = sp * z + cp * r;
        z = z2, r = r2;
    }
    g_ringZ[0] = 1, g_ringR[0] = 0;
    g_ringZ[nv - 1] = -1, g_ringR[nv - 1] = 0;  // the poles are exact
    float ct = static_cast<float>(std::cos(2 * pi / nu)), st = static_cast<float>(std::sin(2 * pi / nu));
    float c = 1, s = 0;
    for (int32_t k = 0; k <= nu; ++k) {
        g_stepC[k] = c;
        g_stepS[k] = s;
        float c2 = c * ct - s * st, s2 = s * ct + c * st;
        c = c2, s = s2;
    }
    // Rounding drifts over the repeated rotations; pinning the last entry to step 0's values makes
    // the seam's positions match bit for bit.
    g_stepC[nu] = 1, g_stepS[nu] = 0;  // the ring closes exactly
}

// Reads the tables, so sphereTables must already have run for the current nu and nv.
void spherePoint(int32_t ring, int32_t step, Slot out) {
    const State &s = state();
    const int32_t nu = s.sphereNu, nv = s.sphereNv;
    float rho = g_ringR[ring];
    out[0] = g_stepC[step] * rho;
    out[1] = g_stepS[step] * rho;
    out[2] = g_ringZ[ring];
    // On a unit sphere centred at the origin the normal equals the position.
    out[3] = out[0], out[4] = out[1], out[5] = out[2];
    const float u0 = s.range[0], u1 = s.range[1], v0 = s.range[2], v1 = s.range[3];
    // Step nu shares its position with step 0 but gets u1 instead of u0, so the texture spans the
    // last cell instead of running backwards across it. With nu = 4 and a range of 0 to 1, steps 0
    // to 4 give 0, 0.25, 0.5, 0.75, 1.
    out[6] = step == nu ? u1 : u0 + static_cast<float>(step) * ((u1 - u0) / static_cast<float>(nu));
    // v runs downwards: ring 0 gets v1 and the last ring v0.
    out[7] = ring == nv - 1 ? v0 : v1 - static_cast<float>(ring) * ((v1 - v0) / static_cast<float>(nv - 1));
}

// Patch: per coordinate the polynomial C = M G M^T, so P(s, t) = T C S^T.
float g_coef[3][16];
// The basis in use: taken from the table when a basis is selected or the
// resolution changes, so a redefinition of the selected slot waits for that.
float g_basis[16];

// Expects 48 floats: 16 control values for x, then 16 for y, then 16 for z. The result stays in
// g_coef until the next call, and patchPoint evaluates from it.
void patchCoefficients(const float *words) {
    const float *b = g_basis;
    float M[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) M[r * 4 + c] = b[c * 4 + r];  // stored column by column
    for (int axis = 0; axis < 3; ++axis) {
        const float *G = words + 16 * axis;
        float MG[16];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                float sum = 0;
                for (int k = 0; k < 4; ++k) sum += M[r * 4 + k] * G[k * 4 + c];
                MG[r * 4 + c] = sum;
            }
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                float sum = 0;
                // Indexing M by c first multiplies by its transpose without building one.
                for (int k = 0; k < 4; ++k) sum += MG[r * 4 + k] * M[c * 4 + k];
                g_coef[axis][r * 4 + c] = sum;
            }
    }
}

// i moves along s and j along t, each reaching exactly 1 at its last index. Both resolutions must
// be at least 2, or the divisions are by zero.
void patchPoint(int32_t i, int32_t j, Slot out) {
    const State &st = state();
    const int32_t nu = st.patchNu, nv = st.patchNv;
    const float s = static_cast<float>(i) / static_cast<float>(nu - 1);
    const float t = static_cast<float>(j) / static_cast<float>(nv - 1);
    // Powers run from the cube down to the constant, matching the order of the coefficient
    // columns; T does the same for the rows.
    const float S[4] = {s * s * s, s * s, s, 1}, dS[4] = {3 * s * s, 2 * s, 1, 0};
    const float T[4] = {t * t * t, t * t, t, 1}, dT[4] = {3 * t * t, 2 * t, 1, 0};
    float p[3], ps[3], pt[3];
    for (int a = 0; a < 3; ++a) {
        const float *C = g_coef[a];
        float v = 0, vs = 0, vt = 0;
        for (int r = 0; r < 4; ++r) {
            float row = 0, rowS = 0;
            // Each row is collapsed along s once, and that sum serves both the point and the t
            // derivative.
            for (int c = 0; c < 4; ++c) row += C[r * 4 + c] * S[c], rowS += C[r * 4 + c] * dS[c];
            v += T[r] * row;
            vs += T[r] * rowS;
            vt += dT[r] * row;
        }
        p[a] = v, ps[a] = vs, pt[a] = vt;
    }
    out[0] = p[0], out[1] = p[1], out[2] = p[2];
    // The argument order fixes which side the normal faces, and it agrees with the corner order
    // onPatch uses. Where the two tangents are parallel or one vanishes, the cross product is
    // zero.
    cross3(pt, ps, out + 3);
    const float u0 = st.range[0], u1 = st.range[1], v0 = st.range[2], v1 = st.range[3];
    out[6] = u0 + static_cast<float>(i) * (u1 - u0) / static_cast<float>(nu - 1);
    out[7] = v0 + static_cast<float>(j) * (v1 - v0) / static_cast<float>(nv - 1);
}

// Draws one cell as the host's polygon of the mode's vertex size.
void drawCell(Slot *slots, Cell cell) {
    const State &s = state();
    const bool lit = s.shadingType >= 2;
    Format f;
    f.normal = lit;
    f.uv = s.surfaceMode == 4;
    static const int32_t quad[4] = {0, 1, 2, 3}, tri012[3] = {0, 1, 2}, tri023[3] = {0, 2, 3};
    // The list only selects corners; their cyclic order is kept, so a triangle winds the same way
    // as the quad it replaces.
    const int32_t *order = cell == Cell::Quad ? quad : cell == Cell::Tri012 ? tri012 : tri023;
    const int32_t n = cell == Cell::Quad ? 4 : 3;
    EyeVertex v[4];
    for (int32_t i = 0; i < n; ++i) {
        const float *sl = slots[order[i]];
        float in[8];
        // k packs the fields without gaps, so the layout must agree with f: with uv but no normal,
        // u and v land at in[3] and in[4].
        int32_t k = 0;
        in[k++] = sl[0], in[k++] = sl[1], in[k++] = sl[2];
        if (f.normal) in[k++] = sl[3], in[k++] = sl[4], in[k++] = sl[5];
        if (f.uv) in[k++] = sl[6], in[k++] = sl[7];
        toEye(in, f, v[i]);
    }
    drawPolygon(v, n, f);
}

void onSphere(rtr::Request &) {
    const State &s = state();
    const int32_t nu = s.sphereNu, nv = s.sphereNv;
    // Must come before any spherePoint call, as the resolution may differ from the previous
    // request.
    sphereTables(nu, nv);
    Slot slots[4];
    if (s.surfaceMode == 1) {
        spherePoint(0, 0, slots[0]);
        drawPoint(slots[0]);
        // Poles are left out here and drawn once each, otherwise nu points would pile up on them.
        // With nu = 8 and nv = 5 that makes 2 + 3 * 8 = 26 points.
        for (int32_t r = 1; r + 1 < nv; ++r)
            for (int32_t k = 0; k < nu; ++k) {
                spherePoint(r, k, slots[0]);
                drawPoint(slots[0]);
            }
        spherePoint(nv - 1, 0, slots[0]);
        drawPoint(slots[0]);
        return;
    }
    if (s.surfaceMode == 2) {
        spherePoint(0, 0, slots[0]);
        lineStart(slots[0]);
        for (int32_t r = 1; r + 1 < nv; ++r) {
            spherePoint(r, 0, slots[0]);
            lineStart(slots[0]);
            // Runs through nu inclusive so the last segment returns to the ring's start.
            for (int32_t k = 1; k <= nu; ++k) {
                spherePoint(r, k, slots[0]);
                lineTo(slots[0]);
            }
        }
        spherePoint(nv - 1, 0, slots[0]);
        lineStart(slots[0]);
        // Stops before nu, since that meridian would repeat the one at step 0.
        for (int32_t k = 0; k < nu; ++k) {
            spherePoint(0, k, slots[0]);
            lineStart(slots[0]);
            for (int32_t r = 1; r < nv; ++r) {
                spherePoint(r, k, slots[0]);
                lineTo(slots[0]);
            }
        }
        return;
    }
    for (int32_t r = 0; r + 1 < nv; ++r)
        for (int32_t j = 0; j < nu; ++j) {
            spherePoint(r, j, slots[0]);
            spherePoint(r + 1, j, slots[1]);
            spherePoint(r + 1, j + 1, slots[2]);
            spherePoint(r, j + 1, slots[3]);
            // In the top strip slots 0 and 3 are both the pole, and in the bottom strip slots 1
            // and 2 are, so one of the two is dropped to avoid a polygon with a zero-length edge.
            drawCell(slots, r == 0 ? Cell::Tri012 : r == nv - 2 ? Cell::Tri023 : Cell::Quad);
        }
}

void onPatch(rtr::Request &r) {
    const State &s = state();
    const int32_t nu = s.patchNu, nv = s.patchNv;
    float words[48];
    for (int k = 0; k < 48; ++k) words[k] = f32(r.payload[k]);
    // Has to precede the patchPoint calls, which see the control values only through g_coef.
    patchCoefficients(words);
    Slot slots[4];
    if (s.surfaceMode == 1) {
        for (int32_t i = 0; i < nu; ++i)
            for (int32_t j = 0; j < nv; ++j) {
                patchPoint(i, j, slots[0]);
                drawPoint(slots[0]);
            }
        return;
    }
    if (s.surfaceMode == 2) {
        // First the lines of constant i, then those of constant j; index 0 starts a new line each
        // time so that neighbouring lines are not joined.
        for (int32_t i = 0; i < nu; ++i)
            for (int32_t j = 0; j < nv; ++j) {
                patchPoint(i, j, slots[0]);
                j == 0 ? lineStart(slots[0]) : lineTo(slots[0]);
            }
        for (int32_t j = 0; j < nv; ++j)
            for (int32_t i = 0; i < nu; ++i) {
                patchPoint(i, j, slots[0]);
                i == 0 ? lineStart(slots[0]) : lineTo(slots[0]);
            }
        return;
    }
    for (int32_t i = 0; i + 1 < nu; ++i)
        for (int32_t j = 0; j + 1 < nv; ++j) {
            // Corners go round the cell's edge starting at i + 1, which makes the winding follow
            // the pt by ps normal from patchPoint.
            patchPoint(i + 1, j, slots[0]);
            patchPoint(i, j, slots[1]);
            patchPoint(i, j + 1, slots[2]);
            patchPoint(i + 1, j + 1, slots[3]);
            drawCell(slots, Cell::Quad);
        }
}

}  // namespace

// The copied matrix serves both the s and the t direction, as patchCoefficients applies it on
// either side of the control values.
void basisChanged() { std::memcpy(g_basis, state().basis[state().basisU], sizeof g_basis); }

void installSurfaces() {
    rtr::installHandler(rtr::kPipeNode, 0x174, onSphere, 0);
    // The 48 matches the payload words onPatch reads without checking a length itself; onSphere
    // takes everything from the state and reads none.
    rtr::installHandler(rtr::kPipeNode, 0x178, onPatch, 48);
}

}  // namespace ppn
