#pragma once
// Relaxing cells a chunk at a time. The mechanisms of a chunk's cells
// (tauP, tauS, alpha, beta and whether the cell relaxes) and their memory
// variables (6 per mechanism) are staged in unit-stride columns, one per
// mechanism and float, a vector loop updates the cells, and the memory goes
// back. The mechanisms come from the compact table when the run has one
// (relax_table.h), else from the cells' own records, whose alpha and beta
// are then worked out in the columns (the divisions vectorise).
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
    alignas(32) float rec[LB * 3][kViscoChunk];  // tauP, tauS, tauSigma (table: unset)
    alignas(32) float alpha[LB][kViscoChunk];
    alignas(32) float beta[LB][kViscoChunk];
    alignas(32) int32_t on[kViscoChunk];          // 1: the cell relaxes
    alignas(32) float mem[LB * 6][kViscoChunk];
    [[gnu::always_inline]] bool relaxes(int j) const { return on[j] != 0; }
    [[gnu::always_inline]] Mechanism mech(int l, int j) const {
        return Mechanism{rec[3 * l][j], rec[3 * l + 1][j], alpha[l][j], beta[l][j]};
    }
    [[gnu::always_inline]] float& memory(int l, int k, int j) { return mem[6 * l + k][j]; }
};

// Stages the mechanisms of the nc cells from flat index c of a run with a
// table. When the cells share one set (the usual case) it is broadcast to
// every column, and a next chunk of the same set finds it there (`held`:
// the set the columns hold, -1 none).
template <int LT>
[[gnu::always_inline]] inline void stage_from_table(const Material& m, int64_t c, int nc,
                                                    RelaxChunk<LT>& ch, int& held) {
    const int L = LT ? LT : m.L;
    const uint16_t* __restrict ix = m.relaxIndex + c;
    const int s0 = ix[0];
    int differ = 0;
    for (int j = 0; j < nc; ++j)
        differ |= ix[j] ^ s0;
    if (!differ) {
        if (s0 == held)
            return;
        held = s0;
        const float* e = m.relaxSets + (int64_t)s0 * 4 * L;
        const int32_t on = m.relaxOn[s0];
        for (int l = 0; l < L; ++l)
            for (int j = 0; j < kViscoChunk; ++j) {
                ch.rec[3 * l][j] = e[l];
                ch.rec[3 * l + 1][j] = e[L + l];
                ch.alpha[l][j] = e[2 * L + l];
                ch.beta[l][j] = e[3 * L + l];
            }
        for (int j = 0; j < kViscoChunk; ++j)
            ch.on[j] = on;
        return;
    }
    held = -1;
    for (int j = 0; j < nc; ++j) {
        const float* e = m.relaxSets + (int64_t)ix[j] * 4 * L;
        for (int l = 0; l < L; ++l) {
            ch.rec[3 * l][j] = e[l];
            ch.rec[3 * l + 1][j] = e[L + l];
            ch.alpha[l][j] = e[2 * L + l];
            ch.beta[l][j] = e[3 * L + l];
        }
        ch.on[j] = m.relaxOn[ix[j]];
    }
}

// Runs body(i0, nc, chunk) over the n cells from flat index c0 on, for
// chunks of nc cells starting at cell i0 of the run, each staged before
// and its memory written back after.
template <int LT, class Body>
[[gnu::always_inline]] inline void relax_chunks(const Material& m, int64_t c0, int n, Body body) {
    RelaxChunk<LT> ch;
    const int L = LT ? LT : m.L;
    const float dt = m.dt;
    int held = -1;
    for (int i0 = 0; i0 < n; i0 += kViscoChunk) {
        const int nc = std::min(kViscoChunk, n - i0);
        float* vm = m.viscoMem + (c0 + i0) * L * 6;
        if (m.relaxIndex) {
            stage_from_table<LT>(m, c0 + i0, nc, ch, held);
        } else {
            rows_to_columns<LT * 3>(m.visco + (c0 + i0) * L * 3, nc, ch.rec, L * 3);
            for (int l = 0; l < L; ++l) {
#pragma omp simd
                for (int j = 0; j < nc; ++j)
                    rule::relax_factors(ch.rec[3 * l + 2][j], dt, ch.alpha[l][j], ch.beta[l][j]);
            }
            // A cell relaxes only when its first record has tauSigma below 1.
#pragma omp simd
            for (int j = 0; j < nc; ++j)
                ch.on[j] = rule::relaxes(ch.rec[2][j]) ? 1 : 0;
        }
        rows_to_columns<LT * 6>(vm, nc, ch.mem, L * 6);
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
