// Physics of the CPU updates against analytic solutions, reciprocity and
// thread-count independence, on tiny grids.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "grid_fixture.h"

using namespace kt;

namespace {

double peak_abs(const std::vector<float>& v) {
    double m = 0;
    for (float x : v)
        m = std::max(m, (double)std::fabs(x));
    return m;
}

double energy(const std::vector<float>& v) {
    double e = 0;
    for (float x : v)
        e += (double)x * x;
    return e;
}

}  // namespace

// Pressure from a point injection in a homogeneous medium: the waveform is
// the time derivative of the wavelet delayed by r/vp and scaled by 1/r.
TEST(CpuPhysics, AcousticPointSourceMatchesAnalytic) {
    SimSetup s;
    s.n = 56;
    s.dt = 0.002;
    Sim sim(s);
    const int c = 20;
    const int64_t src = sim.idx(c, c, c);
    const std::vector<int> dist = {6, 12, 18};
    std::vector<int64_t> rec;
    for (int d : dist)
        rec.push_back(sim.idx(c + d, c, c));
    const int steps = 190;
    auto tr = run_record(sim, steps, sim.txx.data(), src, sim.txx.data(), rec);

    std::vector<double> scaled;
    for (size_t r = 0; r < dist.size(); ++r) {
        const double R = dist[r] * s.dx;
        // The injected sample of step n acts over the step; the pressure
        // recorded after step n belongs to time (n + 1/2) dt.
        double best = -1;
        for (double shift = -1.0; shift <= 1.0; shift += 0.05) {
            std::vector<double> a, b;
            for (int it = 0; it < steps; ++it) {
                a.push_back(tr[r][it]);
                b.push_back(ricker_dt(s.freq, (it + 0.5 + shift) * s.dt - R / s.vp));
            }
            best = std::max(best, ncorr(a, b));
        }
        EXPECT_GT(best, 0.99) << "distance " << dist[r];
        scaled.push_back(peak_abs(tr[r]) * R);
    }
    // Amplitude falls as 1/r.
    for (size_t r = 1; r < scaled.size(); ++r)
        EXPECT_NEAR(scaled[r] / scaled[0], 1.0, 0.05);
    // Arrival: delays between receivers are distance over vp.
    for (size_t r = 1; r < dist.size(); ++r) {
        const double expect = (dist[r] - dist[0]) * s.dx / s.vp;
        EXPECT_NEAR(xcorr_delay(tr[0], tr[r], s.dt), expect, 0.03 * expect + 0.2 * s.dt);
    }
}

// Reciprocity: swapping source and receiver in a heterogeneous medium gives
// the same trace (source and receiver cells share their modulus).
TEST(CpuPhysics, AcousticReciprocity) {
    SimSetup s;
    s.n = 40;
    s.absorb = Absorb::None;
    s.dt = 0.0015;  // vp up to 3000 m/s
    Sim a(s), b(s);
    for (Sim* sim : {&a, &b}) {
        for (int z = 0; z < s.n; ++z)
            for (int y = 0; y < s.n; ++y)
                for (int x = 0; x < s.n; ++x) {
                    const float vp = z > 20 ? 3000.0f : (x + y > 40 ? 2500.0f : 2000.0f);
                    const float rho = z > 24 ? 2400.0f : 1800.0f + 10.0f * y;
                    sim->set_material(sim->idx(x, y, z), vp, 0, rho);
                }
        sim->finalise();
    }
    // Same vp and density at both cells so that their moduli agree.
    const int64_t A = a.idx(10, 12, 12), B = a.idx(27, 12, 28);
    a.set_material(B, 2000.0f, 0, 1920.0f);
    a.set_material(A, 2000.0f, 0, 1920.0f);
    b.set_material(B, 2000.0f, 0, 1920.0f);
    b.set_material(A, 2000.0f, 0, 1920.0f);
    a.finalise();
    b.finalise();
    ASSERT_EQ(a.M[A], a.M[B]);
    const int steps = 150;
    auto ab = run_record(a, steps, a.txx.data(), A, a.txx.data(), {B});
    auto ba = run_record(b, steps, b.txx.data(), B, b.txx.data(), {A});
    const double peak = peak_abs(ab[0]);
    ASSERT_GT(peak, 0.0);
    double diff = 0;
    for (int i = 0; i < steps; ++i)
        diff = std::max(diff, (double)std::fabs(ab[0][i] - ba[0][i]));
    EXPECT_LT(diff, 1e-4 * peak);
}

// Elastic arrivals: an explosion radiates only P, whose mean normal stress
// carries no near field; a vertical force radiates S along the x axis. The
// delays between two receivers on each line give vp and vs.
TEST(CpuPhysics, ElasticPAndSArrivals) {
    SimSetup s;
    s.n = 56;
    s.elastic = true;
    s.vs = 1000;
    s.freq = 12;
    s.dt = 0.002;
    const int c = 14, r1 = 10, r2 = 26;
    const double path = (r2 - r1) * s.dx;
    {
        Sim sim(s);
        const int64_t src = sim.idx(c, c, c);
        std::vector<float> t1, t2;
        for (int it = 0; it < 170; ++it) {
            if (it < (int)sim.wavelet.size())
                for (float* t : {sim.w.tyy, sim.w.tzz})
                    t[src] += sim.wavelet[it];
            sim.step(it, sim.txx.data(), src);
            const int64_t a = sim.idx(c + r1, c, c), b = sim.idx(c + r2, c, c);
            t1.push_back(sim.txx[a] + sim.tyy[a] + sim.tzz[a]);
            t2.push_back(sim.txx[b] + sim.tyy[b] + sim.tzz[b]);
        }
        EXPECT_NEAR(path / xcorr_delay(t1, t2, s.dt), s.vp, 0.03 * s.vp);
    }
    {
        Sim sim(s);
        const int64_t src = sim.idx(c, c, c);
        auto tr = run_record(sim, 260, sim.vz.data(), src, sim.vz.data(),
                             {sim.idx(c + r1, c, c), sim.idx(c + r2, c, c)}, -1.0f);
        EXPECT_NEAR(path / xcorr_delay(tr[0], tr[1], s.dt), s.vs, 0.03 * s.vs);
    }
}

// Energy left in the grid after the direct wave has left, against a run
// whose outer cells reflect everything.
TEST(CpuPhysics, AbsorbingBoundariesRemoveOutgoingWave) {
    struct Case {
        Absorb absorb;
        double maxRatio;
    };
    const Case cases[] = {{Absorb::Pml, 0.01}, {Absorb::Sponge, 0.05}};
    const int steps = 220;
    auto residual = [&](Absorb absorb) {
        SimSetup s;
        s.n = 48;
        s.absorb = absorb;
        s.border = 14;
        Sim sim(s);
        const int64_t src = sim.idx(24, 24, 24);
        for (int it = 0; it < steps; ++it)
            sim.step(it, sim.txx.data(), src);
        return energy(sim.txx) + energy(sim.vx) + energy(sim.vy) + energy(sim.vz);
    };
    const double reflecting = residual(Absorb::None);
    ASSERT_GT(reflecting, 0.0);
    for (const Case& c : cases)
        EXPECT_LT(residual(c.absorb) / reflecting, c.maxRatio) << (int)c.absorb;
}

// Symmetric set-up, symmetric field: a point source on the diagonal x = y
// of a layered cube gives fields mirrored under swapping x and y, boundary
// layers included: P(x,y,z) = P(y,x,z) and Vx(x,y,z) = Vy(y,x,z). The
// acoustic sums are symmetric in x and y, so its fields agree bit for bit;
// Tzz adds its x and y terms in a fixed order, so the elastic fields agree
// to rounding.
TEST(CpuPhysics, SymmetricSourceGivesSymmetricField) {
    for (bool elastic : {false, true}) {
        SimSetup s;
        s.n = 40;
        s.elastic = elastic;
        s.vs = elastic ? 1100.0f : 0.0f;
        s.pml = 8;
        s.dt = 0.0015;
        Sim sim(s);
        for (int z = 23; z < s.n; ++z)
            for (int y = 0; y < s.n; ++y)
                for (int x = 0; x < s.n; ++x)
                    sim.set_material(sim.idx(x, y, z), 2600.0f, elastic ? 1400.0f : 0.0f, 2300.0f);
        sim.finalise();
        const int64_t src = sim.idx(17, 17, 15);
        for (int it = 0; it < 120; ++it) {
            if (elastic && it < (int)sim.wavelet.size())
                for (float* t : {sim.w.tyy, sim.w.tzz})
                    t[src] += sim.wavelet[it];
            sim.step(it, sim.txx.data(), src);
        }
        const std::vector<float>& p2 = elastic ? sim.tyy : sim.txx;
        const double peakP = peak_abs(sim.txx), peakV = peak_abs(sim.vx);
        ASSERT_GT(peakP, 0.0);
        double dP = 0, dV = 0;
        for (int z = 0; z < s.n; ++z)
            for (int y = 0; y < s.n; ++y)
                for (int x = 0; x < s.n; ++x) {
                    const int64_t a = sim.idx(x, y, z), b = sim.idx(y, x, z);
                    dP = std::max(dP, (double)std::fabs(sim.txx[a] - p2[b]));
                    dV = std::max(dV, (double)std::fabs(sim.vx[a] - sim.vy[b]));
                }
        if (elastic) {
            EXPECT_LT(dP, 1e-5 * peakP);
            EXPECT_LT(dV, 1e-5 * peakV);
        } else {
            EXPECT_EQ(dP, 0.0);
            EXPECT_EQ(dV, 0.0);
        }
    }
}

// One thread and eight threads give bit-identical fields.
TEST(CpuPhysics, ThreadCountDoesNotChangeResults) {
    struct Case {
        const char* name;
        bool elastic;
        Absorb absorb;
        int viscoL;
        bool withQ;
    };
    const Case cases[] = {
        {"acoustic pml", false, Absorb::Pml, 0, false},
        {"acoustic sponge", false, Absorb::Sponge, 0, false},
        {"elastic pml", true, Absorb::Pml, 0, false},
        {"elastic sponge+Q", true, Absorb::Sponge, 0, true},
        {"visco-elastic", true, Absorb::Pml, 2, false},
    };
    const int saved = omp_get_max_threads();
    for (const Case& c : cases) {
        std::vector<float> out[2];
        const int threads[2] = {1, 8};
        for (int t = 0; t < 2; ++t) {
            omp_set_num_threads(threads[t]);
            SimSetup s;
            s.n = 36;
            s.elastic = c.elastic;
            s.vs = c.elastic ? 1100.0f : 0.0f;
            s.absorb = c.absorb;
            s.pml = 8;
            s.viscoL = c.viscoL;
            s.withQ = c.withQ;
            Sim sim(s);
            const int64_t src = sim.idx(13, 17, 15);
            for (int it = 0; it < 50; ++it)
                sim.step(it, c.elastic ? sim.vz.data() : sim.txx.data(), src);
            out[t] = sim.txx;
            out[t].insert(out[t].end(), sim.vx.begin(), sim.vx.end());
            out[t].insert(out[t].end(), sim.psi[0].begin(), sim.psi[0].end());
            if (c.viscoL)
                out[t].insert(out[t].end(), sim.viscoMem.begin(), sim.viscoMem.end());
        }
        ASSERT_EQ(out[0].size(), out[1].size());
        EXPECT_EQ(0, std::memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(float)))
            << c.name;
        EXPECT_GT(peak_abs(out[0]), 0.0) << c.name;
    }
    omp_set_num_threads(saved);
}

// A dt far above the stability limit blows up and the stress step reports
// it by its bit-pattern test, for the acoustic and the elastic method.
TEST(CpuPhysics, InstabilityIsReported) {
    for (bool elastic : {false, true}) {
        SimSetup s;
        s.n = 28;
        s.pml = 6;
        s.elastic = elastic;
        s.vs = elastic ? 1200.0f : 0.0f;
        s.dt = 0.02;  // vp dt / dx = 4
        Sim sim(s);
        const int64_t src = sim.idx(14, 14, 14);
        int rc = 0, it = 0;
        for (; it < 2000 && rc == 0; ++it)
            rc = sim.step(it, sim.txx.data(), src);
        EXPECT_EQ(rc, kcpu::kUnstable) << (elastic ? "elastic" : "acoustic");
    }
}

// The threads' runs of depth planes cover the box once, in thread order, and
// the threads that take the planes of a CPML or sponge face get fewer planes
// than a thread in the middle of the grid.
TEST(CpuPhysics, PlaneShareCoversBoxAndWeighsLayers) {
    struct Case {
        const char* name;
        bool pmlOn;
        int z0Global, nzGlobal;
        kcpu::Box box;
    };
    const Case cases[] = {
        {"pml whole grid", true, 0, 120, {2, 2, 2, 117, 37, 37}},
        {"sponge whole grid", false, 0, 120, {2, 2, 2, 117, 37, 37}},
        {"pml narrowed box", true, 0, 120, {5, 10, 3, 100, 20, 30}},
        {"pml slab in the middle", true, 40, 200, {0, 2, 2, 119, 37, 37}},
    };
    for (const Case& c : cases) {
        kcpu::Frame f;
        f.nx = f.ny = 40;
        f.nz = 120;
        f.z0Global = c.z0Global;
        f.nzGlobal = c.nzGlobal;
        f.pml = 10;
        f.border = 8;
        f.pmlOn = c.pmlOn;
        for (int nt : {1, 2, 3, 8, 13, 200}) {
            std::vector<int> planes;
            for (int t = 0; t < nt; ++t) {
                const kcpu::PlaneRun r = kcpu::plane_share(f, c.box, nt, t);
                for (int z = r.za; z <= r.zb; ++z)
                    planes.push_back(z);
            }
            std::vector<int> want;
            for (int z = c.box.z0; z <= c.box.z1; ++z)
                want.push_back(z);
            EXPECT_EQ(planes, want) << c.name << ", " << nt << " threads";
        }
        const int nt = 8;
        const kcpu::PlaneRun top = kcpu::plane_share(f, c.box, nt, 0);
        const kcpu::PlaneRun mid = kcpu::plane_share(f, c.box, nt, nt / 2);
        const int topPlanes = top.zb - top.za + 1, midPlanes = mid.zb - mid.za + 1;
        if (c.z0Global == 0)
            EXPECT_LT(topPlanes, midPlanes) << c.name;
        else
            EXPECT_NEAR(topPlanes, midPlanes, 1) << c.name;
    }
}

// Every row of the box is updated exactly once, and a thread held up in
// its first row does not hold up the rest of its planes: the other threads
// take them over. Thread 0 waits in its first row until the team has done
// every other row (a run whose blocks stayed with their owner would time
// out there). A box of a few planes (the planes a slab of a group sends) is
// one run that the whole team shares: each block of rows is walked through
// all its planes by one thread, which keeps the planes the stencil reaches
// in its cache.
TEST(CpuPhysics, ForRowsHandsTheBlocksOfASlowThreadToOthers) {
    kcpu::Frame f;
    f.nx = 8;
    f.ny = 3 * kcpu::kRowBlock + 5;
    f.nz = 24;
    f.nzGlobal = f.nz;
    struct Case {
        const char* name;
        kcpu::Box box;
        bool oneRun;
    };
    const Case cases[] = {
        {"whole grid", {0, 0, 0, f.nz - 1, f.ny - 1, f.nx - 1}, false},
        {"four planes", {10, 0, 0, 13, f.ny - 1, f.nx - 1}, true},
    };
    const int saved = omp_get_max_threads();
    for (const Case& c : cases) {
        const kcpu::Box& box = c.box;
        const int planes = box.z1 - box.z0 + 1, rows = planes * f.ny;
        for (int threads : {1, 2, 4}) {
            omp_set_num_threads(threads);
            std::vector<std::atomic<int>> seen(rows), by(rows);
            std::atomic<int> byOthers{0};
            std::atomic<bool> timedOut{false};
            bool first = true;  // thread 0 only
            const int bad = kcpu::for_rows(f, box, [&](int z, int y) {
                seen[(z - box.z0) * f.ny + y].fetch_add(1);
                by[(z - box.z0) * f.ny + y] = omp_get_thread_num();
                const int unstable = z == box.z0 + 1 && y == 7 ? 1 : 0;
                const int nt = omp_get_num_threads();
                if (omp_get_thread_num() != 0) {
                    byOthers.fetch_add(1);
                    return unstable;
                }
                if (first && nt > 1) {
                    first = false;
                    // Thread 0 keeps only the rest of its first block.
                    const kcpu::PlaneRun run = kcpu::plane_share(f, box, kcpu::row_runs(box, nt), 0);
                    const int keep = (run.zb - run.za + 1) * kcpu::kRowBlock;
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (byOthers.load() < rows - keep) {
                        if (std::chrono::steady_clock::now() > until) {
                            timedOut = true;
                            break;
                        }
                        std::this_thread::yield();
                    }
                }
                return unstable;
            });
            EXPECT_FALSE(timedOut.load()) << c.name << ", " << threads << " threads";
            EXPECT_EQ(bad, 1) << c.name << ", " << threads << " threads";
            for (int r = 0; r < rows; ++r)
                ASSERT_EQ(seen[r].load(), 1) << c.name << ", row " << r << ", " << threads << " threads";
            for (int y = 0; c.oneRun && y < f.ny; ++y)
                for (int z = 1; z < planes; ++z)
                    ASSERT_EQ(by[z * f.ny + y].load(), by[y].load())
                        << c.name << ": row " << y << " of plane " << z << ", " << threads << " threads";
        }
    }
    omp_set_num_threads(saved);
}
