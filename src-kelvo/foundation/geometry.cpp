/*
 * Implements box arithmetic on CCubeR and the flagged value slots of CGeoPointInfo. A box with an
 * UNDEF_VALUE bound counts as empty: Expand starts such a box afresh from a point, and Intersect
 * returns to that state when the boxes are disjoint. Slot writes go through SetValuePresent, which
 * checks the index and zeroes absent slots.
 */
#include "foundation/geometry.h"

#include <algorithm>

bool CCubeR::IsEmpty() const
{
    return x0 == UNDEF_VALUE || y0 == UNDEF_VALUE || z0 == UNDEF_VALUE ||
           x1 == UNDEF_VALUE || y1 == UNDEF_VALUE || z1 == UNDEF_VALUE;
}

void CCubeR::Expand(const C3DPointR& p)
{
    // Without this case std::min would keep -9999.25 as the lower bound and the box would stay
    // empty.
    if (IsEmpty()) {
        x0 = x1 = p.x;
        y0 = y1 = p.y;
        z0 = z1 = p.z;
        return;
    }
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    z0 = std::min(z0, p.z);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
    z1 = std::max(z1, p.z);
}

int CCubeR::Intersect(const CCubeR& o)
{
    // Strict comparisons let touching boxes overlap: x ranges 0..5 and 5..9 clip to 5..5.
    if (o.x0 > x1 || x0 > o.x1 || o.y0 > y1 || y0 > o.y1 || o.z0 > z1 || z0 > o.z1) {
        *this = CCubeR();
        return 0;
    }
    x0 = std::max(x0, o.x0);
    y0 = std::max(y0, o.y0);
    z0 = std::max(z0, o.z0);
    x1 = std::min(x1, o.x1);
    y1 = std::min(y1, o.y1);
    z1 = std::min(z1, o.z1);
    return 1;
}

bool CCubeR::IsPointInside(const C3DPointR& p) const
{
    return x0 <= p.x && p.x <= x1 && y0 <= p.y && p.y <= y1 && z0 <= p.z && p.z <= z1;
}

CGeoPointInfo::~CGeoPointInfo() { CGeoPointInfo::Clear(); }

void CGeoPointInfo::Clear()
{
    for (int i = 0; i < kSlots; ++i) {
        m_dValues[i] = 0;
        m_bPresent[i] = false;
    }
}

// The qualified call bypasses any override of SetValuePresent in a derived class.
bool CGeoPointInfo::SetValue(int index, double value, bool present)
{
    // The flag rules are those of SetValuePresent; a present slot then
    // takes the value.
    if (!CGeoPointInfo::SetValuePresent(index, present))
        return false;
    if (present)
        m_dValues[index] = value;
    return true;
}

bool CGeoPointInfo::SetValuePresent(int index, bool present)
{
    if (index < 0 || index >= kSlots)
        return false;
    if (!present)
        m_dValues[index] = 0;
    m_bPresent[index] = present;
    return true;
}

bool CGeoPointInfo::GetValue(int index, double& value) const
{
    if (index < 0 || index >= kSlots || !m_bPresent[index])
        return false;
    value = m_dValues[index];
    return true;
}

// Listed objects must come from new and appear only once, since each entry is deleted.
CGeoPointInfoAproximator::~CGeoPointInfoAproximator()
{
    for (CGeoPointInfo* p : m_vPoints)
        delete p;
    m_vPoints.clear();
}
