#pragma once
// Reading the text survey geometry file: one source-receiver pair per line.

#include <cstdio>
#include <string>
#include <vector>

#include "seisdata/Survey3D.h"

// One scanned line of a text survey.
struct CSurveyLine
{
    C3DPointR src;
    C3DPointR rcv;
    int nInline = 0;
    int nCrossline = 0;
    int nShotId = -1;      // negative: no shot id
    CShotTauK tau;         // unset when the line carries no tensor
    int nTraceId = -1;     // negative: none
    int nFileId = -1;      // negative: none
};

// A line of the file that holds something other than a comment but does
// not begin with six numbers: its number (from 1) and its text, with
// characters that are not printable shown as '?'.
struct CSurveySkippedLine
{
    int nLine;
    std::string text;
};

// Hands out the usable lines of an open survey text file in file order.
// Lines are read in pieces of at most 298 characters (a longer line goes on
// as a line of its own); comment lines (';' or '#' first) and lines with
// fewer than six numbers are passed over. When skipped is given, it
// receives the lines passed over that are neither blank nor comments.
class CSurveyLineReader
{
public:
    explicit CSurveyLineReader(FILE* fp, std::vector<CSurveySkippedLine>* skipped = nullptr)
        : m_fp(fp), m_pSkipped(skipped)
    {
    }
    bool Next(CSurveyLine& line);

private:
    void NoteSkipped() const;

    static constexpr int LINE_PIECE = 298;
    FILE* m_fp;
    std::vector<CSurveySkippedLine>* m_pSkipped;
    int m_nLine = 0;            // number of the line the buffer belongs to
    bool m_bLineEnded = true;   // the previous piece ended its line
    char m_szBuf[LINE_PIECE + 1];
};

// Names the skipped lines of a survey file in one message: the first ten
// with their numbers and text, then how many more. A warning, or with
// refuse an error that stops the run.
void ReportSkippedSurveyLines(const char* path, const std::vector<CSurveySkippedLine>& skipped, bool refuse);
