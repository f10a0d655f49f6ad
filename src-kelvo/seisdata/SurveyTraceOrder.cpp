// Trace-ordering comparators over geometry records.

#include "seisdata/SurveyTraceOrder.h"

#include <cmath>
#include <initializer_list>

#include "seisdata/SdsPC.h"

// Builds the sort comparators from short lists of key functions: each one turns its two arguments
// into records through Ptr or Rec and lets Compare walk its keys. The binned keys read fBin, or
// CSdsPC's fxBin and fx0p, afresh at every comparison. These must therefore stay unchanged during
// a sort, and an array sorted under one bin size need not be in order under another.
float fBin = 0.0f;

namespace {

using Key = double (*)(const SDS_TRACEINFO&);

double Bin(float v)
{
    // Gives a bin number, with halves going up: with fBin = 25, v = 60 gives floor(2.9) = 2 and v
    // = 62.5 gives floor(3.0) = 3.
    return fBin > 0.0f ? std::floor(v / fBin + 0.5) : double(v);
}

double XBin(float v)
{
    const float step = CSdsPC::fxBin;
    // Bins are centred on fx0p: with step 25 and fx0p 100, v = 160 gives floor(2.4 + 0.5) = 2.
    // Without a positive step the key is v itself, with the origin not subtracted.
    return step > 0.0f ? std::floor((v - CSdsPC::fx0p) / step + 0.5) : double(v);
}

float MidX(const SDS_TRACEINFO& r) { return (r.SrcX + r.RecX) / 2; }
float MidY(const SDS_TRACEINFO& r) { return (r.SrcY + r.RecY) / 2; }

double SrcX(const SDS_TRACEINFO& r) { return r.SrcX; }
double SrcY(const SDS_TRACEINFO& r) { return r.SrcY; }
double RecX(const SDS_TRACEINFO& r) { return r.RecX; }
double RecY(const SDS_TRACEINFO& r) { return r.RecY; }
// Orders as the midpoint does, without halving. The sum is rounded to float, so sums that differ
// only beyond float precision tie.
double SumX(const SDS_TRACEINFO& r) { return float(r.SrcX + r.RecX); }
double SumY(const SDS_TRACEINFO& r) { return float(r.SrcY + r.RecY); }

double BinMidX(const SDS_TRACEINFO& r) { return Bin(MidX(r)); }
double BinMidY(const SDS_TRACEINFO& r) { return Bin(MidY(r)); }
double BinSrcX(const SDS_TRACEINFO& r) { return Bin(r.SrcX); }
double BinSrcY(const SDS_TRACEINFO& r) { return Bin(r.SrcY); }
double BinRecX(const SDS_TRACEINFO& r) { return Bin(r.RecX); }
double BinRecY(const SDS_TRACEINFO& r) { return Bin(r.RecY); }

double XBinMidX(const SDS_TRACEINFO& r) { return XBin(MidX(r)); }
double XBinRecX(const SDS_TRACEINFO& r) { return XBin(r.RecX); }
double XBinSrcX(const SDS_TRACEINFO& r) { return XBin(r.SrcX); }
double XBinRecZ(const SDS_TRACEINFO& r) { return XBin(r.RecZ); }

// Later keys are evaluated only on a tie: bins (3, 1) against (3, 2) tie on the first key and give
// -1 on the second. A NaN key is neither less nor greater, so it counts as a tie. If no key
// decides, the result is 0, and qsort promises no order among such elements.
int Compare(const SDS_TRACEINFO& a, const SDS_TRACEINFO& b, std::initializer_list<Key> keys)
{
    for (Key k : keys)
    {
        const double ka = k(a), kb = k(b);
        if (ka < kb)
            return -1;
        if (ka > kb)
            return 1;
    }
    return 0;
}

const SDS_TRACEINFO& Rec(const void* p) { return *static_cast<const SDS_TRACEINFO*>(p); }
// The sort passes the address of an array element, here itself a pointer, hence the second
// dereference. A comparator used on the wrong kind of array would misread its memory.
const SDS_TRACEINFO& Ptr(const void* p) { return **static_cast<const SDS_TRACEINFO* const*>(p); }

}  // namespace

// Arrays of pointers to records.
int compareMY(const void* a, const void* b) { return Compare(Ptr(a), Ptr(b), {BinMidY, BinMidX, BinSrcY, BinSrcX}); }
// Uses exact coordinates, so fBin has no effect on this order.
int compareSXY(const void* a, const void* b) { return Compare(Ptr(a), Ptr(b), {SrcX, SrcY, RecX, RecY}); }
int compareM2(const void* a, const void* b) { return Compare(Ptr(a), Ptr(b), {SumX, SumY}); }
int compareRY(const void* a, const void* b) { return Compare(Ptr(a), Ptr(b), {BinRecY, BinRecX, BinSrcY, BinSrcX}); }
int compareSY(const void* a, const void* b) { return Compare(Ptr(a), Ptr(b), {BinSrcY, BinSrcX, BinRecY, BinRecX}); }
int compareM(const void* a, const void* b) { return Compare(Ptr(a), Ptr(b), {BinMidX, BinMidY, BinSrcX, BinSrcY}); }
int compareR(const void* a, const void* b) { return Compare(Ptr(a), Ptr(b), {BinRecX, BinRecY, BinSrcX, BinSrcY}); }
int compareS(const void* a, const void* b) { return Compare(Ptr(a), Ptr(b), {BinSrcX, BinSrcY, BinRecX, BinRecY}); }

// Arrays of records.
int _compareMX(const void* a, const void* b) { return Compare(Rec(a), Rec(b), {XBinMidX, SrcX}); }
int _compareRX(const void* a, const void* b) { return Compare(Rec(a), Rec(b), {XBinRecX, SrcX}); }
// Within one source bin, traces run by exact receiver x.
int _compareSX(const void* a, const void* b) { return Compare(Rec(a), Rec(b), {XBinSrcX, RecX}); }
int _compareRZ(const void* a, const void* b) { return Compare(Rec(a), Rec(b), {XBinRecZ, SrcX}); }
// Same keys as compareMY, for an array of records.
int _compareMY(const void* a, const void* b) { return Compare(Rec(a), Rec(b), {BinMidY, BinMidX, BinSrcY, BinSrcX}); }
int _compareM2(const void* a, const void* b) { return Compare(Rec(a), Rec(b), {SumX, SumY}); }
// Unlike compareRY, this compares exact y values and leaves x out, so traces that differ only in x
// tie.
int _compareRY(const void* a, const void* b) { return Compare(Rec(a), Rec(b), {RecY, SrcY}); }
int _compareSY(const void* a, const void* b) { return Compare(Rec(a), Rec(b), {SrcY, RecY}); }
// Unlike compareM, this looks at x alone and does not bin: equal midpoints are ordered by source
// x.
int _compareM(const void* a, const void* b) { return Compare(Rec(a), Rec(b), {SumX, SrcX}); }
int _compareR(const void* a, const void* b) { return Compare(Rec(a), Rec(b), {RecX, SrcX}); }
int _compareS(const void* a, const void* b) { return Compare(Rec(a), Rec(b), {SrcX, RecX}); }
