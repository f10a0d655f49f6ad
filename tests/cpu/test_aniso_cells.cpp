// Cell rules of the orthorhombic and tilted anisotropic stress steps, on
// small grids with hand-made velocity fields and coefficients.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <random>

#include "aniso_fixture.h"
#include "cpu/aniso_kernels.h"

namespace {

const int kMethods[] = {METHOD_ORTHORHOMBIC, METHOD_ANISOTROPIC};

// Upper-triangle index of the Voigt pair (i, j), both 1-based.
int tri(int i, int j) {
    if (i > j)
        std::swap(i, j);
    static const int row[7] = {0, 0, 6, 11, 15, 18, 20};
    return row[i] + (j - i);
}

bool is_ortho_pair(int i, int j) { return (i <= 3 && j <= 3) || i == j; }

// Stress arrays by Voigt index 1..6 (xx yy zz yz xz xy).
float* stress(CCalc3D_OMP& c, int voigt) {
    float* const t[7] = {nullptr, c.m_pTxx, c.m_pTyy, c.m_pTzz, c.m_pTyz, c.m_pTxz, c.m_pTxy};
    return t[voigt];
}

float* velocity(CCalc3D_OMP& c, int comp) {
    float* const v[3] = {c.m_pVx, c.m_pVy, c.m_pVz};
    return v[comp];
}

// A fixture without absorbing boundary (no PML, no sponge), 12 cells.
AnisoSetup plain(int method) {
    AnisoSetup s;
    s.method = method;
    s.n = 12;
    s.pml = false;
    s.border = 0;
    return s;
}

// Distinct random coefficients in every cell, all 21 arrays.
void randomise_stiffness(AnisoFixture& f, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(0.5f, 2.0f);
    const int64_t cells = (int64_t)f.s.n * f.s.n * f.s.n;
    for (int j = 0; j < 21; ++j)
        if (f.C[j])
            for (int64_t c = 0; c < cells; ++c)
                f.C[j][c] = u(g);
}

// Velocity component `comp` equal to the cell index along `axis`.
void linear_field(AnisoFixture& f, int comp, int axis) {
    float* v = velocity(*f.calc, comp);
    const int n = f.s.n;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const int idx[3] = {x, y, z};
                v[f.Cell(x, y, z)] = (float)idx[axis];
            }
}

// Voigt strain column of d V_comp / d axis.
int strain_column(int comp, int axis) {
    if (comp == axis)
        return comp + 1;
    const int other = 3 - comp - axis;  // the axis not involved
    return 4 + other;                  // yz -> 4, xz -> 5, xy -> 6
}

struct LinearCase {
    int comp, axis;
};
const LinearCase kLinearCases[] = {{0, 0}, {1, 1}, {2, 2}, {1, 2}, {2, 1},
                                   {0, 2}, {2, 0}, {0, 1}, {1, 0}};

// A velocity linear along one axis has unit derivative everywhere, and so
// has every mean of it: each stress grows by the coefficient that couples
// it to that strain. The orthorhombic step uses only its nine.
TEST(AnisoCells, LinearFieldGrowsStressesByCoefficients) {
    for (int method : kMethods)
        for (const LinearCase& lc : kLinearCases) {
            AnisoFixture f(plain(method));
            ASSERT_EQ(f.Allocate(), 0);
            randomise_stiffness(f, 7);
            linear_field(f, lc.comp, lc.axis);
            ASSERT_EQ(f.StressStep(), 0);
            const int j = strain_column(lc.comp, lc.axis);
            int bad = 0;
            for (int z = f.Lo(); z <= f.Hi(); ++z)
                for (int y = f.Lo(); y <= f.Hi(); ++y)
                    for (int x = f.Lo(); x <= f.Hi(); ++x)
                        for (int i = 1; i <= 6; ++i) {
                            const int64_t c = f.Cell(x, y, z);
                            const bool used = method == METHOD_ANISOTROPIC || is_ortho_pair(i, j);
                            const float expect = used ? f.C[tri(i, j)][c] : 0.0f;
                            if (stress(*f.calc, i)[c] != expect && ++bad <= 3)
                                ADD_FAILURE() << "method " << method << " V" << lc.comp << "/d"
                                              << lc.axis << " stress " << i << " at " << x << ","
                                              << y << "," << z << ": " << stress(*f.calc, i)[c]
                                              << " != " << expect;
                        }
            EXPECT_EQ(bad, 0) << method << " V" << lc.comp << "/d" << lc.axis;
        }
}

// Each averaged strain is the mean of four derivatives at neighbouring
// cells. On a random field every offset set gives a different value: with
// a single coupling coefficient 1 and all others 0 the stress that uses the
// mean grows by exactly that mean.
TEST(AnisoCells, MeansTakeTheirFourOffsets) {
    struct Case {
        const char* name;
        int stressVoigt, coef;  // stress and the coupling that carries the mean
        int comp, axis;         // derivative of velocity comp along axis
        int ax1, o1, ax2, o2;   // offsets {o1, o1+1} on ax1 and {o2, o2+1} on ax2
    };
    using namespace kcpu;
    const Case cases[] = {
        {"gyz(N) D-z Vy", 1, kC14, 1, 2, 1, 0, 2, 0},
        {"gyz(N) D-y Vz", 1, kC14, 2, 1, 1, 0, 2, 0},
        {"gxz(N) D-z Vx", 1, kC15, 0, 2, 0, 0, 2, 0},
        {"gxz(N) D-x Vz", 1, kC15, 2, 0, 0, 0, 2, 0},
        {"gxy(N) D-y Vx", 1, kC16, 0, 1, 0, 0, 1, 0},
        {"gxy(N) D-x Vy", 1, kC16, 1, 0, 0, 0, 1, 0},
        {"exx(XY)", 6, kC16, 0, 0, 0, -1, 1, -1},
        {"eyy(XY)", 6, kC26, 1, 1, 0, -1, 1, -1},
        {"ezz(XY)", 6, kC36, 2, 2, 0, -1, 1, -1},
        {"gyz(XY) D-z Vy", 6, kC46, 1, 2, 0, -1, 2, 0},
        {"gyz(XY) D-y Vz", 6, kC46, 2, 1, 0, -1, 2, 0},
        {"gxz(XY) D-z Vx", 6, kC56, 0, 2, 1, 0, 2, 0},
        {"gxz(XY) D-x Vz", 6, kC56, 2, 0, 1, 0, 2, 0},
        {"exx(XZ)", 5, kC15, 0, 0, 0, -1, 2, -1},
        {"eyy(XZ)", 5, kC25, 1, 1, 0, -1, 2, -1},
        {"ezz(XZ)", 5, kC35, 2, 2, 0, -1, 2, -1},
        {"gyz(XZ) D-z Vy", 5, kC45, 1, 2, 0, -1, 1, -1},
        {"gyz(XZ) D-y Vz", 5, kC45, 2, 1, 0, -1, 1, -1},
        {"gxy(XZ) D-y Vx", 5, kC56, 0, 1, 1, -1, 2, -1},
        {"gxy(XZ) D-x Vy", 5, kC56, 1, 0, 1, -1, 2, -1},
        {"exx(YZ)", 4, kC14, 0, 0, 1, -1, 2, -1},
        {"eyy(YZ)", 4, kC24, 1, 1, 1, -1, 2, -1},
        {"ezz(YZ)", 4, kC34, 2, 2, 1, -1, 2, -1},
        {"gxz(YZ) D-z Vx", 4, kC45, 0, 2, 0, 0, 1, 0},
        {"gxz(YZ) D-x Vz", 4, kC45, 2, 0, 0, 0, 1, 0},
        {"gxy(YZ) D-y Vx", 4, kC46, 0, 1, 0, 0, 2, -1},
        {"gxy(YZ) D-x Vy", 4, kC46, 1, 0, 0, 0, 2, -1},
    };
    for (const Case& k : cases) {
        AnisoFixture f(plain(METHOD_ANISOTROPIC));
        ASSERT_EQ(f.Allocate(), 0);
        CCalc3D_OMP& c = *f.calc;
        const int64_t cells = (int64_t)f.s.n * f.s.n * f.s.n;
        for (int j = 0; j < 21; ++j)
            for (int64_t i = 0; i < cells; ++i)
                f.C[j][i] = j == k.coef ? 1.0f : 0.0f;
        std::mt19937 g(k.coef * 31 + k.comp * 7 + k.axis);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        float* v = velocity(c, k.comp);
        for (int64_t i = 0; i < cells; ++i)
            v[i] = u(g);
        ASSERT_EQ(f.StressStep(), 0);
        const bool plus = k.comp == k.axis;
        const int p[3] = {5, 6, 5};
        double mean = 0;
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b) {
                int q[3] = {p[0], p[1], p[2]};
                q[k.ax1] += k.o1 + a;
                q[k.ax2] += k.o2 + b;
                auto at = [&](int step) {
                    int r[3] = {q[0], q[1], q[2]};
                    r[k.axis] += step;
                    return (double)v[f.Cell(r[0], r[1], r[2])];
                };
                mean += plus ? 1.125 * (at(1) - at(0)) - (at(2) - at(-1)) / 24.0
                             : 1.125 * (at(0) - at(-1)) - (at(1) - at(-2)) / 24.0;
            }
        mean *= 0.25;
        EXPECT_NEAR(stress(c, k.stressVoigt)[f.Cell(p[0], p[1], p[2])], mean, 2e-6) << k.name;
    }
}

// A thread takes over the derivative rows of the row of cells it did just
// before. Rows formed in an earlier update hold old velocities: a row done
// right after its neighbour in an earlier update gives the same bits as one
// done from scratch.
TEST(AnisoCells, RowsOfAnEarlierUpdateAreFormedAgain) {
    AnisoFixture once(plain(METHOD_ANISOTROPIC)), twice(plain(METHOD_ANISOTROPIC));
    ASSERT_EQ(once.Allocate(), 0);
    ASSERT_EQ(twice.Allocate(), 0);
    randomise_stiffness(once, 5);
    randomise_stiffness(twice, 5);
    const int64_t cells = (int64_t)once.s.n * once.s.n * once.s.n;
    auto fill = [&](AnisoFixture& f, unsigned seed) {
        std::mt19937 g(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (int comp = 0; comp < 3; ++comp)
            for (int64_t i = 0; i < cells; ++i)
                velocity(*f.calc, comp)[i] = u(g);
        for (int v = 1; v <= 6; ++v)
            std::fill(stress(*f.calc, v), stress(*f.calc, v) + cells, 0.0f);
    };
    const int lo = twice.Lo(), hi = twice.Hi(), z = 5, y = 6;
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    fill(twice, 1);
    ASSERT_EQ(twice.calc->PropagateAniWaveTau(z, y - 1, lo, z, y - 1, hi), 0);
    fill(twice, 2);
    ASSERT_EQ(twice.calc->PropagateAniWaveTau(z, y, lo, z, y, hi), 0);
    fill(once, 2);
    ASSERT_EQ(once.calc->PropagateAniWaveTau(z, y, lo, z, y, hi), 0);
    omp_set_num_threads(saved);
    int bad = 0;
    for (int v = 1; v <= 6; ++v)
        for (int x = lo; x <= hi; ++x) {
            const int64_t c = once.Cell(x, y, z);
            if (stress(*once.calc, v)[c] != stress(*twice.calc, v)[c] && ++bad <= 3)
                ADD_FAILURE() << "stress " << v << " at x " << x << ": "
                              << stress(*twice.calc, v)[c] << " != " << stress(*once.calc, v)[c];
        }
    EXPECT_EQ(bad, 0);
}

// With no tilt the coupling coefficients are zero, and the general step
// gives exactly the orthorhombic one on the same frame: PML, relaxation and
// S-wave suppression included. The last case mixes cells that relax with
// cells whose first record does not (tauSigma 1).
TEST(AnisoCells, ZeroTiltReducesToOrthorhombic) {
    struct Case {
        bool pml;
        int viscoL;
        bool suppress;
        bool someStill = false;  // every fifth cell does not relax
    };
    const Case cases[] = {{true, 0, false}, {false, 0, false}, {true, 2, false},
                          {true, 0, true},  {false, 3, true, true}};
    for (const Case& k : cases) {
        AnisoSetup s;
        s.method = METHOD_ANISOTROPIC;
        s.n = 28;
        s.pml = k.pml;
        s.viscoL = k.viscoL;
        s.med.eps = 0.2f;
        s.med.delta = 0.1f;
        s.med.gamma = 0.15f;
        AnisoFixture tti(s), ort(s);
        ASSERT_EQ(tti.Allocate(), 0);
        ASSERT_EQ(ort.Allocate(), 0);
        for (int j : {3, 4, 5, 8, 9, 10, 12, 13, 14, 16, 17, 19})
            ASSERT_EQ(tti.C[j][0], 0.0f) << j;
        ort.s.method = METHOD_ORTHORHOMBIC;  // same frame, orthorhombic step
        for (AnisoFixture* f : {&tti, &ort}) {
            f->calc->m_bSuppressSV = k.suppress;
            f->calc->m_fSvFactor = k.suppress ? 0.4f : 1.0f;
            if (k.someStill) {
                for (int64_t c = 2; c < (int64_t)s.n * s.n * s.n; c += 5)
                    f->calc->m_pVisco[c * k.viscoL].tauSigma = 1.0f;
                ASSERT_EQ(f->calc->LoadModel(), 0);  // the shot reads the records as they stand
            }
        }
        const int64_t src = tti.Cell(11, 13, 12);
        for (int it = 0; it < 40; ++it) {
            ASSERT_EQ(tti.Step(it, src), 0);
            ASSERT_EQ(ort.Step(it, src), 0);
        }
        const auto a = tti.Fields(), b = ort.Fields();
        const int64_t cells = (int64_t)s.n * s.n * s.n;
        double peak = 0;
        int differ = 0;
        for (size_t fi = 0; fi < a.size(); ++fi)
            for (int64_t c = 0; c < cells; ++c) {
                peak = std::max(peak, (double)std::fabs(a[fi][c]));
                differ += a[fi][c] != b[fi][c];
            }
        EXPECT_GT(peak, 0.0);
        EXPECT_EQ(differ, 0) << "pml " << k.pml << " L " << k.viscoL << " sv " << k.suppress
                             << " still " << k.someStill;
    }
}

// One mechanism, c12 = 9, c66 = 4.5, tauP = 0.1, tauS = 0.2: the relaxed
// c12 is (9 + 2*5.4)*1.1 - 2*1.2*5.4 = 8.82. With only eyy = 1 the memory
// term of Txx vanishes (P12 = 0), so Txx shows the relaxed c12 itself. A
// first record without attenuation (tauSigma 1) turns relaxation off for
// the cell whatever the others hold.
TEST(AnisoCells, RelaxedCoefficientsOfOneMechanism) {
    struct Case {
        int L;
        TViscoM first;
        float txx;
        bool memoryMoves;
    };
    const TViscoM relax{0.1f, 0.2f, 0.5f};
    const Case cases[] = {{1, relax, 8.82f, true}, {2, {0.0f, 0.0f, 1.0f}, 9.0f, false}};
    for (int method : kMethods)
        for (const Case& k : cases) {
            AnisoSetup s = plain(method);
            s.viscoL = k.L;
            AnisoFixture f(s);
            ASSERT_EQ(f.Allocate(), 0);
            CCalc3D_OMP& c = *f.calc;
            const int64_t cells = (int64_t)s.n * s.n * s.n;
            for (int64_t i = 0; i < cells; ++i) {
                f.C[kcpu::kC12][i] = 9.0f;
                f.C[kcpu::kC66][i] = 4.5f;
                c.m_pVisco[i * k.L] = k.first;
                for (int l = 1; l < k.L; ++l)
                    c.m_pVisco[i * k.L + l] = relax;
            }
            ASSERT_EQ(c.LoadModel(), 0);  // the shot reads the records as they stand
            linear_field(f, 1, 1);  // eyy = 1
            ASSERT_EQ(f.StressStep(), 0);
            const int64_t cell = f.Cell(6, 5, 6);
            EXPECT_NEAR(c.m_pTxx[cell], k.txx, 2e-6) << method << " L " << k.L;
            double mem = 0;
            for (int i = 0; i < 6 * k.L; ++i)
                mem += std::fabs(c.m_pViscoMem[cell * 6 * k.L + i]);
            EXPECT_EQ(mem > 0, k.memoryMoves) << method << " L " << k.L;
        }
}

// S-wave suppression blends the normal coefficients towards c33 and scales
// every other one (couplings included) by the factor.
TEST(AnisoCells, SvSuppressionBlendsCoefficients) {
    for (int method : kMethods)
        for (float fsv : {0.0f, 0.3f, 1.0f}) {
            AnisoFixture f(plain(method));
            ASSERT_EQ(f.Allocate(), 0);
            randomise_stiffness(f, 11);
            CCalc3D_OMP& c = *f.calc;
            c.m_bSuppressSV = true;
            c.m_fSvFactor = fsv;
            // exx = eyy = ezz = 1 and D-y Vx = 1 (so gxy = 1 at every node).
            const int n = f.s.n;
            for (int z = 0; z < n; ++z)
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        const int64_t i = f.Cell(x, y, z);
                        c.m_pVx[i] = (float)(x + y);
                        c.m_pVy[i] = (float)y;
                        c.m_pVz[i] = (float)z;
                    }
            ASSERT_EQ(f.StressStep(), 0);
            const int64_t cell = f.Cell(5, 6, 7);
            const bool tti = method == METHOD_ANISOTROPIC;
            auto coef = [&](int i, int j) -> double {
                if (!tti && !is_ortho_pair(i, j))
                    return 0.0;
                const double v = f.C[tri(i, j)][cell];
                if (i <= 3 && j <= 3)
                    return fsv * v + (1.0 - fsv) * f.C[kcpu::kC33][cell];
                return fsv * v;
            };
            const double strain[7] = {0, 1, 1, 1, 0, 0, 1};
            for (int i = 1; i <= 6; ++i) {
                double expect = 0;
                for (int j = 1; j <= 6; ++j)
                    expect += coef(i, j) * strain[j];
                EXPECT_NEAR(stress(c, i)[cell], expect, 1e-5 * (1 + std::fabs(expect)))
                    << method << " f " << fsv << " stress " << i;
            }
            if (fsv == 0.0f) {
                // All normal stresses receive c33 (exx + eyy + ezz), shear nothing.
                for (int i = 1; i <= 3; ++i)
                    EXPECT_EQ(stress(c, i)[cell], stress(c, 1)[cell]);
                for (int i = 4; i <= 6; ++i)
                    EXPECT_EQ(stress(c, i)[cell], 0.0f);
            }
        }
}

// A NaN or an infinity (an overflowed value) at the middle sample of a row
// is reported; one elsewhere in the row is not. An empty box changes
// nothing.
TEST(AnisoCells, UnstableMidRowSampleIsReported) {
    struct Case {
        float bad;
        int dx;  // offset from the middle of the row
        int expect;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {{nan, 0, -150}, {nan, 1, 0},  {inf, 0, -150}, {-inf, 0, -150},
                          {inf, -1, 0},   {1.0f, 0, 0}, {3e38f, 0, 0}};
    for (int method : kMethods)
        for (const Case& k : cases) {
            AnisoFixture f(plain(method));
            ASSERT_EQ(f.Allocate(), 0);
            CCalc3D_OMP& c = *f.calc;
            const int x0 = f.Lo(), x1 = f.Hi(), mid = x0 + (x1 - x0) / 2;
            c.m_pTxx[f.Cell(mid + k.dx, 5, 4)] = k.bad;
            const int rc = method == METHOD_ORTHORHOMBIC
                               ? c.PropagateOrtWaveTau(4, 5, x0, 4, 5, x1)
                               : c.PropagateAniWaveTau(4, 5, x0, 4, 5, x1);
            EXPECT_EQ(rc, k.expect) << method << " " << k.bad << " dx " << k.dx;
        }
    for (int method : kMethods) {
        AnisoFixture f(plain(method));
        ASSERT_EQ(f.Allocate(), 0);
        CCalc3D_OMP& c = *f.calc;
        linear_field(f, 0, 0);
        const int rc = method == METHOD_ORTHORHOMBIC ? c.PropagateOrtWaveTau(6, 3, 3, 5, 8, 8)
                                                     : c.PropagateAniWaveTau(6, 3, 3, 5, 8, 8);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(c.m_pTxx[f.Cell(5, 5, 5)], 0.0f);
    }
}

// Under a cell of zero buoyancy the vertical shear stresses keep their
// values unless the S wave is being suppressed; the rest is updated.
TEST(AnisoCells, FreeSurfaceKeepsVerticalShearStresses) {
    for (int method : kMethods)
        for (bool suppress : {false, true}) {
            AnisoFixture f(plain(method));
            ASSERT_EQ(f.Allocate(), 0);
            randomise_stiffness(f, 3);
            CCalc3D_OMP& c = *f.calc;
            c.m_bSuppressSV = suppress;
            c.m_fSvFactor = 1.0f;
            const int n = f.s.n;
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    c.m_pDensity[f.Cell(x, y, 5)] = 0.0f;
            linear_field(f, 0, 2);  // D-z Vx = 1: drives Txz (and Tyz in general media)
            linear_field(f, 1, 2);  // D-z Vy = 1: drives Tyz
            ASSERT_EQ(f.StressStep(), 0);
            for (int z : {6, 7}) {
                const int64_t cell = f.Cell(5, 5, z);
                const bool surface = z == 6 && !suppress;
                EXPECT_EQ(c.m_pTxz[cell] == 0.0f, surface) << method << " z " << z;
                EXPECT_EQ(c.m_pTyz[cell] == 0.0f, surface) << method << " z " << z;
                // Txy and Txx see these strains only through the couplings.
                const bool tti = method == METHOD_ANISOTROPIC;
                EXPECT_EQ(c.m_pTxy[cell] != 0.0f, tti) << method << " z " << z;
                EXPECT_EQ(c.m_pTxx[cell] != 0.0f, tti) << method << " z " << z;
            }
        }
}

// Without PML the stresses of a border cell are multiplied by the sponge
// factor after the update; a quality model is never applied.
TEST(AnisoCells, SpongeButNoQualityDamping) {
    for (int method : kMethods)
        for (bool pml : {false, true}) {
            AnisoSetup s = plain(method);
            s.n = 20;
            s.pml = pml;
            s.border = 8;
            AnisoFixture f(s);
            f.app.m_strModelQ = "q.sgy";
            ASSERT_EQ(f.Allocate(), 0);
            CCalc3D_OMP& c = *f.calc;
            ASSERT_NE(c.m_pQ, nullptr);
            const int64_t cells = (int64_t)s.n * s.n * s.n;
            for (int64_t i = 0; i < cells; ++i) {
                c.m_pQ[i] = 0.5f;
                for (float* t : {c.m_pTxx, c.m_pTyy, c.m_pTzz, c.m_pTxy, c.m_pTxz, c.m_pTyz})
                    t[i] = 1.0f;
            }
            ASSERT_EQ(f.StressStep(), 0);
            for (int x : {f.Lo(), 5, 8, 10}) {
                const int64_t cell = f.Cell(x, 10, 10);
                const int N = std::min(x, s.n - 1 - x);
                const float expect = (!pml && N < s.border) ? c.m_fSponge[N] : 1.0f;
                for (float* t : {c.m_pTxx, c.m_pTyy, c.m_pTzz, c.m_pTxy, c.m_pTxz, c.m_pTyz})
                    EXPECT_EQ(t[cell], expect) << method << " pml " << pml << " x " << x;
            }
        }
}

// In the PML each derivative and each mean is corrected by its own memory
// entry with the profile of its operator (D- integer node low side, half
// node high side; D+ the reverse), and each entry advances once per step.
TEST(AnisoCells, PmlCorrectsEveryMeanOnItsOwnAxis) {
    struct Case {
        int comp, axis;
        bool high;                  // cell on the high side of `axis`
        int direct;                 // memory entry of the direct derivative (low side)
        std::vector<int> means;     // memory entries of its means (low side)
    };
    const Case cases[] = {
        {0, 0, false, 0, {72, 73, 74}},   // D+x Vx, low x
        {0, 0, true, 0, {72, 73, 74}},    // high x
        {1, 1, false, 4, {54, 55, 56}},   // D+y Vy
        {2, 2, true, 8, {36, 37, 38}},    // D+z Vz
        {2, 1, true, 34, {66, 67, 68}},   // D-y Vz
        {1, 2, false, 30, {48, 49, 50}},  // D-z Vy
        {0, 2, true, 26, {42, 43, 44}},   // D-z Vx
        {2, 0, false, 32, {84, 85, 86}},  // D-x Vz
        {0, 1, false, 24, {60, 61, 62}},  // D-y Vx
        {1, 0, true, 28, {78, 79, 80}},   // D-x Vy
    };
    for (int method : kMethods)
        for (const Case& k : cases) {
            AnisoSetup s = plain(method);
            s.n = 22;
            s.pml = true;
            s.pmlLayers = 5;
            AnisoFixture f(s);
            ASSERT_EQ(f.Allocate(), 0);
            randomise_stiffness(f, 5);
            CCalc3D_OMP& c = *f.calc;
            linear_field(f, k.comp, k.axis);
            // A cell in layer 2 of the chosen side, and in the low layers of
            // the other two axes (a corner).
            const int H = f.Lo(), layer = 2;
            int pos[3] = {H + 1, H + 1, H + 1};
            pos[k.axis] = k.high ? s.n - 1 - H - layer : H + layer;
            const int64_t cell = f.Cell(pos[0], pos[1], pos[2]);
            // Profile index of the cell on its face, and the profile.
            const int n = s.n, P = s.pmlLayers;
            int64_t pidx;
            if (k.axis == 0)
                pidx = ((int64_t)pos[2] * n + pos[1]) * P + layer;
            else if (k.axis == 1)
                pidx = ((int64_t)pos[2] * P + layer) * n + pos[0];
            else
                pidx = ((int64_t)layer * n + pos[1]) * n + pos[0];
            const bool minus = k.comp != k.axis;
            const bool halfNode = minus == k.high;
            float* const prof[3][4] = {
                {c.m_pPmlAxLo, c.m_pPmlAxHi, c.m_pPmlAxLoHalf, c.m_pPmlAxHiHalf},
                {c.m_pPmlAyLo, c.m_pPmlAyHi, c.m_pPmlAyLoHalf, c.m_pPmlAyHiHalf},
                {c.m_pPmlAzLo, c.m_pPmlAzHi, c.m_pPmlAzLoHalf, c.m_pPmlAzHiHalf}};
            float* const profB[3][4] = {
                {c.m_pPmlBxLo, c.m_pPmlBxHi, c.m_pPmlBxLoHalf, c.m_pPmlBxHiHalf},
                {c.m_pPmlByLo, c.m_pPmlByHi, c.m_pPmlByLoHalf, c.m_pPmlByHiHalf},
                {c.m_pPmlBzLo, c.m_pPmlBzHi, c.m_pPmlBzLoHalf, c.m_pPmlBzHiHalf}};
            const int which = (halfNode ? 2 : 0) + (k.high ? 1 : 0);
            const float a = prof[k.axis][which][pidx], b = profB[k.axis][which][pidx];
            ASSERT_NE(a, 0.0f);
            const int j = strain_column(k.comp, k.axis);
            float psi = 0.0f;
            for (int step = 1; step <= 2; ++step) {
                float before[7];
                for (int i = 1; i <= 6; ++i)
                    before[i] = stress(c, i)[cell];
                ASSERT_EQ(f.StressStep(), 0);
                psi = b * psi + a * 1.0f;
                const float d = 1.0f + psi;
                std::vector<int> entries = {k.direct};
                if (method == METHOD_ANISOTROPIC)
                    entries.insert(entries.end(), k.means.begin(), k.means.end());
                for (int e : entries) {
                    const int lo = e, hi = e < 36 ? e + 1 : e + 3;
                    EXPECT_EQ(c.m_pPsi[k.high ? hi : lo][pidx], psi)
                        << method << " entry " << e << " step " << step;
                }
                for (int i = 1; i <= 6; ++i) {
                    const bool used = method == METHOD_ANISOTROPIC || is_ortho_pair(i, j);
                    const float inc = used ? f.C[tri(i, j)][cell] * d : 0.0f;
                    EXPECT_FLOAT_EQ(stress(c, i)[cell] - before[i], inc)
                        << method << " V" << k.comp << "/d" << k.axis << " high " << k.high
                        << " stress " << i << " step " << step;
                }
            }
        }
}

}  // namespace

namespace {

// A step whose coefficient arrays were not allocated for the run's method
// refuses to run instead of reading them.
TEST(AnisoCells, StepWithoutItsArraysIsRefused) {
    struct Case {
        int method;
        int ort, ani;
    };
    for (const Case& k : {Case{METHOD_ELASTIC, -1, -1}, Case{METHOD_ORTHORHOMBIC, 0, -1},
                          Case{METHOD_ANISOTROPIC, 0, 0}}) {
        AnisoSetup s = plain(k.method);
        s.half = 3;
        AnisoFixture f(s);
        ASSERT_EQ(f.Allocate(), 0);
        EXPECT_EQ(f.calc->PropagateOrtWaveTau(3, 3, 3, 8, 8, 8), k.ort) << k.method;
        EXPECT_EQ(f.calc->PropagateAniWaveTau(3, 3, 3, 8, 8, 8), k.ani) << k.method;
    }
}

}  // namespace
