// Scanning of the text survey geometry file.

#include "seisdata/SurveyTextFile.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/console.h"

// Turns the lines of a text survey into CSurveyLine records and keeps account of those it cannot
// use. Next reads a line, passes over a byte-order mark and comments, and has
// InterpretSurveyFileLine scan the rest; a line that fails goes through NoteSkipped to
// CSurveySkippedLines, which ReportSkippedSurveyLines later prints. The scan first sets its
// outputs to defaults, so a record reused from line to line keeps nothing of the line before.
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

    // Scanning stops at the first field that does not match, and later fields keep their defaults.
    // "1 2 0 4 5 0 10 20" gives n = 8: inline 10 and crossline 20 are set, the shot id stays -1
    // and k11 stays UNDEF_VALUE.
    const int n = sscanf(line, "%lf %lf %lf %lf %lf %lf %d %d %d %f %f %f %f %f %f %d %d",
                         &sx, &sy, &sz, &rx, &ry, &rz, &nInline, &nCrossline, &nShotId,
                         &k11, &k22, &k33, &k12, &k13, &k23, &nTraceId, &nFileId);

    // An all-zero tensor is no tensor.
    if (k11 == 0.0f && k22 == 0.0f && k33 == 0.0f && k12 == 0.0f && k13 == 0.0f && k23 == 0.0f)
        k11 = float(UNDEF_VALUE);

    return n >= 6 ? 0 : 1;
}

CSurveyLineReader::~CSurveyLineReader()
{
    // getline allocates the buffer with malloc, hence free. The file is left open for the caller
    // to close.
    free(m_pBuf);
}

bool CSurveyLineReader::Next(CSurveyLine& l)
{
    while (getline(&m_pBuf, &m_nCap, m_fp) > 0)
    {
        // Only this copy moves past the mark; m_pBuf must stay at the start of the block that
        // getline reuses and free releases.
        const char* text = m_pBuf;
        // Editors may start the file with a UTF-8 byte-order mark.
        if (++m_nLine == 1 && strncmp(text, "\xEF\xBB\xBF", 3) == 0)
            text += 3;
        // Only the first character is tested. An indented comment fails the scan instead, and
        // NoteSkipped then drops it.
        if (text[0] == ';' || text[0] == '#')
            continue;
        if (CSurvey3D::InterpretSurveyFileLine(text, l.src.x, l.src.y, l.src.z,
                                               l.rcv.x, l.rcv.y, l.rcv.z, l.nInline,
                                               l.nCrossline, l.nShotId, l.tau.m_fK11,
                                               l.tau.m_fK22, l.tau.m_fK33, l.tau.m_fK12,
                                               l.tau.m_fK13, l.tau.m_fK23, l.nTraceId,
                                               l.nFileId) == 0)
            return true;
        NoteSkipped(text);
    }
    return false;
}

void CSurveyLineReader::NoteSkipped(const char* text) const
{
    if (m_pSkipped == nullptr)
        return;
    // Blank lines and comments after blanks are no data.
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v')
        ++p;
    if (*p == '\0' || *p == ';' || *p == '#')
        return;
    m_pSkipped->Add(m_nLine, text);
}

void CSurveySkippedLines::Add(long long nLine, const char* text)
{
    ++nCount;
    // The count goes on after the list is full, which is how the report knows how many lines it
    // leaves out.
    if (named.size() >= NAMED)
        return;
    std::string shown;
    const char* c = text;
    for (; *c && *c != '\n' && *c != '\r' && shown.size() < SHOWN_CHARS; ++c)
        shown += (unsigned char)*c >= 32 && (unsigned char)*c < 127 ? *c : '?';
    // Dots are added only if text remains: a line of exactly 298 characters before its line end is
    // shown whole, without them.
    if (*c && *c != '\n' && *c != '\r')
        shown += "...";
    named.push_back(CSurveySkippedLine{nLine, std::move(shown)});
}

void ReportSkippedSurveyLines(const char* path, const CSurveySkippedLines& skipped, bool refuse)
{
    CString text;
    if (refuse)
        text.Format("Error! %lld line(s) of the survey geometry file '%s' do not begin with six numbers: with "
                    "[modeling] Paranoid = 1 the survey is refused.\n",
                    skipped.nCount, path);
    else
        text.Format("Warning! %lld line(s) of the survey geometry file '%s' do not begin with six numbers and are "
                    "skipped.\n",
                    skipped.nCount, path);
    for (const CSurveySkippedLine& line : skipped.named)
        text.AppendFormat("  line %lld: %s\n", line.nLine, line.text.c_str());
    // With 13 skipped lines, 10 are named and this gives 3.
    const long long more = skipped.nCount - (long long)skipped.named.size();
    if (more > 0)
        text.AppendFormat("  and %lld more.\n", more);
    if (refuse)
    {
        // The text holds the path and pieces of the file, so it is passed as an argument: a '%' in
        // it must not be taken as a format.
        u_Error("%s", static_cast<const char*>(text));
        u_Print("The computation is stopped.\n");
    }
    else
        u_Warning("%s", static_cast<const char*>(text));
}
