/*
 * Builds one random grid, advances it with the CPU kernels and the device module side by side, and
 * measures how far the fields drift apart. The constructor fills the host vectors, points the
 * frame, material and box at them, and loads the device last from the same data. StepU and StepTau
 * update the host fields in place and then run the same box on the device; Device copies a field
 * back and MaxRelDiff compares it. The module keeps a single process-wide state that the
 * constructor and destructor both free, so only one Twin may be in use at a time.
 */
#include "twin_fixture.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "CUDA/kelvo_cuda.h"

namespace twin {

namespace {

// All draws come from one generator, so the order of calls fixes the data: adding a call in the
// middle changes everything drawn after it.
std::vector<float> Random(std::mt19937& rng, int64_t n, float lo, float hi) {
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v((size_t)n);
    for (float& x : v)
        x = d(rng);
    return v;
}

}  // namespace

Twin::Twin(const Setup& setup) : s(setup) {
    // A fixed seed makes runs repeatable. Setups that share method, L and grid size also start
    // from the same wavefields, whatever their other switches.
    std::mt19937 rng(1234 + s.method * 7 + s.L);
    n = (int64_t)s.nx * s.ny * s.nz;
    const bool elastic = s.method > METHOD_ACOUSTIC;
    // The acoustic method draws only the three velocities and kTxx, which holds its pressure; the
    // other vectors stay empty and their pointers are not set.
    const int codes[9] = {kVx, kVy, kVz, kTzz, kTxx, kTyy, kTxy, kTxz, kTyz};
    for (int c : codes)
        if (elastic || c <= kVz || c == kTxx)
            field[c] = Random(rng, n, -1.0f, 1.0f);
    // Raw pointers into the vectors: none of these may be resized or reassigned while the Twin
    // lives.
    w.vx = field[kVx].data();
    w.vy = field[kVy].data();
    w.vz = field[kVz].data();
    w.txx = field[kTxx].data();
    if (elastic) {
        w.tyy = field[kTyy].data();
        w.tzz = field[kTzz].data();
        w.txy = field[kTxy].data();
        w.txz = field[kTxz].data();
        w.tyz = field[kTyz].data();
    }

    // The range stays above zero because zero is what marks empty space below.
    b = Random(rng, n, 0.3f, 0.6f);
    M = Random(rng, n, 0.2f, 0.4f);
    mu = Random(rng, n, 0.05f, 0.1f);
    // Empty space over the left half of the top planes: cells of plane 5
    // there lie under a free surface.
    if (s.air)
        for (int z = 0; z <= 4; ++z)
            for (int y = 0; y < s.ny; ++y)
                for (int x = 0; x < s.nx / 2; ++x)
                    b[(size_t)Cell(x, y, z)] = 0.0f;
    if (s.withQ)
        Q = Random(rng, n, 0.97f, 0.999f);
    if (s.L > 0) {
        visco.resize((size_t)(n * s.L));
        std::uniform_real_distribution<float> tau(0.05f, 0.15f), sig(0.002f, 0.02f);
        for (int64_t c = 0; c < n; ++c)
            for (int l = 0; l < s.L; ++l) {
                // Records are grouped by cell, then mechanism: with L = 2, mechanism 1 of cell 3
                // is record 3 * 2 + 1 = 7.
                TViscoM& r = visco[(size_t)(c * s.L + l)];
                r.tauP = tau(rng);
                r.tauS = tau(rng);
                // Every fifth column does not relax.
                r.tauSigma = (l == 0 && c % 5 == 0) ? 1.0f : sig(rng);
            }
        viscoMem.assign((size_t)(n * s.L * 6), 0.0f);
    }
    if (s.method >= METHOD_ORTHORHOMBIC)
        for (int i = 0; i < 21; ++i) {
            // Diagonal-block coefficients large, couplings small.
            const bool ort = i == 0 || i == 1 || i == 2 || i == 6 || i == 7 || i == 11 ||
                             i == 15 || i == 18 || i == 20;
            // Indices count the upper triangle row by row, so 0, 6, 11, 15, 18 and 20 are the
            // diagonal. The orthorhombic method leaves the other twelve arrays empty and passes
            // them as null.
            if (ort)
                stiff[i] = Random(rng, n, 0.1f, 0.4f);
            else if (s.method == METHOD_ANISOTROPIC)
                stiff[i] = Random(rng, n, -0.05f, 0.05f);
            k.c[i] = stiff[i].empty() ? nullptr : stiff[i].data();
        }

    // Rises linearly to 1 at the border width of 5: entry 1 is 0.92, entry 5 and all later ones
    // are 1. The float factor comes first, so the division is not an integer one.
    for (int i = 1; i < 38; ++i)
        sponge[i] = 0.9f + 0.1f * std::min(i, border) / border;
    const int64_t faceCells[3] = {(int64_t)pmlLayers * s.ny * s.nz,
                                  (int64_t)pmlLayers * s.nx * s.nz,
                                  (int64_t)pmlLayers * s.nx * s.ny};
    // z-face layers are counted in global depth.
    for (int i = 0; i < 24; ++i) {
        // Each face has eight profiles, and positions 0, 1, 4 and 5 get the small range. For i =
        // 13 the face is 13 / 8 = 1 and the position 5, so it is small.
        const bool aProfile = (i % 8) < 2 || ((i % 8) >= 4 && (i % 8) < 6);
        prof[i] = aProfile ? Random(rng, faceCells[i / 8], 0.0f, 0.2f)
                           : Random(rng, faceCells[i / 8], 0.7f, 0.95f);
    }
    // Every memory array gets the size of the largest face, so one length fits all axes; the
    // default grid gives 4 * 20 * 18 = 1440.
    const int64_t maxFace = std::max(faceCells[0], std::max(faceCells[1], faceCells[2]));
    for (int i = 0; i < kcpu::kPsiCount; ++i) {
        psi[i].assign((size_t)maxFace, 0.0f);
        psiPtr[i] = psi[i].data();
    }

    f.nx = s.nx;
    f.ny = s.ny;
    f.nz = s.nz;
    const int nzGlobal = s.nzGlobal ? s.nzGlobal : s.nz;
    f.z0Global = s.z0Global;
    f.nzGlobal = nzGlobal;
    // cpuHalf changes only the CPU frame. The box below still follows the method's own half width,
    // so both sides update the same cells.
    f.half = s.cpuHalf ? s.cpuHalf : Half();
    f.pml = pmlLayers;
    f.border = border;
    f.pmlOn = s.pml;
    f.sponge = sponge;
    for (int a = 0; a < 3; ++a) {
        kcpu::PmlFace& F = f.face[a];
        const std::vector<float>* p = &prof[8 * a];
        F = {p[0].data(), p[1].data(), p[2].data(), p[3].data(),
             p[4].data(), p[5].data(), p[6].data(), p[7].data()};
    }
    f.psi = psiPtr;

    m.b = b.data();
    m.M = M.data();
    m.mu = mu.data();
    m.Q = s.withQ ? Q.data() : nullptr;
    // The kernels read the records as a flat float array, which relies on TViscoM holding nothing
    // but packed floats.
    m.visco = s.L ? reinterpret_cast<const float*>(visco.data()) : nullptr;
    m.viscoMem = s.L ? viscoMem.data() : nullptr;
    m.L = s.L;
    m.suppressSV = s.suppressSV;
    m.svFactor = s.suppressSV ? s.svFactor : 1.0f;
    m.dt = dt;
    // The compact records, built as the CPU back-end builds them.
    if (s.L > 0) {
        relaxIndex.resize((size_t)n);
        // Needs m.visco and dt in place, and must run before the table is attached to m.
        kcpu::build_relax_table(m.visco, s.L, dt, (int64_t)s.nx * s.ny, s.nz, relaxIndex.data(),
                                relaxTable);
        kcpu::attach_relax_table(m, relaxTable, relaxIndex.data());
    }

    const int h = Half();
    // Inclusive bounds: nz = 17 with a half width of 2 gives planes 2 to 14.
    box = {h, h, h, s.nz - 1 - h, s.ny - 1 - h, s.nx - 1 - h};

    // The device module, loaded the way the GPU back-end loads it.
    CUDA_3DFD_FreeMemory(true, true, true, true, true);
    CUDA_3DFD_AllocateMemory(s.method, border, s.nx, s.ny, s.nz, s.z0Global, nzGlobal, s.L, true,
                             s.withQ && s.L == 0);
    CUDA_3DFD_AllocateMemorySeismogram(1, 0, 0);
    if (s.method == METHOD_ORTHORHOMBIC)
        CUDA_3DFD_LoadOrthorombicModel(k.c[0], k.c[1], k.c[2], k.c[6], k.c[7], k.c[11], k.c[15],
                                       k.c[18], k.c[20]);
    if (s.method == METHOD_ANISOTROPIC)
        CUDA_3DFD_LoadAnisotropicModel(k.c[0], k.c[1], k.c[2], k.c[3], k.c[4], k.c[5], k.c[6],
                                       k.c[7], k.c[8], k.c[9], k.c[10], k.c[11], k.c[12], k.c[13],
                                       k.c[14], k.c[15], k.c[16], k.c[17], k.c[18], k.c[19],
                                       k.c[20]);
    if (s.pml) {
        const float* p[24];
        for (int i = 0; i < 24; ++i)
            p[i] = prof[i].data();
        CUDA_3DFD_LoadPML(s.method, pmlLayers, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                          p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15], p[16], p[17],
                          p[18], p[19], p[20], p[21], p[22], p[23]);
    }
    wavelet.assign(8, 0.5f);
    // LoadData takes a source and a wavelet, but the half-steps here never inject, so these values
    // do not reach the fields.
    src = C3DShotPoint((uint64_t)Cell(s.nx / 2, s.ny / 2, s.nz / 2), 0);
    CUDA_3DFD_LoadData(M.data(), mu.data(), b.data(), s.withQ ? Q.data() : nullptr,
                       s.L ? visco.data() : nullptr, 0, 10.0f, dt, 0, 0, 0, 0, 0, 0, 1, &src,
                       nullptr, wavelet.data(), sponge, nullptr);
    // Uploaded before any half-step, while the host fields still hold their starting values.
    for (int c : Codes())
        CUDA_3DFD_SetCalcPlane(c, 0, s.nz - 1, field[c].data());
}

Twin::~Twin() { CUDA_3DFD_FreeMemory(true, true, true, true, true); }

std::vector<int> Twin::Codes() const {
    if (s.method == METHOD_ACOUSTIC)
        return {kVx, kVy, kVz, kTxx};
    return {kVx, kVy, kVz, kTzz, kTxx, kTyy, kTxy, kTxz, kTyz};
}

// The returned code is the device's; the CPU kernel reports none. Call this before StepTau, which
// needs the new velocities.
int Twin::StepU() {
    if (s.method == METHOD_ACOUSTIC)
        kcpu::aco_update_u(f, w, b.data(), box);
    else
        kcpu::ela_update_u(f, w, m, box);
    return CUDA_3DFD_ModelStep(true, s.suppressSV, box.z0, box.y0, box.x0, box.z1, box.y1, box.x1,
                               s.method == METHOD_ACOUSTIC ? 1.0f : m.svFactor);
}

int Twin::StepTau() {
    switch (s.method) {
    case METHOD_ACOUSTIC:
        kcpu::aco_update_p(f, w, M.data(), box);
        break;
    case METHOD_ELASTIC:
        kcpu::ela_update_tau(f, w, m, box);
        break;
    case METHOD_ORTHORHOMBIC:
        kcpu::ort_update_tau(f, w, m, k, box);
        break;
    default:
        kcpu::tti_update_tau(f, w, m, k, box);
        break;
    }
    return CUDA_3DFD_ModelStep(false, s.suppressSV, box.z0, box.y0, box.x0, box.z1, box.y1,
                               box.x1, s.method == METHOD_ACOUSTIC ? 1.0f : m.svFactor);
}

std::vector<float> Twin::Device(int code) const {
    // Prefilled with NaN so that planes the copy does not deliver show up as an infinite
    // difference in MaxRelDiff and not as plausible zeros.
    std::vector<float> v((size_t)n, NAN);
    CUDA_3DFD_GetCalcPlane(code, 0, s.nz - 1, v.data());
    return v;
}

// A live reference: the next half-step changes what it shows.
const std::vector<float>& Twin::Host(int code) const { return field[code]; }

double Twin::MaxRelDiff(int code) const {
    const std::vector<float> d = Device(code);
    const std::vector<float>& h = Host(code);
    double diff = 0.0, scale = 0.0;
    for (size_t i = 0; i < h.size(); ++i) {
        const double e = std::fabs((double)d[i] - (double)h[i]);
        // std::max would drop a NaN, so it is turned into infinity first.
        diff = std::isnan(e) ? INFINITY : std::max(diff, e);
        scale = std::max(scale, std::fabs((double)h[i]));
    }
    return scale > 0 ? diff / scale : diff;
}

}  // namespace twin
