// Scanning of the text survey geometry file.

#include "seisdata/SurveyTextFile.h"

#include <cstring>

#include "foundation/console.h"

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
        // A piece of a longer line keeps that line's number.
        if (m_bLineEnded)
            ++m_nLine;
        m_bLineEnded = strchr(m_szBuf, '\n') != nullptr;
        if (m_szBuf[0] == ';' || m_szBuf[0] == '#')
            continue;
        if (CSurvey3D::InterpretSurveyFileLine(m_szBuf, l.src.x, l.src.y, l.src.z,
                                               l.rcv.x, l.rcv.y, l.rcv.z, l.nInline,
                                               l.nCrossline, l.nShotId, l.tau.m_fK11,
                                               l.tau.m_fK22, l.tau.m_fK33, l.tau.m_fK12,
                                               l.tau.m_fK13, l.tau.m_fK23, l.nTraceId,
                                               l.nFileId) == 0)
            return true;
        NoteSkipped();
    }
    return false;
}

void CSurveyLineReader::NoteSkipped() const
{
    if (m_pSkipped == nullptr)
        return;
    // Blank lines and comments after blanks are no data.
    const char* p = m_szBuf;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v')
        ++p;
    if (*p == '\0' || *p == ';' || *p == '#')
        return;
    std::string text;
    for (const char* c = m_szBuf; *c && *c != '\n' && *c != '\r'; ++c)
        text += (unsigned char)*c >= 32 && (unsigned char)*c < 127 ? *c : '?';
    m_pSkipped->push_back(CSurveySkippedLine{m_nLine, text});
}

void ReportSkippedSurveyLines(const char* path, const std::vector<CSurveySkippedLine>& skipped, bool refuse)
{
    const size_t kNamed = 10;
    const int count = int(skipped.size());
    CString text;
    if (refuse)
        text.Format("Error! %d line(s) of the survey geometry file '%s' do not begin with six numbers: with "
                    "[modeling] Paranoid = 1 the survey is refused.\n",
                    count, path);
    else
        text.Format("Warning! %d line(s) of the survey geometry file '%s' do not begin with six numbers and are "
                    "skipped.\n",
                    count, path);
    for (size_t i = 0; i < skipped.size() && i < kNamed; ++i)
        text.AppendFormat("  line %d: %s\n", skipped[i].nLine, skipped[i].text.c_str());
    if (skipped.size() > kNamed)
        text.AppendFormat("  and %d more.\n", int(skipped.size() - kNamed));
    if (refuse)
    {
        u_Error("%s", static_cast<const char*>(text));
        u_Print("The computation is stopped.\n");
    }
    else
        u_Warning("%s", static_cast<const char*>(text));
}
