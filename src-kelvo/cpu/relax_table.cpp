// The table of distinct relaxation record sets and the per-cell index into it.
#include "cpu/relax_table.h"

#include <omp.h>

#include <cstring>

namespace kcpu {

namespace {

// The distinct record sets met so far (R floats each, compared by their
// bits), numbered in the order first met, in an open-addressing hash table.
class SetFinder {
public:
    explicit SetFinder(int R) : R_(R), slots_(64, -1) {}
    int64_t count() const { return (int64_t)bits_.size() / R_; }
    const uint32_t* set(int64_t k) const { return bits_.data() + k * R_; }

    // The number of the set r, added when new; -1 when that would make more
    // than kMaxRelaxSets.
    int64_t find_or_add(const uint32_t* r) {
        const uint64_t h = hash(r);
        const uint64_t mask = slots_.size() - 1;
        for (uint64_t s = h & mask;; s = (s + 1) & mask) {
            const int64_t k = slots_[s];
            if (k < 0)
                break;
            if (std::memcmp(set(k), r, R_ * sizeof(uint32_t)) == 0)
                return k;
        }
        const int64_t k = count();
        if (k >= kMaxRelaxSets)
            return -1;
        bits_.insert(bits_.end(), r, r + R_);
        if (2 * (k + 1) > (int64_t)slots_.size())
            rehash(2 * slots_.size());
        else
            place(k, h);
        return k;
    }

private:
    uint64_t hash(const uint32_t* r) const {
        uint64_t h = 0x9e3779b97f4a7c15ull;
        for (int q = 0; q < R_; ++q)
            h = (h ^ r[q]) * 0xff51afd7ed558ccdull;
        return h ^ (h >> 29);
    }
    void place(int64_t k, uint64_t h) {
        const uint64_t mask = slots_.size() - 1;
        uint64_t s = h & mask;
        while (slots_[s] >= 0)
            s = (s + 1) & mask;
        slots_[s] = (int32_t)k;
    }
    void rehash(size_t size) {
        slots_.assign(size, -1);
        for (int64_t k = 0; k < count(); ++k)
            place(k, hash(set(k)));
    }

    int R_;
    std::vector<uint32_t> bits_;
    std::vector<int32_t> slots_;
};

}  // namespace

bool build_relax_table(const float* visco, int L, float dt, int64_t nxy, int nz, uint16_t* index,
                       RelaxTable& t) {
    t = RelaxTable();
    t.L = L;
    if (L <= 0 || L > kMaxViscoL || !visco || !index || nxy <= 0 || nz <= 0)
        return false;
    const int R = 3 * L;
    const uint32_t* rec = reinterpret_cast<const uint32_t*>(visco);
    // Each thread numbers the sets of its own planes; one thread then merges
    // the threads' sets in thread order and the cells are renumbered.
    const int nt = omp_get_max_threads();
    std::vector<SetFinder> local(nt, SetFinder(R));
    std::vector<std::vector<uint16_t>> renumber(nt);
    SetFinder all(R);
    bool over = false, same = true;
#pragma omp parallel
    {
        const int tid = omp_get_thread_num();
        SetFinder& mine = local[tid];
        bool full = false;
#pragma omp for schedule(static)
        for (int z = 0; z < nz; ++z) {
            if (full)
                continue;
            // Runs of cells of like Q share their records: a cell equal to
            // the one before takes its set without a look-up.
            int64_t k = -1;
            const uint32_t* prev = nullptr;
            for (int64_t c = z * nxy; c < (z + 1) * nxy; ++c) {
                const uint32_t* r = rec + c * R;
                if (!prev || std::memcmp(r, prev, R * sizeof(uint32_t)) != 0) {
                    k = mine.find_or_add(r);
                    if (k < 0) {
                        full = true;
                        break;
                    }
                    prev = r;
                }
                index[c] = (uint16_t)k;
            }
        }
#pragma omp critical(relax_table_over)
        over = over || full;
#pragma omp barrier
#pragma omp single
        for (int th = 0; th < nt && !over; ++th) {
            renumber[th].resize(local[th].count());
            for (int64_t k = 0; k < local[th].count() && !over; ++k) {
                const int64_t g = all.find_or_add(local[th].set(k));
                over = g < 0;
                renumber[th][k] = (uint16_t)g;
                same = same && g == k;
            }
        }
        if (!over && !same) {
#pragma omp for schedule(static)
            for (int z = 0; z < nz; ++z) {
                const uint16_t* to = renumber[tid].data();
                for (int64_t c = z * nxy; c < (z + 1) * nxy; ++c)
                    index[c] = to[index[c]];
            }
        }
    }
    if (over)
        return false;
    // The factors by the same rule and step as the cells would work them out.
    const int64_t n = all.count();
    t.sets.resize(n * 4 * L);
    t.on.resize(n);
    for (int64_t k = 0; k < n; ++k) {
        float r[3 * kMaxViscoL];
        std::memcpy(r, all.set(k), R * sizeof(float));
        float* e = &t.sets[k * 4 * L];
        for (int l = 0; l < L; ++l) {
            e[l] = r[3 * l];
            e[L + l] = r[3 * l + 1];
            rule::relax_factors(r[3 * l + 2], dt, e[2 * L + l], e[3 * L + l]);
        }
        t.on[k] = rule::relaxes(r[2]) ? 1 : 0;
    }
    t.used = true;
    return true;
}

}  // namespace kcpu
