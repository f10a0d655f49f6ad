#pragma once
// The relaxation records in compact form. A cell's records depend on its
// quality factor only, so a model holds few distinct record sets: a table
// of them, with their factors alpha and beta worked out once, and a 16-bit
// set index per cell replace the 3L floats a relaxing cell would read.
#include <cstdint>
#include <vector>

#include "cpu/fd_kernels.h"

namespace kcpu {

// The most record sets the 16-bit index can name.
constexpr int64_t kMaxRelaxSets = 65536;

struct RelaxTable {
    int L = 0;
    std::vector<float> sets;    // per set: L tauP, L tauS, L alpha, L beta
    std::vector<int32_t> on;    // per set: 1 when it relaxes
    bool used = false;          // false: the cells read their own records
};

// Builds the table of the distinct record sets (by their exact bits) of the
// nz planes of nxy cells of `visco` (L records of tauP, tauS, tauSigma per
// cell) with the factors of step dt, and writes each cell's set into index,
// plane by plane in the static split over planes of the other arrays.
// Returns t.used: false, with the table empty, when the sets outnumber
// kMaxRelaxSets (the index is then of no use).
bool build_relax_table(const float* visco, int L, float dt, int64_t nxy, int nz, uint16_t* index,
                       RelaxTable& t);

// Points the relaxing steps of m at the table and index when it is used.
inline void attach_relax_table(Material& m, const RelaxTable& t, const uint16_t* index) {
    const bool use = t.used && index && t.L == m.L;
    m.relaxIndex = use ? index : nullptr;
    m.relaxSets = use ? t.sets.data() : nullptr;
    m.relaxOn = use ? t.on.data() : nullptr;
}

}  // namespace kcpu
