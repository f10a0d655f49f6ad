/*
 * Runs a small cube directly on the CPU kernels and offers signal measures to judge the records.
 * The Sim constructor sizes the arrays, fills a uniform medium and calls finalise, which turns
 * physical material into scaled coefficients and profiles and points the kernel structures f, w
 * and m at the arrays. A test that changes cells with set_material has to call finalise again
 * before stepping. run_record then drives step and collects traces, which ncorr and xcorr_delay
 * compare in shape and arrival time.
 */
#include "grid_fixture.h"

#include <algorithm>

namespace kt {

// The peak of 1 lies at t = 1.2 / f, which is 0.15 s for 8 Hz. At t = 0 the value is only about
// -2e-5, so the source starts almost from rest.
double ricker(double f, double t) {
    const double a = M_PI * f * (t - 1.2 / f);
    return (1.0 - 2.0 * a * a) * std::exp(-a * a);
}

// Product rule: the first term differentiates the polynomial, the second the exponential, with da
// as the time derivative of a. At the peak a is 0 and so is the result.
double ricker_dt(double f, double t) {
    const double a = M_PI * f * (t - 1.2 / f);
    const double da = M_PI * f;
    return (-4.0 * a * da) * std::exp(-a * a) + (1.0 - 2.0 * a * a) * std::exp(-a * a) * (-2.0 * a * da);
}

Sim::Sim(const SimSetup& setup) : s(setup) {
    const int64_t cells = (int64_t)s.n * s.n * s.n;
    vpPhys.assign(cells, s.vp);
    vsPhys.assign(cells, s.vs);
    rhoPhys.assign(cells, s.rho);
    for (auto* v : {&vx, &vy, &vz, &txx})
        v->assign(cells, 0.0f);
    // An acoustic run leaves these five empty, and finalise does not hand them to the kernels.
    if (s.elastic)
        for (auto* v : {&tyy, &tzz, &txy, &txz, &tyz})
            v->assign(cells, 0.0f);
    b.assign(cells, 0.0f);
    M.assign(cells, 0.0f);
    mu.assign(cells, 0.0f);
    // All faces of a cube have the same size, so one length serves every profile and memory array.
    const int64_t face = (int64_t)s.n * s.n * s.pml;
    for (auto& p : prof)
        p.assign(face, 0.0f);
    for (int i = 0; i < kcpu::kPsiCount; ++i) {
        psi[i].assign(face, 0.0f);
        psiPtr[i] = psi[i].data();
    }
    // Covers three periods: 8 Hz and dt 0.002 give 187.5, cut to 187, plus one, so 188 samples.
    const int steps = (int)(3.0 / s.freq / s.dt) + 1;
    for (int i = 0; i < steps; ++i)
        wavelet.push_back((float)ricker(s.freq, i * s.dt));
    finalise();
}

// Changes the physical arrays only; the kernels see nothing of it until finalise runs.
void Sim::set_material(int64_t c, float vp_, float vs_, float rho_) {
    vpPhys[c] = vp_;
    vsPhys[c] = vs_;
    rhoPhys[c] = rho_;
}

// Can be called again after material changes. Velocities, stresses and PML memory keep their
// values, while the Q factors and the relaxation records and memory, when in use, are written
// anew.
void Sim::finalise() {
    const int n = s.n;
    const int64_t cells = (int64_t)n * n * n;
    const double k = (s.dt / s.dx);
    for (int64_t c = 0; c < cells; ++c) {
        const double r = rhoPhys[c];
        M[c] = (float)(vpPhys[c] * (double)vpPhys[c] * r * k / 15000.0);
        mu[c] = (float)(vsPhys[c] * (double)vsPhys[c] * r * k / 15000.0);
        // Density must not be zero here. With vp 2000, rho 2000 and k 0.0002, M is 106.67 and b is
        // 0.0015; the 15000 cancels in their product, 0.16.
        b[c] = (float)(k * 15000.0 / r);
    }
    // CPML profiles: a and b per face, side and node kind.
    const double N = s.pml, lnR = std::log(2e-4);
    // bb is the decay of the memory term over one step and a the weight of the new derivative.
    // With the default setup, an integer node in layer 5 has e = 0.6, d about 92 and al about
    // 12.6, so bb is about 0.811 and a about -0.166.
    auto coef = [&](float vpc, int kk, bool halfNode, float& a, float& bb) {
        const double d0 = vpc * (-1.5) * lnR / (s.dx * N);
        const double e = halfNode ? (N + 0.5 - kk) / N : (N + 1 - kk) / N;
        const double d = d0 * e * e, al = M_PI * s.freq * (1.1 - e), sum = al + d;
        bb = (float)std::exp(-sum * s.dt);
        a = (float)(d * (float)(bb - 1.0f) / sum);
    };
    const int H = 2;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int kk = 0; kk < s.pml; ++kk)
                for (int half = 0; half < 2; ++half) {
                    const int64_t ix = ((int64_t)z * n + y) * s.pml + kk;
                    const int64_t iy = ((int64_t)z * s.pml + kk) * n + y;  // y plays x here
                    const int64_t iz = ((int64_t)kk * n + z) * n + y;      // z plays y, y plays x
                    // Half-node arrays follow the four integer-node ones, and each axis takes
                    // eight: entry 10 + 4 = 14 is b on the low y side at half nodes.
                    const int o = half * 4;
                    // Each profile value uses the velocity of its own cell, so layered media get
                    // matching damping. Layers count inwards from the stencil margin: with n 48,
                    // layer 0 is x = 2 on the low side and 45 on the high side.
                    coef(vpPhys[idx(H + kk, y, z)], kk, half, prof[0 + o][ix], prof[2 + o][ix]);
                    coef(vpPhys[idx(n - 1 - H - kk, y, z)], kk, half, prof[1 + o][ix], prof[3 + o][ix]);
                    coef(vpPhys[idx(y, H + kk, z)], kk, half, prof[8 + o][iy], prof[10 + o][iy]);
                    coef(vpPhys[idx(y, n - 1 - H - kk, z)], kk, half, prof[9 + o][iy], prof[11 + o][iy]);
                    coef(vpPhys[idx(y, z, H + kk)], kk, half, prof[16 + o][iz], prof[18 + o][iz]);
                    coef(vpPhys[idx(y, z, n - 1 - H - kk)], kk, half, prof[17 + o][iz], prof[19 + o][iz]);
                }
    const float dtf = (float)s.dt;
    // Entry 0 and the entries from border upwards are not written. With border 12 and dt 0.002 the
    // factor rises from about 0.957 at i = 1 to 0.9996 at i = 11.
    for (int i = 1; i < std::min(s.border, kcpu::kSpongeSize); ++i)
        sponge[i] = (float)std::exp(-0.18 * (s.border - i) * (s.border - i) * dtf);

    // f, w and m hold raw pointers into this object's own arrays, so a copied Sim would still
    // refer to the arrays of the original.
    f.nx = f.ny = f.nz = n;
    f.z0Global = 0;
    f.nzGlobal = n;
    f.half = H;
    f.pml = s.pml;
    f.pmlOn = s.absorb == Absorb::Pml;
    // A border of 0 keeps the sponge out of PML runs and of runs without absorption.
    f.border = s.absorb == Absorb::Sponge ? s.border : 0;
    f.sponge = sponge;
    for (int a = 0; a < 3; ++a) {
        kcpu::PmlFace& F = f.face[a];
        const std::vector<float>* p = prof + 8 * a;
        F = {p[0].data(), p[1].data(), p[2].data(), p[3].data(),
             p[4].data(), p[5].data(), p[6].data(), p[7].data()};
    }
    f.psi = psiPtr;
    w.vx = vx.data();
    w.vy = vy.data();
    w.vz = vz.data();
    w.txx = txx.data();
    if (s.elastic) {
        w.tyy = tyy.data();
        w.tzz = tzz.data();
        w.txy = txy.data();
        w.txz = txz.data();
        w.tyz = tyz.data();
    }
    m.b = b.data();
    m.M = M.data();
    m.mu = mu.data();
    m.dt = (float)s.dt;
    m.suppressSV = true;
    m.svFactor = 1.0f;
    if (s.withQ) {
        Q.assign(cells, 0.999f);
        m.Q = Q.data();
    }
    // Records set by hand are overwritten here on the next finalise.
    if (s.viscoL > 0) {
        visco.resize(cells * s.viscoL * 3);
        viscoMem.assign(cells * s.viscoL * 6, 0.0f);
        for (int64_t c = 0; c < cells; ++c)
            for (int l = 0; l < s.viscoL; ++l) {
                // Three floats per mechanism, with the mechanisms of a cell side by side: viscoL
                // 2, cell 5 and l = 1 start at float 33.
                float* r = &visco[(c * s.viscoL + l) * 3];
                r[0] = 0.02f * (l + 1);
                r[1] = 0.03f * (l + 1);
                r[2] = 0.01f / (l + 1);
            }
        m.visco = visco.data();
        m.viscoMem = viscoMem.data();
        m.L = s.viscoL;
        // The compact records, built as the back-end builds them.
        relaxIndex.resize(cells);
        // Has to follow the filling of the records and the setting of m.dt, since the table is
        // built from both.
        kcpu::build_relax_table(visco.data(), s.viscoL, m.dt, (int64_t)s.n * s.n, s.n,
                                relaxIndex.data(), relaxTable);
        kcpu::attach_relax_table(m, relaxTable, relaxIndex.data());
    }
}

// Both ends belong to the box: n 48 gives cells 2 to 45, which leaves the two-cell stencil margin
// on each side.
kcpu::Box Sim::box() const { return {2, 2, 2, s.n - 3, s.n - 3, s.n - 3}; }

// The sample goes in before the updates, so it acts within the same step. A null target, or an
// index past the end of the wavelet, gives a step without a source; sign -1 flips the polarity.
int Sim::step(int it, float* target, int64_t src, float sign) {
    if (it < (int)wavelet.size() && target)
        target[src] += sign * wavelet[it];
    const kcpu::Box bx = box();
    if (s.elastic) {
        kcpu::ela_update_u(f, w, m, bx);
        return kcpu::ela_update_tau(f, w, m, bx);
    }
    kcpu::aco_update_u(f, w, b.data(), bx);
    return kcpu::aco_update_p(f, w, M.data(), bx);
}

// rec must point into a field of sim, because it is read again after each step. Fields are not
// cleared first, so a second call on the same sim adds to what is still travelling.
std::vector<std::vector<float>> run_record(Sim& sim, int steps, float* target, int64_t src,
                                           const float* rec, const std::vector<int64_t>& cells,
                                           float sign) {
    std::vector<std::vector<float>> out(cells.size());
    for (int it = 0; it < steps; ++it) {
        sim.step(it, target, src, sign);
        for (size_t r = 0; r < cells.size(); ++r)
            out[r].push_back(rec[cells[r]]);
    }
    return out;
}

// No mean is removed, so a constant offset counts as signal. Equal shapes give 1 whatever their
// positive scale, and opposite ones -1; an all-zero input gives NaN.
double ncorr(const std::vector<double>& a, const std::vector<double>& b) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

// A positive result means that b arrives later than a. Lags up to half the common length are
// tried, and only a strictly larger sum replaces lag 0, so silent traces give 0.
double xcorr_delay(const std::vector<float>& a, const std::vector<float>& b, double dt) {
    const int n = (int)std::min(a.size(), b.size());
    auto cc = [&](int lag) {
        double s = 0;
        for (int i = 0; i < n; ++i)
            if (i + lag >= 0 && i + lag < n)
                s += (double)a[i] * b[i + lag];
        return s;
    };
    int best = 0;
    double bv = cc(0);
    for (int lag = -n / 2; lag <= n / 2; ++lag) {
        const double v = cc(lag);
        if (v > bv) {
            bv = v;
            best = lag;
        }
    }
    const double l = cc(best - 1), r = cc(best + 1);
    const double den = l - 2 * bv + r;
    // The vertex moves towards the larger neighbour: l 6, peak 10 and r 8 give den -6 and a shift
    // of 1/6 of a sample. A flat top has den 0 and keeps the whole lag.
    const double frac = den != 0 ? 0.5 * (l - r) / den : 0.0;
    return (best + frac) * dt;
}

}  // namespace kt
