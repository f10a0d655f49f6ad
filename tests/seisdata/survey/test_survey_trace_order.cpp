// Trace-ordering comparators: key order, binning, and a bin size of 0.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "seisdata/SdsPC.h"
#include "seisdata/SurveyTraceOrder.h"

namespace {

// Checks the sign of trace-ordering comparators on hand-made records, then runs one of them
// through qsort. The comparators get their bin size from the global fBin rather than from an
// argument, so it must be set before each call and put back afterwards. A table drives the first
// test, each row giving a comparator, a bin, two records and the expected sign.
SDS_TRACEINFO Rec(float sx, float sy, float rx, float ry, float rz = 0)
{
    SDS_TRACEINFO r{};
    r.SrcX = sx;
    r.SrcY = sy;
    r.RecX = rx;
    r.RecY = ry;
    r.RecZ = rz;
    return r;
}

// A qsort comparator promises only a sign, so its magnitude is dropped before comparing with the
// table.
int Sign(int v) { return (v > 0) - (v < 0); }

// Restores fBin at scope end, even when a test leaves early, so one row's bin cannot reach the
// next.
struct FBinGuard
{
    explicit FBinGuard(float v) : saved(fBin) { fBin = v; }
    ~FBinGuard() { fBin = saved; }
    float saved;
};

TEST(SurveyTraceOrder, ComparatorTable)
{
    using Cmp = int (*)(const void*, const void*);
    struct Case
    {
        const char* what;
        Cmp cmp;
        // True when the comparator expects elements that are themselves pointers to records, false
        // when it expects the records.
        bool byPointer;
        float bin;
        SDS_TRACEINFO a, b;
        int sign;
    };
    // Bins round to nearest: with bin 10, 4 falls in bin 0 and 6 in bin 1, giving -1 although SrcY
    // is 7 against 3.
    const Case cases[] = {
        // A bin size of 0 compares the values themselves (no division by 0).
        {"S, bin 0, SrcX decides", compareS, true, 0, Rec(4, 0, 0, 0), Rec(4.3f, 0, 0, 0), -1},
        {"S, bin 0, equal", compareS, true, 0, Rec(4, 1, 2, 3), Rec(4, 1, 2, 3), 0},
        {"MY, bin 0, midY decides", compareMY, true, 0, Rec(0, 2, 0, 2), Rec(9, 0, 9, 0), 1},
        // Bin 10: 4 and 4.9 share bin 0, so the next key decides.
        {"S, bin 10, same bin, SrcY", compareS, true, 10, Rec(4, 7, 0, 0), Rec(4.9f, 3, 0, 0), 1},
        {"S, bin 10, other bin", compareS, true, 10, Rec(4, 7, 0, 0), Rec(6, 3, 0, 0), -1},
        {"R, bin 10, RecX bins equal, RecY", compareR, true, 10, Rec(0, 0, 21, 30), Rec(0, 0, 24, 10), 1},
        {"RY, bin 10, RecY first", compareRY, true, 10, Rec(0, 0, 100, 0), Rec(0, 0, 0, 20), -1},
        {"SXY exact, last key", compareSXY, true, 10, Rec(1, 1, 1, 1), Rec(1, 1, 1, 1.5f), -1},
        {"M2 sums", compareM2, true, 0, Rec(1, 0, 5, 0), Rec(3, 0, 3, 9), -1},
        {"_S exact", _compareS, false, 0, Rec(2, 0, 9, 0), Rec(2, 0, 1, 0), 1},
        {"_RY exact", _compareRY, false, 0, Rec(0, 5, 0, 1), Rec(0, 1, 0, 1), 1},
        // fxBin 1, fx0p 0 (defaults): midX 1.2 and 0.8 share bin 1, SrcX decides.
        {"_MX binned midpoint", _compareMX, false, 0, Rec(2.4f, 0, 0, 0), Rec(0, 0, 1.6f, 0), 1},
        {"_RZ binned depth", _compareRZ, false, 0, Rec(0, 0, 0, 0, 2.6f), Rec(5, 0, 0, 0, 3.4f), -1},
        {"_M sums then SrcX", _compareM, false, 0, Rec(1, 0, 3, 0), Rec(2, 0, 2, 0), -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FBinGuard guard(c.bin);
        const SDS_TRACEINFO* pa = &c.a;
        const SDS_TRACEINFO* pb = &c.b;
        // Passing the wrong level of indirection would make the comparator read pointer bytes as a
        // record.
        const void* a = c.byPointer ? static_cast<const void*>(&pa) : &c.a;
        const void* b = c.byPointer ? static_cast<const void*>(&pb) : &c.b;
        EXPECT_EQ(Sign(c.cmp(a, b)), c.sign);
        // Swapping the arguments must flip the sign, and a tie must stay 0, or qsort has no
        // consistent order.
        EXPECT_EQ(Sign(c.cmp(b, a)), -c.sign);
    }
}

TEST(SurveyTraceOrder, SortsPointerArray)
{
    FBinGuard guard(0);
    std::vector<SDS_TRACEINFO> recs = {Rec(3, 0, 1, 0), Rec(1, 2, 0, 0), Rec(1, 1, 5, 0), Rec(1, 1, 4, 0)};
    std::vector<const SDS_TRACEINFO*> ptrs;
    for (const auto& r : recs)
        ptrs.push_back(&r);
    qsort(ptrs.data(), ptrs.size(), sizeof(ptrs[0]), compareS);
    // SrcX puts 3 last, SrcY puts 2 before it, and RecX 4 precedes 5; no ties remain, so qsort's
    // instability cannot matter.
    EXPECT_EQ(ptrs, (std::vector<const SDS_TRACEINFO*>{&recs[3], &recs[2], &recs[1], &recs[0]}));
}

}  // namespace
