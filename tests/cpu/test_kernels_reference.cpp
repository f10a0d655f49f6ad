// The optimised CPU updates against a plain cell-by-cell implementation of
// the update formulas (the shared per-cell rules applied one cell at a
// time, in the order a cell needs them), on small random grids: every written array (fields,
// CPML memory, relaxation memory) must agree bit for bit (a zero may differ
// only in its sign).
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cpu/aniso_kernels.h"
#include "cpu/relax_table.h"
#include "engine3d/cell_rules.h"

namespace {

using kcpu::Op;

enum class Kind { Acoustic, Elastic, Orthorhombic };

// The relaxation records: random in every cell, or a few sets by depth band
// with scattered cells of another set (a layered model).
enum class Records { Random, Layered };

struct Case {
    const char* name;
    Kind kind;
    bool pml;
    bool suppressSV;
    bool withQ;
    int viscoL;
    int z0Global;      // first global plane of the local slab
    int extraBelow;    // global planes below the slab
    kcpu::Box box;     // inclusive; z relative to the local grid
    int layers = 4;    // CPML layers per face
    int nx = 23, ny = 19, nz = 17;  // local grid
    Records records = Records::Random;
};

using Vec = std::vector<float>;

// A random local grid with everything an update reads and writes.
struct World {
    int nx = 23, ny = 19, nz = 17;
    int pml = 4, half = 2, border = 6;
    int64_t cells() const { return (int64_t)nx * ny * nz; }
    int64_t idx(int x, int y, int z) const { return ((int64_t)z * ny + y) * nx + x; }

    Vec field[9];  // vx vy vz txx tyy tzz txy txz tyz
    Vec b, M, mu, Q, visco, viscoMem;
    std::vector<uint8_t> surfaceRows;
    Vec C[kcpu::kStiffCount];  // the orthorhombic nine
    kcpu::Stiffness k;
    kcpu::RelaxTable table;
    std::vector<uint16_t> relaxIndex;
    Vec prof[24];
    Vec psi[kcpu::kPsiCount];
    float* psiPtr[kcpu::kPsiCount] = {};
    float sponge[kcpu::kSpongeSize] = {};
    kcpu::Frame f;
    kcpu::Material m;
    kcpu::Fields w;

    // The sponge is as wide as the CPML frame would be.
    World(const Case& c, unsigned seed)
        : nx(c.nx), ny(c.ny), nz(c.nz), pml(c.layers), border(c.layers + half) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        auto fill = [&](Vec& v, int64_t n, float lo, float hi) {
            v.resize(n);
            for (float& x : v)
                x = lo + (hi - lo) * 0.5f * (u(rng) + 1.0f);
        };
        for (Vec& v : field)
            fill(v, cells(), -1.0f, 1.0f);
        fill(b, cells(), 0.05f, 0.2f);
        // Holes of zero buoyancy: the cells below them are surface cells.
        // Every third row has none, so that the rows below it hold no
        // surface cell.
        for (int64_t i = 0; i < cells(); i += 7)
            if ((i / nx) % 3 != 0)
                b[i] = 0.0f;
        fill(M, cells(), 0.1f, 0.3f);
        fill(mu, cells(), 0.01f, 0.08f);
        if (c.withQ)
            fill(Q, cells(), 0.95f, 1.0f);
        if (c.viscoL) {
            fill(visco, cells() * c.viscoL * 3, 0.01f, 0.1f);
            for (int64_t cell = 0; cell < cells(); ++cell)
                for (int l = 0; l < c.viscoL; ++l) {
                    float* rec = &visco[(cell * c.viscoL + l) * 3];
                    rec[2] = cell % 5 == 0 ? 1.0f : 0.002f + 0.01f * std::fabs(u(rng));
                }
            if (c.records == Records::Layered) {
                // The records of cells 0 to 3 are four sets, the first not
                // relaxing: bands of three planes take sets 1, 2 and 3 in
                // turn, and every other row has a cell of set 0, at x = 7 or
                // (in the second chunk of a long row) at x = 70.
                const int R = 3 * c.viscoL;
                const Vec sets(visco.begin(), visco.begin() + 4 * R);
                for (int64_t cell = 0; cell < cells(); ++cell) {
                    const int64_t x = cell % nx, y = cell / nx % ny, z = cell / nx / ny;
                    const bool odd = (y % 4 == 0 && x == 7) || (y % 4 == 2 && x == 70);
                    const int s = odd ? 0 : 1 + z / 3 % 3;
                    std::copy_n(&sets[s * R], R, &visco[cell * R]);
                }
            }
            fill(viscoMem, cells() * c.viscoL * 6, -0.01f, 0.01f);
        }
        if (c.kind == Kind::Orthorhombic)
            for (int i : {kcpu::kC11, kcpu::kC12, kcpu::kC13, kcpu::kC22, kcpu::kC23, kcpu::kC33,
                          kcpu::kC44, kcpu::kC55, kcpu::kC66}) {
                const bool normal = i == kcpu::kC11 || i == kcpu::kC22 || i == kcpu::kC33;
                const bool shear = i == kcpu::kC44 || i == kcpu::kC55 || i == kcpu::kC66;
                fill(C[i], cells(), normal ? 0.2f : 0.02f, normal ? 0.4f : shear ? 0.08f : 0.1f);
                k.c[i] = C[i].data();
            }
        const int nzGlobal = c.z0Global + nz + c.extraBelow;
        const int64_t faceN[3] = {(int64_t)nz * ny * pml, (int64_t)nz * pml * nx,
                                  (int64_t)pml * ny * nx};
        for (int i = 0; i < 24; ++i) {
            // a in (-0.2, 0), b in (0.5, 1); arrays 8a..8a+7 belong to face a.
            const bool isA = i % 8 == 0 || i % 8 == 1 || i % 8 == 4 || i % 8 == 5;
            fill(prof[i], faceN[i / 8], isA ? -0.2f : 0.5f, isA ? 0.0f : 1.0f);
        }
        for (int i = 0; i < kcpu::kPsiCount; ++i) {
            const int face = i < 36 ? face_of(i) : 0;
            fill(psi[i], faceN[face], -0.05f, 0.05f);
            psiPtr[i] = psi[i].data();
        }
        for (float& s : sponge)
            s = 0.9f + 0.1f * 0.5f * (u(rng) + 1.0f);

        f.nx = nx;
        f.ny = ny;
        f.nz = nz;
        f.z0Global = c.z0Global;
        f.nzGlobal = nzGlobal;
        f.half = half;
        f.pml = pml;
        f.border = border;
        f.pmlOn = c.pml;
        f.sponge = sponge;
        for (int a = 0; a < 3; ++a) {
            const Vec* p = prof + 8 * a;
            f.face[a] = {p[0].data(), p[1].data(), p[2].data(), p[3].data(),
                         p[4].data(), p[5].data(), p[6].data(), p[7].data()};
        }
        f.psi = psiPtr;
        w = {field[0].data(), field[1].data(), field[2].data(), field[3].data(), field[4].data(),
             field[5].data(), field[6].data(), field[7].data(), field[8].data()};
        m.b = b.data();
        m.M = M.data();
        m.mu = mu.data();
        m.Q = c.withQ ? Q.data() : nullptr;
        m.visco = c.viscoL ? visco.data() : nullptr;
        m.viscoMem = c.viscoL ? viscoMem.data() : nullptr;
        surfaceRows.resize((size_t)nz * ny);
        kcpu::mark_surface_rows(b.data(), nx, ny, nz, surfaceRows.data());
        m.surfaceRows = surfaceRows.data();
        m.L = c.viscoL;
        m.suppressSV = c.suppressSV;
        m.svFactor = 0.37f;
        m.dt = 0.0015f;
        // The compact records, built as the back-end builds them.
        if (c.viscoL) {
            relaxIndex.resize(cells());
            kcpu::build_relax_table(visco.data(), c.viscoL, m.dt, (int64_t)nx * ny, nz,
                                    relaxIndex.data(), table);
            kcpu::attach_relax_table(m, table, relaxIndex.data());
        }
    }

    // Face of the memory arrays 0..35 (x 0, y 1, z 2), from the entry table.
    static int face_of(int i) {
        static const int first[18] = {0, 0, 1, 1, 2, 2, 0, 1, 0, 2, 1, 2, 1, 2, 0, 2, 0, 1};
        return first[i / 2];
    }
};

// ---- the reference: one cell at a time, straight from the formulas ----

constexpr rule::Contraction kCpu = rule::kCpu;

float D(const Vec& a, int64_t c, int64_t s, Op op) {
    return rule::diff<kCpu>(op == Op::Minus, a.data() + c, s);
}

// CPML memory rule for derivative d along axis at cell (x, y, z).
float cpml(World& g, int axis, Op op, int psiLo, int x, int y, int z, float d) {
    if (!g.f.pmlOn)
        return d;
    const int zg = z + g.f.z0Global;
    const int idx[3] = {x, y, zg};
    const int n[3] = {g.nx, g.ny, g.f.nzGlobal};
    const int lim = g.pml + g.half;
    const kcpu::PmlFace& F = g.f.face[axis];
    auto entry = [&](int k) -> int64_t {
        if (axis == 0)
            return ((int64_t)z * g.ny + y) * g.pml + k;
        if (axis == 1)
            return ((int64_t)z * g.pml + k) * g.nx + x;
        return ((int64_t)k * g.ny + y) * g.nx + x;
    };
    const bool minus = op == Op::Minus;
    if (idx[axis] < lim) {
        const int64_t e = entry(idx[axis] - g.half);
        const float* a = minus ? F.aLo : F.aLoHalf;
        const float* b = minus ? F.bLo : F.bLoHalf;
        d = rule::cpml_memory<kCpu>(g.psi[psiLo][e], a[e], b[e], d);
    }
    if (n[axis] - idx[axis] <= lim) {
        const int64_t e = entry(n[axis] - 1 - g.half - idx[axis]);
        const float* a = minus ? F.aHiHalf : F.aHi;
        const float* b = minus ? F.bHiHalf : F.bHi;
        d = rule::cpml_memory<kCpu>(g.psi[psiLo + 1][e], a[e], b[e], d);
    }
    return d;
}

// Sponge factor of a cell, 1 where not damped (and with PML on).
float sponge(const World& g, int x, int y, int z) {
    if (g.f.pmlOn)
        return 1.0f;
    const int zg = z + g.f.z0Global;
    const int N = std::min({x, y, zg, g.nx - 1 - x, g.ny - 1 - y, g.f.nzGlobal - 1 - zg});
    return N < g.border ? g.sponge[N] : 1.0f;
}

template <class Fn>
void each_cell(const kcpu::Box& b, Fn fn) {
    for (int z = b.z0; z <= b.z1; ++z)
        for (int y = b.y0; y <= b.y1; ++y)
            for (int x = b.x0; x <= b.x1; ++x)
                fn(x, y, z);
}

// Vx, Vy, Vz of a cell, damped first, += b times the drives.
void advance_velocities(World& g, int x, int y, int z, const std::array<float, 3>& drive) {
    const int64_t c = g.idx(x, y, z);
    const float h = sponge(g, x, y, z);
    for (int k = 0; k < 3; ++k) {
        float v = g.field[k][c];
        if (h != 1.0f)
            v = v * h;
        g.field[k][c] = rule::advance<kCpu>(v, g.b[c], drive[k]);
    }
}

void ref_aco_u(World& g, const kcpu::Box& box) {
    Vec& P = g.field[3];
    const int64_t sy = g.nx, sz = (int64_t)g.nx * g.ny;
    each_cell(box, [&](int x, int y, int z) {
        const int64_t c = g.idx(x, y, z);
        const float gx = cpml(g, 0, Op::Minus, 2, x, y, z, D(P, c, 1, Op::Minus));
        const float gy = cpml(g, 1, Op::Minus, 6, x, y, z, D(P, c, sy, Op::Minus));
        const float gz = cpml(g, 2, Op::Minus, 10, x, y, z, D(P, c, sz, Op::Minus));
        advance_velocities(g, x, y, z, {gx, gy, gz});
    });
}

void ref_aco_p(World& g, const kcpu::Box& box) {
    const int64_t sy = g.nx, sz = (int64_t)g.nx * g.ny;
    each_cell(box, [&](int x, int y, int z) {
        const int64_t c = g.idx(x, y, z);
        const float dx = cpml(g, 0, Op::Plus, 0, x, y, z, D(g.field[0], c, 1, Op::Plus));
        const float dy = cpml(g, 1, Op::Plus, 4, x, y, z, D(g.field[1], c, sy, Op::Plus));
        const float dz = cpml(g, 2, Op::Plus, 8, x, y, z, D(g.field[2], c, sz, Op::Plus));
        float p = rule::advance<kCpu>(g.field[3][c], g.M[c], dx + dy + dz);
        const float h = sponge(g, x, y, z);
        if (h != 1.0f)
            p = p * h;
        g.field[3][c] = p;
    });
}

enum { VX, VY, VZ, TXX, TYY, TZZ, TXY, TXZ, TYZ };

void ref_ela_u(World& g, const kcpu::Box& box) {
    const int64_t S[3] = {1, g.nx, (int64_t)g.nx * g.ny};
    Vec* F = g.field;
    each_cell(box, [&](int x, int y, int z) {
        const int64_t c = g.idx(x, y, z);
        auto d = [&](int fld, int axis, Op op, int psi) {
            return cpml(g, axis, op, psi, x, y, z, D(F[fld], c, S[axis], op));
        };
        const float gx = d(TXX, 0, Op::Minus, 2) + d(TXY, 1, Op::Plus, 14) + d(TXZ, 2, Op::Plus, 18);
        const float gy = d(TXY, 0, Op::Plus, 12) + d(TYY, 1, Op::Minus, 6) + d(TYZ, 2, Op::Plus, 22);
        float gz = d(TXZ, 0, Op::Plus, 16) + d(TYZ, 1, Op::Plus, 20) + d(TZZ, 2, Op::Minus, 10);
        if (!g.m.suppressSV && rule::under_free_surface(g.b[c - S[2]]))
            gz = rule::surface_vz_drive(F[TZZ][c]);
        advance_velocities(g, x, y, z, {gx, gy, gz});
    });
}

// The strains of a cell from its direct derivatives, CPML applied.
rule::Strain ref_strain(World& g, int x, int y, int z) {
    const int64_t S[3] = {1, g.nx, (int64_t)g.nx * g.ny};
    const int64_t c = g.idx(x, y, z);
    auto d = [&](int fld, int axis, Op op, int psi) {
        return cpml(g, axis, op, psi, x, y, z, D(g.field[fld], c, S[axis], op));
    };
    const float exx = d(VX, 0, Op::Plus, 0);
    const float eyy = d(VY, 1, Op::Plus, 4);
    const float ezz = d(VZ, 2, Op::Plus, 8);
    const float vxy = d(VX, 1, Op::Minus, 24), vxz = d(VX, 2, Op::Minus, 26);
    const float vyx = d(VY, 0, Op::Minus, 28), vyz = d(VY, 2, Op::Minus, 30);
    const float vzx = d(VZ, 0, Op::Minus, 32), vzy = d(VZ, 1, Op::Minus, 34);
    return {exx, eyy, ezz, vxy + vyx, vxz + vzx, vyz + vzy};
}

// True when cell c relaxes: the run has mechanisms and the cell's first
// record has tauSigma below 1.
bool ref_relaxes(const World& g, int64_t c) {
    const int L = g.m.L;
    return L > 0 && rule::relaxes(g.visco[c * L * 3 + 2]);
}

// Advances the memory of relaxing cell c from its own records, adds the
// old-new means into R (xx yy zz yz xz xy) and sums tauP and tauS.
// drive(tauP, tauS, n, sh) gives the normal drives and the shear moduli.
template <class Drive>
void ref_relax(World& g, int64_t c, const rule::Strain& e, float (&R)[6], float& sumP,
               float& sumS, Drive drive) {
    const int L = g.m.L;
    const float shear[3] = {e.syz, e.sxz, e.sxy};
    sumP = sumS = 0.0f;
    for (int l = 0; l < L; ++l) {
        const float* rec = &g.visco[(c * L + l) * 3];
        float* r = &g.viscoMem[(c * L + l) * 6];
        float alpha, beta, n[3], sh[3];
        rule::relax_factors(rec[2], g.m.dt, alpha, beta);
        drive(rec[0], rec[1], n, sh);
        for (int k = 0; k < 3; ++k) {
            const float nn = rule::relax_step<kCpu>(alpha, r[k], beta * n[k]);
            const float ns = rule::relax_step<kCpu>(
                alpha, r[3 + k], rule::relax_shear_drive<kCpu>(beta, sh[k], shear[k]));
            R[k] += rule::relax_mean(r[k], nn);
            R[3 + k] += rule::relax_mean(r[3 + k], ns);
            r[k] = nn;
            r[3 + k] = ns;
        }
        sumP += rec[0];
        sumS += rec[1];
    }
}

void ref_ela_tau(World& g, const kcpu::Box& box) {
    const int64_t nxy = (int64_t)g.nx * g.ny;
    Vec* F = g.field;
    const bool relaxRun = g.m.L > 0 && g.m.visco && g.m.viscoMem;
    each_cell(box, [&](int x, int y, int z) {
        const int64_t c = g.idx(x, y, z);
        const rule::Strain e = ref_strain(g, x, y, z);
        float M = g.M[c];
        float mu = g.m.suppressSV ? g.mu[c] * g.m.svFactor : g.mu[c];
        float lam = rule::lame_lambda<kCpu>(M, mu);
        float old[6], t[6];
        for (int k = 0; k < 6; ++k)
            old[k] = F[TXX + k][c];
        if (relaxRun && ref_relaxes(g, c)) {
            float R[6] = {0, 0, 0, 0, 0, 0};
            float sumP, sumS;
            ref_relax(g, c, e, R, sumP, sumS, [&](float tauP, float tauS, float (&n)[3], float (&sh)[3]) {
                float SM;
                rule::iso_relax_drive<kCpu>(tauP, tauS, M, mu, e, n, SM);
                sh[0] = sh[1] = sh[2] = SM;
            });
            rule::iso_relaxed_moduli<kCpu>(sumP, sumS, M, lam, mu);
            rule::iso_stresses_relaxed<kCpu>(old, M, lam, mu, e, R, t);
        } else {
            rule::iso_stresses<kCpu>(old, M, lam, mu, e, t);
        }
        if (!g.m.suppressSV && rule::under_free_surface(g.b[c - nxy])) {
            t[4] = F[TXZ][c];
            t[5] = F[TYZ][c];
        }
        float h = sponge(g, x, y, z);
        if (!relaxRun && g.m.Q)
            h = h * g.Q[c];
        for (int k = 0; k < 6; ++k)
            F[TXX + k][c] = h != 1.0f ? t[k] * h : t[k];
    });
}

// The orthorhombic stress step: the nine coefficients, suppressed, then
// relaxed when the cell relaxes; no quality damping.
void ref_ort_tau(World& g, const kcpu::Box& box) {
    const int64_t nxy = (int64_t)g.nx * g.ny;
    Vec* F = g.field;
    each_cell(box, [&](int x, int y, int z) {
        const int64_t c = g.idx(x, y, z);
        const rule::Strain e = ref_strain(g, x, y, z);
        auto C = [&](int i) { return g.C[i][c]; };
        rule::Ort9 k{C(kcpu::kC11), C(kcpu::kC12), C(kcpu::kC13), C(kcpu::kC22), C(kcpu::kC23),
                     C(kcpu::kC33), C(kcpu::kC44), C(kcpu::kC55), C(kcpu::kC66)};
        if (g.m.suppressSV)
            rule::suppress_sv<kCpu>(k, g.m.svFactor);
        float R[6] = {0, 0, 0, 0, 0, 0};  // xx yy zz yz xz xy
        if (g.m.visco && ref_relaxes(g, c)) {
            float sumP, sumS;
            ref_relax(g, c, e, R, sumP, sumS, [&](float tauP, float tauS, float (&n)[3], float (&sh)[3]) {
                rule::ort_relax_drive<kCpu>(k, tauP, tauS, e, n, sh);
            });
            rule::ort_relaxed<kCpu>(k, 1.0f + sumP, 1.0f + sumS);
        }
        float t[6];  // xx yy zz yz xz xy
        t[0] = F[TXX][c] + (((k.c11 * e.exx + k.c12 * e.eyy) + k.c13 * e.ezz) + R[0]);
        t[1] = F[TYY][c] + (((k.c12 * e.exx + k.c22 * e.eyy) + k.c23 * e.ezz) + R[1]);
        t[2] = F[TZZ][c] + (((k.c13 * e.exx + k.c23 * e.eyy) + k.c33 * e.ezz) + R[2]);
        t[3] = F[TYZ][c] + (k.c44 * e.syz + R[3]);
        t[4] = F[TXZ][c] + (k.c55 * e.sxz + R[4]);
        t[5] = F[TXY][c] + (k.c66 * e.sxy + R[5]);
        if (!g.m.suppressSV && rule::under_free_surface(g.b[c - nxy])) {
            t[3] = F[TYZ][c];
            t[4] = F[TXZ][c];
        }
        const float h = sponge(g, x, y, z);
        const int out[6] = {TXX, TYY, TZZ, TYZ, TXZ, TXY};
        for (int q = 0; q < 6; ++q)
            F[out[q]][c] = h != 1.0f ? t[q] * h : t[q];
    });
}

// Equal as floats (so +0 and -0 agree), NaN nowhere.
::testing::AssertionResult same(const Vec& a, const Vec& b, const std::string& what) {
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return ::testing::AssertionFailure()
                   << what << "[" << i << "]: " << a[i] << " != " << b[i];
    return ::testing::AssertionSuccess();
}

// Two steps of the case's updates on the kernels and on the reference, from
// the same random world; every written array must agree. table: 1 when the
// compact records must be in use, 0 when not, -1 either way.
void check_case(const Case& c, unsigned seed, int table = -1) {
    World fast(c, seed), ref(c, seed);
    if (table >= 0) {
        EXPECT_EQ(fast.m.relaxIndex != nullptr, table == 1) << c.name;
    }
    for (int step = 0; step < 2; ++step) {
        if (c.kind == Kind::Acoustic) {
            EXPECT_EQ(kcpu::aco_update_u(fast.f, fast.w, fast.m.b, c.box), 0);
            EXPECT_EQ(kcpu::aco_update_p(fast.f, fast.w, fast.m.M, c.box), 0);
            ref_aco_u(ref, c.box);
            ref_aco_p(ref, c.box);
        } else {
            EXPECT_EQ(kcpu::ela_update_u(fast.f, fast.w, fast.m, c.box), 0);
            ref_ela_u(ref, c.box);
            if (c.kind == Kind::Elastic) {
                EXPECT_EQ(kcpu::ela_update_tau(fast.f, fast.w, fast.m, c.box), 0);
                ref_ela_tau(ref, c.box);
            } else {
                EXPECT_EQ(kcpu::ort_update_tau(fast.f, fast.w, fast.m, fast.k, c.box), 0);
                ref_ort_tau(ref, c.box);
            }
        }
    }
    static const char* names[9] = {"vx", "vy", "vz", "txx", "tyy", "tzz", "txy", "txz", "tyz"};
    for (int k = 0; k < 9; ++k)
        EXPECT_TRUE(same(fast.field[k], ref.field[k], std::string(c.name) + " " + names[k]));
    for (int i = 0; i < 36; ++i)
        EXPECT_TRUE(same(fast.psi[i], ref.psi[i], std::string(c.name) + " psi" + std::to_string(i)));
    EXPECT_TRUE(same(fast.viscoMem, ref.viscoMem, std::string(c.name) + " viscoMem"));
}

}  // namespace

TEST(CpuKernelsReference, FastUpdatesMatchPlainFormulas) {
    // Boxes: the whole interior, a box narrowed inside the x and y layers,
    // a box starting in the middle of the x range, and one between the x
    // layers.
    const kcpu::Box full{2, 2, 2, 14, 16, 20}, narrow{3, 4, 3, 13, 14, 18},
                    inner{2, 7, 9, 14, 12, 20}, xMiddle{2, 2, 6, 14, 16, 16};
    // Layers (and sponges) wider than a vector of cells on a wider grid: the
    // x layers are updated in whole vectors, not only in the remainder loops.
    const kcpu::Box wide{2, 2, 2, 30, 30, 46}, wideNarrow{3, 3, 5, 29, 29, 41};
    const Case cases[] = {
        {"acoustic pml", Kind::Acoustic, true, false, false, 0, 0, 0, full},
        {"acoustic sponge", Kind::Acoustic, false, false, false, 0, 0, 0, full},
        {"acoustic slab pml", Kind::Acoustic, true, false, false, 0, 3, 2, narrow},
        {"acoustic slab sponge", Kind::Acoustic, false, false, false, 0, 1, 3, inner},
        {"acoustic pml x middle", Kind::Acoustic, true, false, false, 0, 0, 0, xMiddle},
        {"elastic pml surface", Kind::Elastic, true, false, false, 0, 0, 0, full},
        {"elastic sponge surface", Kind::Elastic, false, false, false, 0, 0, 0, full},
        {"elastic pml sv", Kind::Elastic, true, true, false, 0, 0, 0, narrow},
        {"elastic pml Q", Kind::Elastic, true, false, true, 0, 3, 2, full},
        {"elastic pml Q high x side", Kind::Elastic, true, false, true, 0, 0, 0, inner},
        {"elastic pml x middle", Kind::Elastic, true, false, false, 0, 1, 1, xMiddle},
        {"elastic sponge sv Q", Kind::Elastic, false, true, true, 0, 0, 0, inner},
        {"visco pml", Kind::Elastic, true, false, true, 2, 0, 0, full},
        {"visco sponge sv", Kind::Elastic, false, true, false, 3, 2, 1, narrow},
        {"acoustic wide pml", Kind::Acoustic, true, false, false, 0, 0, 0, wide, 13, 49, 33, 33},
        {"elastic wide pml", Kind::Elastic, true, false, false, 0, 1, 1, wide, 13, 49, 33, 33},
        {"visco wide pml narrowed", Kind::Elastic, true, false, true, 3, 0, 0, wideNarrow, 13, 49, 33,
         33},
        {"acoustic wide sponge", Kind::Acoustic, false, false, false, 0, 0, 0, wide, 13, 49, 33, 33},
        {"elastic wide sponge Q", Kind::Elastic, false, false, true, 0, 1, 1, wideNarrow, 13, 49, 33,
         33},
        {"elastic wide sponge sv", Kind::Elastic, false, true, false, 0, 0, 0, wide, 13, 49, 33, 33},
    };
    const int saved = omp_get_max_threads();
    omp_set_num_threads(3);
    unsigned seed = 1;
    for (const Case& c : cases)
        check_case(c, seed++);
    omp_set_num_threads(saved);
}

// The relaxing stress steps of both methods read the records through their
// compact table when the model has few record sets (rows of three chunks,
// each of one set or a mix of sets) and from the cells themselves when the
// sets are more than the table's index can name (random records on more
// than 65536 cells): both ways agree with the cells' own records. Mechanism
// counts 1 and 3 have loops fixed at build time, 5 not.
TEST(CpuKernelsReference, RelaxingStepsReadTheRecordsOrTheirTable) {
    const kcpu::Box longRows{2, 2, 2, 9, 7, 147}, big{2, 2, 2, 33, 37, 45};
    const int saved = omp_get_max_threads();
    omp_set_num_threads(3);
    unsigned seed = 100;
    for (Kind kind : {Kind::Elastic, Kind::Orthorhombic})
        for (int L : {1, 3, 5})
            for (Records rec : {Records::Layered, Records::Random}) {
                const bool layered = rec == Records::Layered, sv = L == 3;
                const std::string name = std::string(kind == Kind::Elastic ? "elastic" : "ortho") +
                                         " L" + std::to_string(L) +
                                         (layered ? " layered" : " random");
                Case c{name.c_str(), kind, !sv, sv, false, L, 0, 0, layered ? longRows : big};
                // Random: 48 x 40 x 36 = 69120 cells, each its own set.
                c.nx = layered ? 150 : 48;
                c.ny = layered ? 10 : 40;
                c.nz = layered ? 12 : 36;
                c.records = rec;
                check_case(c, seed++, layered ? 1 : 0);
            }
    omp_set_num_threads(saved);
}

// The table holds each distinct record set once, with its factors and
// whether it relaxes, and the index names every cell's own set; it takes up
// to 65536 sets (the whole 16-bit index, spread over the threads' planes)
// and is not used beyond.
TEST(CpuRelaxTable, IndexNamesEveryCellsRecords) {
    struct Case {
        const char* name;
        int64_t distinct;  // cells 0 .. distinct-1 have sets of their own, the rest repeat
        bool used;
    };
    const Case cases[] = {{"few", 5, true}, {"all the index holds", 65536, true},
                          {"one more", 65537, false}};
    const int L = 2, nz = 17;
    const int64_t nxy = 4096, cells = nxy * nz;
    const float dt = 0.001f;
    const int saved = omp_get_max_threads();
    omp_set_num_threads(3);
    for (const Case& k : cases) {
        std::vector<float> visco(cells * L * 3);
        for (int64_t c = 0; c < cells; ++c) {
            const int64_t s = c < k.distinct ? c : c % k.distinct;
            for (int l = 0; l < L; ++l) {
                float* r = &visco[(c * L + l) * 3];
                r[0] = 1.0f + 0.5f * (float)s + (float)l;
                r[1] = 0.03f + 0.01f * (float)l;
                r[2] = s % 3 == 0 && l == 0 ? 1.0f : 0.002f * (float)(1 + s % 11 + l);
            }
        }
        std::vector<uint16_t> index(cells);
        kcpu::RelaxTable t;
        EXPECT_EQ(kcpu::build_relax_table(visco.data(), L, dt, nxy, nz, index.data(), t), k.used)
            << k.name;
        EXPECT_EQ(t.used, k.used) << k.name;
        if (!k.used) {
            EXPECT_TRUE(t.sets.empty()) << k.name;
            continue;
        }
        EXPECT_EQ((int64_t)t.on.size(), std::min<int64_t>(k.distinct, cells)) << k.name;
        int64_t bad = 0;
        for (int64_t c = 0; c < cells; ++c) {
            const int64_t s = index[c];
            const float* e = &t.sets[s * 4 * L];
            const float* r = &visco[c * L * 3];
            bool ok = s < (int64_t)t.on.size() && t.on[s] == (rule::relaxes(r[2]) ? 1 : 0);
            for (int l = 0; l < L && ok; ++l) {
                float alpha, beta;
                rule::relax_factors(r[3 * l + 2], dt, alpha, beta);
                ok = e[l] == r[3 * l] && e[L + l] == r[3 * l + 1] && e[2 * L + l] == alpha &&
                     e[3 * L + l] == beta;
            }
            bad += !ok;
        }
        EXPECT_EQ(bad, 0) << k.name;
    }
    omp_set_num_threads(saved);
}
