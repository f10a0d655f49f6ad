#pragma once
// Moves per-cell records (Q floats per cell, cell after cell) into one
// unit-stride column per float for a chunk of cells, and back. Blocks of
// 8 cells by 8 floats go through an 8 x 8 register transpose; the last
// block of a row of Q > 8 floats overlaps the one before it (the overlap
// is copied twice with the same values), and cells past the last whole
// block of 8, or records of fewer than 8 floats, go one float at a time.
// Pure data movement: the values are copied bit for bit.
#include <cstdint>

namespace kcpu {

namespace transpose_detail {

typedef float V8 __attribute__((vector_size(32)));
typedef int I8 __attribute__((vector_size(32)));

// Unaligned, aliasing view of 8 floats: plain vector loads and stores that
// keep the block in registers.
typedef float V8u __attribute__((vector_size(32), aligned(4), may_alias));

// r[i][j] <- r[j][i].
[[gnu::always_inline]] inline void transpose8(V8 (&r)[8]) {
    const I8 lo = {0, 8, 1, 9, 4, 12, 5, 13}, hi = {2, 10, 3, 11, 6, 14, 7, 15};
    const I8 lo2 = {0, 1, 8, 9, 4, 5, 12, 13}, hi2 = {2, 3, 10, 11, 6, 7, 14, 15};
    const I8 lane0 = {0, 1, 2, 3, 8, 9, 10, 11}, lane1 = {4, 5, 6, 7, 12, 13, 14, 15};
    V8 t[8], u[8];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = __builtin_shuffle(r[2 * k], r[2 * k + 1], lo);
        t[2 * k + 1] = __builtin_shuffle(r[2 * k], r[2 * k + 1], hi);
    }
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
        u[4 * k] = __builtin_shuffle(t[4 * k], t[4 * k + 2], lo2);
        u[4 * k + 1] = __builtin_shuffle(t[4 * k], t[4 * k + 2], hi2);
        u[4 * k + 2] = __builtin_shuffle(t[4 * k + 1], t[4 * k + 3], lo2);
        u[4 * k + 3] = __builtin_shuffle(t[4 * k + 1], t[4 * k + 3], hi2);
    }
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        r[k] = __builtin_shuffle(u[k], u[k + 4], lane0);
        r[k + 4] = __builtin_shuffle(u[k], u[k + 4], lane1);
    }
}

}  // namespace transpose_detail

namespace transpose_detail {

// Rows to columns (TO_COLUMNS) or back; rows is only read in the first case.
template <int Q, int C, bool TO_COLUMNS>
[[gnu::always_inline]] inline void move_chunk(float* rows, float (*cols)[C], int nc, int nq) {
    int j0 = 0;
    if (Q >= 8)
        for (; j0 + 8 <= nc; j0 += 8)
            for (int q0 = 0; q0 < Q; q0 += 8) {
                const int q = q0 + 8 <= Q ? q0 : Q - 8;
                V8 r[8];
#pragma GCC unroll 8
                for (int k = 0; k < 8; ++k)
                    r[k] = *reinterpret_cast<const V8u*>(TO_COLUMNS ? rows + (int64_t)(j0 + k) * Q + q
                                                                    : &cols[q + k][j0]);
                transpose8(r);
#pragma GCC unroll 8
                for (int k = 0; k < 8; ++k)
                    *reinterpret_cast<V8u*>(TO_COLUMNS ? &cols[q + k][j0]
                                                       : rows + (int64_t)(j0 + k) * Q + q) = r[k];
            }
    for (int j = j0; j < nc; ++j)
        for (int q = 0; q < nq; ++q) {
            float& row = rows[(int64_t)j * nq + q];
            if (TO_COLUMNS)
                cols[q][j] = row;
            else
                row = cols[q][j];
        }
}

}  // namespace transpose_detail

// dst[q][j] <- src[j * Q + q] for cells j < nc and floats q < Q (Q = 0:
// q runs to nq, one float at a time).
template <int Q, int C>
[[gnu::always_inline]] inline void rows_to_columns(const float* src, int nc, float (*dst)[C],
                                                   int nq = Q) {
    transpose_detail::move_chunk<Q, C, true>(const_cast<float*>(src), dst, nc, nq);
}

// The way back: dst[j * Q + q] <- src[q][j].
template <int Q, int C>
[[gnu::always_inline]] inline void columns_to_rows(const float (*src)[C], int nc, float* dst,
                                                   int nq = Q) {
    transpose_detail::move_chunk<Q, C, false>(dst, const_cast<float (*)[C]>(src), nc, nq);
}

}  // namespace kcpu
