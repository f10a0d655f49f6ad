// Snapshot output of the time loop. The 2D and 3D snapshot writers are not
// part of this library yet: no shot takes snapshots and nothing is written.
#include "engine3d/CCalc3D.h"

int CCalc3D::AppendQvg2DSnapshot(const char* /*szFile*/, char /*cPlane*/, const char* /*szComponents*/,
                                 double /*dOutStep*/, bool /*bFlag*/)
{
    return 0;
}

int CCalc3D::Init3DSnapshots()
{
    m_bSnap3DOn = false;
    m_dSnap3DLast = 0;
    m_nSnap3DNz = 0;
    return 0;
}

int CCalc3D::Save3DSnapshots()
{
    return 0;
}
