// Scanning of the text survey geometry file.

#include "seisdata/SurveyTextFile.h"

int CSurvey3D::InterpretSurveyFileLine(const char* line,
                                       double& sx, double& sy, double& sz,
                                       double& rx, double& ry, double& rz,
                                       int& nInline, int& nCrossline, int& nShotId,
                                       float& k11, float& k22, float& k33,
                                       float& k12, float& k13, float& k23,
                                       int& nTraceId, int& nFileId)
{
    sx = sy = sz = rx = ry = rz = 0.0;
    nInline = 0;
    nCrossline = 0;
    nShotId = -1;
    k11 = float(UNDEF_VALUE);
    k22 = k33 = k12 = k13 = k23 = 0.0f;
    nTraceId = -1;
    nFileId = -1;
    if (line == nullptr)
        return 1;

    const int n = sscanf(line, "%lf %lf %lf %lf %lf %lf %d %d %d %f %f %f %f %f %f %d %d",
                         &sx, &sy, &sz, &rx, &ry, &rz, &nInline, &nCrossline, &nShotId,
                         &k11, &k22, &k33, &k12, &k13, &k23, &nTraceId, &nFileId);

    // An all-zero tensor is no tensor.
    if (k11 == 0.0f && k22 == 0.0f && k33 == 0.0f && k12 == 0.0f && k13 == 0.0f && k23 == 0.0f)
        k11 = float(UNDEF_VALUE);

    return n >= 6 ? 0 : 1;
}

bool CSurveyLineReader::Next(CSurveyLine& l)
{
    while (fgets(m_szBuf, sizeof(m_szBuf), m_fp) != nullptr)
    {
        if (m_szBuf[0] == ';' || m_szBuf[0] == '#')
            continue;
        if (CSurvey3D::InterpretSurveyFileLine(m_szBuf, l.src.x, l.src.y, l.src.z,
                                               l.rcv.x, l.rcv.y, l.rcv.z, l.nInline,
                                               l.nCrossline, l.nShotId, l.tau.m_fK11,
                                               l.tau.m_fK22, l.tau.m_fK33, l.tau.m_fK12,
                                               l.tau.m_fK13, l.tau.m_fK23, l.nTraceId,
                                               l.nFileId) == 0)
            return true;
    }
    return false;
}
