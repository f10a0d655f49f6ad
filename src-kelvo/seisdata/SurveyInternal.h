#pragma once
// Helpers shared by the survey's loading and activation paths.

#include <cmath>
#include <set>
#include <tuple>

#include "seisdata/Survey3D.h"

// The missing-path message triple: no survey geometry file was named.
void PrintMissingSurveyPath();

// The two points coincide: each coordinate differs by less than MIN_DIST.
inline bool SurveyPointsCoincide(const C3DPointR& a, const C3DPointR& b)
{
    const double d = CSurvey3D::MIN_DIST;
    return std::fabs(a.x - b.x) < d && std::fabs(a.y - b.y) < d && std::fabs(a.z - b.z) < d;
}

// Points taken once each, by exact coordinates.
class CSurveyDistinctPoints
{
public:
    // True when p was not there before. A NaN coordinate never equals
    // anything, so such a point is always new.
    bool Add(const C3DPointR& p)
    {
        if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z))
            return true;
        return m_set.emplace(p.x, p.y, p.z).second;
    }

private:
    std::set<std::tuple<double, double, double>> m_set;
};
