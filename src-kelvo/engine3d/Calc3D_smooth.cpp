// Model smoothing: passes of the 7-point mean over the converted material,
// inside material only, with the new values of a y row held back one row.
#include "engine3d/CCalc3D.h"

// Smooths each allocated material array in place, one after another, with every pass starting from
// the result of the pass before. SmoothModelComponent walks the interior cells row by row in y and
// parks new values in the shared scratch buffer, which must hold nz * nx floats. The outermost
// cells are read as neighbours but not changed.
int CCalc3D::SmoothModel()
{
    const int passes = m_pApp->m_nSmoothModel;
    if (passes <= 0)
        return 0;
    float* const arrays[] = {m_pVp,  m_pDensity, m_pVs,  m_pQ,   m_pC11, m_pC12, m_pC13, m_pC22, m_pC23,
                             m_pC33, m_pC44,     m_pC55, m_pC66, m_pC14, m_pC15, m_pC16, m_pC24, m_pC25,
                             m_pC26, m_pC34,     m_pC35, m_pC36, m_pC45, m_pC46, m_pC56};
    for (float* a : arrays)
        if (a)
            SmoothModelComponent(a, passes);
    return 0;
}

int CCalc3D::SmoothModelComponent(float* a, int nPasses)
{
    if (!m_pScratch)
        return RC_NO_SCRATCH;
    const int nx = m_nNx, ny = m_nNy, nz = m_nNz;
    const uint64_t NX = (uint64_t)nx, plane = NX * (uint64_t)ny;
    float* delay = m_pScratch;  // new values of one y row, [z][x]
    for (int pass = 0; pass < nPasses; ++pass) {
        for (int iy = 1; iy <= ny - 2; ++iy) {
            const bool lastRow = iy == ny - 2;
            for (int iz = 1; iz <= nz - 2; ++iz) {
                for (int ix = 1; ix <= nx - 2; ++ix) {
                    const uint64_t c = (uint64_t)iz * plane + (uint64_t)iy * NX + ix;
                    const float v = a[c];
                    float nv = v;
                    // A cell changes only if it is nonzero and all six neighbours are positive, so
                    // material edges stay sharp. A centre of 9 among six 2s becomes 21 / 7 = 3.
                    if (v != 0) {
                        const float nb[6] = {a[c + plane], a[c - plane], a[c + NX],
                                             a[c - NX],    a[c + 1],     a[c - 1]};
                        float sum = v;
                        int count = 1;
                        for (float w : nb)
                            if (w > 0) {
                                sum += w;
                                ++count;
                            }
                        if (count == 7)
                            nv = sum / 7;
                    }
                    const uint64_t d = (uint64_t)iz * NX + ix;
                    // Row iy - 1 gets its new value only after cell c has read the old one as its
                    // neighbour. This must precede the store into delay[d], which overwrites the
                    // held value.
                    if (iy >= 2)
                        a[c - NX] = delay[d];
                    delay[d] = nv;
                    if (lastRow)
                        a[c] = nv;
                }
            }
        }
    }
    return 0;
}
