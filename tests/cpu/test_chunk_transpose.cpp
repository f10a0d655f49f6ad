// The chunk transposition of per-cell records: every float of every cell
// lands in its column and comes back to its place, for record lengths with
// and without an overlapping last block, with partial blocks of cells, and
// without touching cells past the chunk.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "cpu/chunk_transpose.h"

namespace {

constexpr int kChunk = 64;

struct Case {
    int L;   // mechanisms: records of 3L floats, memory of 6L floats
    int nc;  // cells of the chunk
};

void PrintTo(const Case& c, std::ostream* os) { *os << "L " << c.L << ", " << c.nc << " cells"; }

template <int Q>
void round_trip(int nq, int nc) {
    std::vector<float> rows((size_t)kChunk * nq + 8), back(rows.size(), -1.0f);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = 0.5f * (float)i + 1.0f;
    alignas(32) float cols[60][kChunk];
    for (auto& c : cols)
        for (float& v : c)
            v = -1.0f;
    kcpu::rows_to_columns<Q>(rows.data(), nc, cols, nq);
    for (int q = 0; q < nq; ++q)
        for (int j = 0; j < kChunk; ++j)
            ASSERT_EQ(cols[q][j], j < nc ? rows[(size_t)j * nq + q] : -1.0f)
                << "float " << q << " of cell " << j;
    kcpu::columns_to_rows<Q>(cols, nc, back.data(), nq);
    for (size_t i = 0; i < back.size(); ++i)
        ASSERT_EQ(back[i], i < (size_t)nc * nq ? rows[i] : -1.0f) << "entry " << i;
}

class ChunkTranspose : public ::testing::TestWithParam<Case> {};

TEST_P(ChunkTranspose, EveryFloatToItsColumnAndBack) {
    const Case c = GetParam();
    switch (c.L) {  // the kernels fix 1 to 3 mechanisms at build time
    case 1:
        round_trip<3>(3, c.nc);
        round_trip<6>(6, c.nc);
        break;
    case 2:
        round_trip<6>(6, c.nc);
        round_trip<12>(12, c.nc);
        break;
    case 3:
        round_trip<9>(9, c.nc);
        round_trip<18>(18, c.nc);
        break;
    default:  // other counts: lengths known only at run time
        round_trip<0>(3 * c.L, c.nc);
        round_trip<0>(6 * c.L, c.nc);
    }
}

INSTANTIATE_TEST_SUITE_P(RecordsAndChunks, ChunkTranspose,
                         ::testing::Values(Case{1, 64}, Case{2, 64}, Case{3, 64}, Case{3, 61},
                                           Case{3, 8}, Case{3, 7}, Case{3, 0}, Case{2, 13},
                                           Case{10, 37}));

}  // namespace
