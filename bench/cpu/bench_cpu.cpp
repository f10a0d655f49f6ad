// Cells updated per second by the acoustic, isotropic elastic and
// visco-elastic (three relaxation mechanisms) updates (velocity and stress
// step) and by the orthorhombic (without and with three relaxation
// mechanisms) and tilted anisotropic stress steps on a 200^3 grid with CPML, at 1, 2, 4 and 8 threads, beside
// the memory bandwidth of a STREAM-style triad and the fraction of the
// bandwidth bound the updates reach (from the median step time). "all" is the whole box
// (the CPML layers included, with the traffic of their memory terms),
// "inner" the box of the cells outside every layer (the interior updates
// alone).
//   bench_cpu [n=200] [steps=100] [threads: 0 = 1, 2, 4 and 8] [cases]
// cases: a comma list of aco, ela, vis, ort, tti and orv (default all), so
// that one update can be measured against another build alone.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cpu/aniso_kernels.h"
#include "cpu/huge_pages.h"
#include "cpu/relax_table.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct FreeSpread {
    void operator()(float* p) const { kcpu::free_spread(p); }
};
struct Arr {
    std::unique_ptr<float[], FreeSpread> p;
    float* get() { return p.get(); }
};

// Array of n floats first touched by the static split over nz planes, placed
// as the CPU back-end places its big arrays.
float* alloc(std::vector<Arr>& keep, int64_t n, int nz, float v) {
    Arr a;
    a.p.reset(kcpu::alloc_spread(n));
    if (!a.p)
        throw std::bad_alloc();
    float* q = a.p.get();
    kcpu::advise_huge_pages(q, n * sizeof(float));
#pragma omp parallel for schedule(static)
    for (int z = 0; z < nz; ++z)
        std::fill(q + n * z / nz, q + n * (z + 1) / nz, v);
    keep.push_back(std::move(a));
    return q;
}

constexpr int kPml = 21;  // CPML layers per face

// STREAM-style triad, GB/s counted as STREAM does (24 bytes per element).
double triad_gbs(int64_t n, int reps) {
    std::unique_ptr<double[]> A(new double[n]), B(new double[n]), C(new double[n]);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; ++i) {
        A[i] = 0;
        B[i] = 1;
        C[i] = 2;
    }
    double best = 1e30;
    for (int r = 0; r < reps; ++r) {
        const double t0 = now();
        double* __restrict pa = A.get();
        const double* __restrict pb = B.get();
        const double* __restrict pc = C.get();
#pragma omp parallel for schedule(static)
        for (int64_t i = 0; i < n; ++i)
            pa[i] = pb[i] + 3.0 * pc[i];
        best = std::min(best, now() - t0);
    }
    return 3.0 * 8.0 * n / best / 1e9;
}

enum class Method { Aco, Ela, Vis, Ort, Tti, OrtVis };

constexpr int kViscoL = 3;  // relaxation mechanisms of the visco-elastic case

// Mcell/s of the whole box and of the interior box.
struct Rate {
    double all, inner;
};

Rate run(Method method, int n, int steps) {
    const bool elastic = method != Method::Aco;
    const bool aniso = method == Method::Ort || method == Method::Tti || method == Method::OrtVis;
    const bool visco = method == Method::Vis || method == Method::OrtVis;
    std::vector<Arr> keep;
    std::unique_ptr<uint16_t[]> relaxIndex;
    kcpu::RelaxTable table;
    const int64_t cells = (int64_t)n * n * n;
    kcpu::Frame f;
    f.nx = f.ny = f.nz = n;
    f.nzGlobal = n;
    f.half = 2;
    f.pml = kPml;
    f.border = 26;
    f.pmlOn = true;
    static float sponge[38] = {0};
    f.sponge = sponge;
    const int64_t face = (int64_t)n * n * kPml;
    const float* prof[24];
    for (int i = 0; i < 24; ++i)
        prof[i] = alloc(keep, face, n, i % 4 < 2 ? -0.05f : 0.9f);
    for (int a = 0; a < 3; ++a) {
        const float* const* p = prof + 8 * a;
        f.face[a] = {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]};
    }
    static float* psi[kcpu::kPsiCount];
    const int npsi = aniso ? kcpu::kPsiCount
                           : (elastic ? kcpu::kPsiElasticCount : kcpu::kPsiAcousticCount);
    for (int i = 0; i < kcpu::kPsiCount; ++i)
        psi[i] = i < npsi ? alloc(keep, face, n, 0.0f) : nullptr;
    f.psi = psi;
    kcpu::Fields w;
    w.vx = alloc(keep, cells, n, 0);
    w.vy = alloc(keep, cells, n, 0);
    w.vz = alloc(keep, cells, n, 0);
    w.txx = alloc(keep, cells, n, 0);
    kcpu::Material m;
    m.dt = 0.001f;
    m.b = alloc(keep, cells, n, 0.1f);
    m.M = alloc(keep, cells, n, 0.05f);
    if (elastic) {
        w.tyy = alloc(keep, cells, n, 0);
        w.tzz = alloc(keep, cells, n, 0);
        w.txy = alloc(keep, cells, n, 0);
        w.txz = alloc(keep, cells, n, 0);
        w.tyz = alloc(keep, cells, n, 0);
        m.mu = alloc(keep, cells, n, 0.02f);
    }
    if (visco) {
        // Records (tauP, tauS, tauSigma) per cell and mechanism, all relaxing.
        m.L = kViscoL;
        float* rec = alloc(keep, cells * 3 * kViscoL, n, 0.0f);
        for (int64_t i = 0; i < cells * kViscoL; ++i) {
            rec[3 * i] = 0.02f;
            rec[3 * i + 1] = 0.03f;
            rec[3 * i + 2] = 0.01f * (1 + i % kViscoL);
        }
        m.visco = rec;
        m.viscoMem = alloc(keep, cells * 6 * kViscoL, n, 0.0f);
        // One record set (a model of one Q): the compact form the program
        // builds, its index first touched by the build's plane split.
        relaxIndex.reset(new uint16_t[cells]);
        kcpu::build_relax_table(rec, kViscoL, m.dt, (int64_t)n * n, n, relaxIndex.get(), table);
        kcpu::attach_relax_table(m, table, relaxIndex.get());
    }
    // The anisotropic steps run with the free-surface rule (the buoyancy
    // above each cell is read), the usual case away from the source.
    m.suppressSV = !aniso;
    kcpu::Stiffness k;
    if (aniso)
        for (int i = 0; i < kcpu::kStiffCount; ++i) {
            const bool ortho = i == kcpu::kC11 || i == kcpu::kC12 || i == kcpu::kC13 ||
                               i == kcpu::kC22 || i == kcpu::kC23 || i == kcpu::kC33 ||
                               i == kcpu::kC44 || i == kcpu::kC55 || i == kcpu::kC66;
            if (ortho || method == Method::Tti)
                k.c[i] = alloc(keep, cells, n, 0.001f * (i + 1));
        }
    const kcpu::Box box{2, 2, 2, n - 3, n - 3, n - 3};
    const int e = 2 + kPml;  // first cell outside the low layers
    const kcpu::Box inner{e, e, e, n - 1 - e, n - 1 - e, n - 1 - e};
    const int64_t src = ((int64_t)(n / 2) * n + n / 2) * n + n / 2;
    Rate out{};
    for (int pass = 0; pass < 2; ++pass) {
        const kcpu::Box& b = pass == 0 ? box : inner;
        std::vector<double> t;
        for (int it = 0; it < steps + 2; ++it) {
            w.txx[src] += std::sin(0.1f * it);
            const double t0 = now();
            switch (method) {
            case Method::Aco:
                kcpu::aco_update_u(f, w, m.b, b);
                kcpu::aco_update_p(f, w, m.M, b);
                break;
            case Method::Ela:
            case Method::Vis:
                kcpu::ela_update_u(f, w, m, b);
                kcpu::ela_update_tau(f, w, m, b);
                break;
            case Method::Ort:
            case Method::OrtVis:
                kcpu::ort_update_tau(f, w, m, k, b);
                break;
            case Method::Tti:
                kcpu::tti_update_tau(f, w, m, k, b);
                break;
            }
            if (it >= 2)  // the first steps warm up
                t.push_back(now() - t0);
        }
        // The median step: robust against other work on a shared machine.
        std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
        const double step = t[t.size() / 2];
        const double upd = (double)(b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1) * (b.z1 - b.z0 + 1);
        (pass == 0 ? out.all : out.inner) = upd / step / 1e6;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 200;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 100;
    const int only = argc > 3 ? std::atoi(argv[3]) : 0;
    const char* const names[] = {"aco", "ela", "vis", "ort", "tti", "orv"};
    bool wanted[6] = {true, true, true, true, true, true};
    bool casesOk = true;
    if (argc > 4) {
        std::fill(wanted, wanted + 6, false);
        std::string list = argv[4];
        for (size_t a = 0; a <= list.size();) {
            const size_t e = std::min(list.find(',', a), list.size());
            const std::string name = list.substr(a, e - a);
            const auto it = std::find_if(std::begin(names), std::end(names),
                                         [&](const char* k) { return name == k; });
            if (it == std::end(names))
                casesOk = false;
            else
                wanted[it - std::begin(names)] = true;
            a = e + 1;
        }
    }
    if (n < 60 || steps < 1 || only < 0 || !casesOk) {
        std::fprintf(stderr,
                     "usage: bench_cpu [n >= 60] [steps >= 1] [threads] [cases: aco,ela,vis,ort,tti,orv]\n");
        return 2;
    }
    // Arrays read plus arrays written per cell and step (floats); every array
    // written is also read, so this is the traffic the memory sees.
    const double bytesAco = (8 + 6) * 4.0;    // U: P,b,vx,vy,vz + 3 writes; P: vx,vy,vz,M,P + 1
    const double bytesEla = (13 + 17) * 4.0;  // U: 6 stresses,b,3 v + 3; Tau: 3 v,M,mu,6 T + 6
    // Visco-elastic: per mechanism the memory (6) read and written, and the
    // cell's 2-byte record index (the records themselves are a small table).
    const double bytesVis = bytesEla + 12.0 * kViscoL * 4.0 + 2.0;
    // The anisotropic stress steps alone: 3 v, b, 6 T + 6, and the
    // coefficient arrays, 9 orthorhombic, 21 tilted.
    const double bytesOrt = (10 + 6 + 9) * 4.0;
    const double bytesTti = (10 + 6 + 21) * 4.0;
    const double bytesOrv = bytesOrt + 12.0 * kViscoL * 4.0 + 2.0;
    // The whole box adds, per derivative of a cell in a layer of its axis,
    // the memory entry read and written and the two profile entries: 2
    // derivatives per axis and step in the acoustic method, 6 in the elastic,
    // 3 in the orthorhombic stress step and 3 + 9 (the means) in the tilted.
    const double inLayer = 3.0 * 2.0 * kPml / (n - 4);  // layer sides per cell, summed over axes
    const double bytesAcoAll = bytesAco + inLayer * 2 * 16.0;
    const double bytesElaAll = bytesEla + inLayer * 6 * 16.0;
    const double bytesVisAll = bytesVis + inLayer * 6 * 16.0;
    const double bytesOrtAll = bytesOrt + inLayer * 3 * 16.0;
    const double bytesTtiAll = bytesTti + inLayer * 12 * 16.0;
    const double bytesOrvAll = bytesOrv + inLayer * 3 * 16.0;
    std::printf("grid %d^3, %d steps, CPML on: Mcell/s and (in brackets) the fraction of the\n"
                "bandwidth bound; the bound moves the triad's bytes plus the line of each store\n"
                "read before it is written (32 bytes per element); aco, ela and vis (L = %d) are\n"
                "whole steps, ort, tti and orv (orthorhombic with L = %d) the stress steps alone;\n"
                "the triad is the median of one measurement before each case\n",
                n, steps, kViscoL, kViscoL);
    std::printf("%7s %10s %15s %15s %15s %15s %15s %15s %15s %15s %15s %15s %15s %15s\n",
                "threads", "triad GB/s", "aco all", "aco inner", "ela all", "ela inner", "vis all",
                "vis inner", "ort all", "ort inner", "tti all", "tti inner", "orv all", "orv inner");
    std::vector<int> threads = {1, 2, 4, 8};
    if (only)
        threads = {only};
    for (int th : threads) {
        omp_set_num_threads(th);
        const int s = th == 1 ? std::max(steps / 5, 5) : steps;
        // On a shared machine the bandwidth drifts while the cases run: the
        // triad is taken before each case and the bound uses the median.
        const Method methods[6] = {Method::Aco, Method::Ela, Method::Vis,
                                   Method::Ort, Method::Tti, Method::OrtVis};
        Rate rate[6] = {};
        std::vector<double> triads;
        for (int i = 0; i < 6; ++i)
            if (wanted[i]) {
                triads.push_back(triad_gbs(40 * 1000 * 1000, 5));
                rate[i] = run(methods[i], n, s);
            }
        std::sort(triads.begin(), triads.end());
        const size_t mid = triads.size() / 2;
        const double bw =
            triads.size() % 2 ? triads[mid] : 0.5 * (triads[mid - 1] + triads[mid]);
        const double bound = bw * 1e9 * 32.0 / 24.0;
        auto pct = [&](double mc, double bytes) { return 100.0 * mc * 1e6 * bytes / bound; };
        std::printf("%7d %10.1f", th, bw);
        const double bytes[6][2] = {{bytesAcoAll, bytesAco}, {bytesElaAll, bytesEla},
                                    {bytesVisAll, bytesVis}, {bytesOrtAll, bytesOrt},
                                    {bytesTtiAll, bytesTti}, {bytesOrvAll, bytesOrv}};
        for (int i = 0; i < 6; ++i)
            if (wanted[i])
                std::printf(" %8.0f (%3.0f%%) %8.0f (%3.0f%%)", rate[i].all,
                            pct(rate[i].all, bytes[i][0]), rate[i].inner,
                            pct(rate[i].inner, bytes[i][1]));
            else
                std::printf(" %15s %15s", "-", "-");
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
