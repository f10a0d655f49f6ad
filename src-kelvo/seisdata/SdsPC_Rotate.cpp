// Optional transformation of the trace coordinates after an open: rotation
// into a local frame and snapping to a regular grid (both off by default).

#include <cmath>

#include "foundation/console.h"
#include "seisdata/SdsPC.h"

// Rewrites the coordinates in m_pSR in place, so a second call would turn them again. Rotation
// comes first, which puts the grid nodes in the local frame; when it cannot be done, snapping is
// skipped too.
void CSdsPC::Rotate()
{
    if (bRotate)
        u_Print("Rotate started: bRotate=%d, nGridStep=%d.", 1, nGridStep);
    else if (nGridStep > 1)
        u_Print("Rotate started: bRotate=%d, nGridStep=%d.", 0, nGridStep);

    if (bRotate)
    {
        if (!m_pSR)
        {
            u_Print("Rotate: coordinates were not rotated because of m_pSR=NULL.");
            return;
        }
        double d = std::hypot(rXx0 - rX00, rYx0 - rY00);
        if (d < 0.001)
        {
            u_Print("Rotate: distance between points (X00,Y00) and (Xx0,Yx0) is too small.");
            return;
        }
        // Unit vector of the local X axis. With the origin at (0,0) and the second point at
        // (0,10), c = 0 and s = 1, so (0,5) becomes (5,0).
        double c = (rXx0 - rX00) / d, s = (rYx0 - rY00) / d;
        auto turn = [&](float& x, float& y) {
            // Both offsets are taken before x is overwritten, since the new y needs the old x.
            double dx = x - rX00, dy = y - rY00;
            x = (float)(c * dx + s * dy);
            y = (float)(c * dy - s * dx);
        };
        for (int i = 0; i < m_nTraceCount; i++)
        {
            turn(m_pSR[i].SrcX, m_pSR[i].SrcY);
            turn(m_pSR[i].RecX, m_pSR[i].RecY);
        }
        u_Print("Rotate: coordinates have been converted.");
    }
    if (nGridStep > 1)
    {
        // Halves round upward: with step 25, 37.5 goes to 50 and -37.5 to -25.
        auto snap = [](float& v) { v = (float)(std::floor(v / (double)nGridStep + 0.5) * nGridStep); };
        for (int i = 0; m_pSR && i < m_nTraceCount; i++)
        {
            snap(m_pSR[i].SrcX);
            snap(m_pSR[i].SrcY);
            snap(m_pSR[i].RecX);
            snap(m_pSR[i].RecY);
        }
        u_Print("Rotate: coordinates have been fitted to the regular grid nodes (with step=%d).", nGridStep);
    }
}
