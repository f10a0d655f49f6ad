#pragma once
// Relaxing cells a chunk at a time. The per-cell records (L of them, cell
// after cell) and memory variables (6 per mechanism) of a chunk are moved
// into unit-stride columns, one per mechanism and float, alpha and beta
// are worked out there (the divisions vectorise), a vector loop updates
// the cells, and the memory goes back.
#include <type_traits>

#include "cpu/chunk_transpose.h"
#include "cpu/fd_kernels.h"

namespace kcpu {

// True when the run's cells relax: it has mechanisms, records and memory.
inline bool relaxing(const Material& m) { return m.L > 0 && m.visco && m.viscoMem; }

// Cells of a relaxing segment staged at a time.
constexpr int kViscoChunk = 64;

// The staged records, factors and memory of a chunk with LT mechanisms
// (0: any count up to kMaxViscoL); column j is cell j of the chunk.
template <int LT>
struct RelaxChunk {
    static constexpr int LB = LT ? LT : kMaxViscoL;
    alignas(32) float rec[LB * 3][kViscoChunk];  // tauP, tauS, tauSigma
    alignas(32) float alpha[LB][kViscoChunk];
    alignas(32) float beta[LB][kViscoChunk];
    alignas(32) float mem[LB * 6][kViscoChunk];
    // A cell relaxes only when its first record has tauSigma below 1.
    [[gnu::always_inline]] bool relaxes(int j) const { return rule::relaxes(rec[2][j]); }
    [[gnu::always_inline]] Mechanism mech(int l, int j) const {
        return Mechanism{rec[3 * l][j], rec[3 * l + 1][j], alpha[l][j], beta[l][j]};
    }
    [[gnu::always_inline]] float& memory(int l, int k, int j) { return mem[6 * l + k][j]; }
};

// Runs body(i0, nc, chunk) over the n cells from flat index c0 on, for
// chunks of nc cells starting at cell i0 of the run, each staged before
// and its memory written back after.
template <int LT, class Body>
[[gnu::always_inline]] inline void relax_chunks(const Material& m, int64_t c0, int n, Body body) {
    RelaxChunk<LT> ch;
    const int L = LT ? LT : m.L;
    const float dt = m.dt;
    for (int i0 = 0; i0 < n; i0 += kViscoChunk) {
        const int nc = std::min(kViscoChunk, n - i0);
        float* vm = m.viscoMem + (c0 + i0) * L * 6;
        rows_to_columns<LT * 3>(m.visco + (c0 + i0) * L * 3, nc, ch.rec, L * 3);
        rows_to_columns<LT * 6>(vm, nc, ch.mem, L * 6);
        for (int l = 0; l < L; ++l) {
#pragma omp simd
            for (int j = 0; j < nc; ++j)
                rule::relax_factors(ch.rec[3 * l + 2][j], dt, ch.alpha[l][j], ch.beta[l][j]);
        }
        body(i0, nc, ch);
        columns_to_rows<LT * 6>(ch.mem, nc, vm, L * 6);
    }
}

// Calls fn(std::integral_constant<int, LT>{}) with LT = L for the usual
// mechanism counts, fixed at build time so that the mechanism loops
// unroll, and LT = 0 (any count) for the others.
template <class Fn>
void with_mechanism_count(int L, Fn fn) {
    switch (L) {
    case 1:
        return fn(std::integral_constant<int, 1>{});
    case 2:
        return fn(std::integral_constant<int, 2>{});
    case 3:
        return fn(std::integral_constant<int, 3>{});
    default:
        return fn(std::integral_constant<int, 0>{});
    }
}

}  // namespace kcpu
