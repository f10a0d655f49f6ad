// Horizontal extent and grid estimate of the receivers of a trace file,
// for all traces or for the traces of one source.

#include <climits>
#include <cmath>
#include <cstdint>

#include "seisdata/SdsPC.h"

namespace {

bool IsUndefined(const CPointR& P)
{
    return P.x == UNDEF_VALUE || P.y == UNDEF_VALUE;
}

// A trace belongs to P when P is undefined or its source lies near P
// (strictly less than 1 in x, at most 1 in y).
bool Belongs(const SDS_TRACEINFO& r, const CPointR& P)
{
    return IsUndefined(P) || (std::fabs(P.x - double(r.SrcX)) < 1.0 && std::fabs(P.y - double(r.SrcY)) <= 1.0);
}

void Extend(CRectR& rc, double x, double y)
{
    if (rc.x0 == UNDEF_VALUE || x < rc.x0)
        rc.x0 = x;
    if (rc.x1 == UNDEF_VALUE || x > rc.x1)
        rc.x1 = x;
    if (rc.y0 == UNDEF_VALUE || y < rc.y0)
        rc.y0 = y;
    if (rc.y1 == UNDEF_VALUE || y > rc.y1)
        rc.y1 = y;
}

// Node count along one axis of extent `range` with spacing d (0: one node).
// Coordinates come from the file, so the count is kept within int.
int NodeCount(double range, double d)
{
    if (d == 0.0)
        return 1;
    const double n = range / d + 1.1;
    if (!(n >= 1.0))
        return 1;
    return n >= double(INT_MAX) ? INT_MAX : int(n);
}

}  // namespace

CRectR CSdsPC::GetXYRect(int flag, CPointR P)
{
    CRectR rc;
    SDS_TRACEINFO r;
    for (int i = 0; i < m_nTraceCount; ++i)
    {
        if (!Set_pSR(i, &r) || !Belongs(r, P))
            continue;
        Extend(rc, r.RecX, r.RecY);
        if (flag == 0)
            Extend(rc, r.SrcX, r.SrcY);
    }
    const bool bEmpty = rc.x0 == UNDEF_VALUE || rc.y0 == UNDEF_VALUE || rc.x1 == UNDEF_VALUE ||
                        rc.y1 == UNDEF_VALUE;
    if (bEmpty && !IsUndefined(P))
        return GetXYRect(flag, CPointR(UNDEF_VALUE, UNDEF_VALUE));
    return rc;
}

CSizeN CSdsPC::GetXYSize(CPointR P)
{
    const CRectR R = GetXYRect(1, P);

    int m = 0;
    double dx = 0.0, dy = 0.0;
    SDS_TRACEINFO r, prev;
    for (int k = 0; k + 1 < m_nTraceCount; ++k)  // the last trace is not examined
    {
        if (!Set_pSR(k, &r) || !Belongs(r, P))
            continue;
        if (m > 0)
        {
            const float ddx = std::fabs(r.RecX - prev.RecX);
            const float ddy = std::fabs(r.RecY - prev.RecY);
            if (ddx > 1.0 && (ddx < dx || dx == 0.0))
                dx = ddx;
            if (ddy > 1.0 && (ddy < dy || dy == 0.0))
                dy = ddy;
        }
        prev = r;
        ++m;
    }

    int nx = NodeCount(R.x1 - R.x0, dx);
    int ny = NodeCount(R.y1 - R.y0, dy);
    if (int64_t(nx) * ny < m / 2)
    {
        if (nx <= 1)
            nx = m / ny > 1 ? m / ny : 1;
        else
            ny = m / nx > 1 ? m / nx : 1;
    }

    if (m < 4 && !IsUndefined(P))
        return GetXYSize(CPointR(UNDEF_VALUE, UNDEF_VALUE));

    CSizeN size;
    size.nx = nx;
    size.ny = ny;
    const int64_t nxy = int64_t(nx) * ny;
    size.nxy = nxy > INT_MAX ? INT_MAX : int(nxy);
    return size;
}
