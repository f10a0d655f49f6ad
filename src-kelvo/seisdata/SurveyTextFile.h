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
// characters that are not printable shown as '?' and a long text cut.
struct CSurveySkippedLine
{
    long long nLine;
    std::string text;
};

// The skipped lines of a survey file: how many there were, and the first
// NAMED of them, which are all the warning shows. Memory stays bounded
// however many lines a file holds.
struct CSurveySkippedLines
{
    static constexpr size_t NAMED = 10;
    static constexpr size_t SHOWN_CHARS = 298;  // of a named line's text
    long long nCount = 0;
    std::vector<CSurveySkippedLine> named;

    void Add(long long nLine, const char* text);
    bool empty() const { return nCount == 0; }
};

// Hands out the usable lines of an open survey text file in file order.
// Each line is read whole, however long; a UTF-8 byte-order mark at the
// start of the file is passed over. Comment lines (';' or '#' first) and
// lines with fewer than six numbers are passed over. When skipped is
// given, it receives the lines passed over that are neither blank nor
// comments.
class CSurveyLineReader
{
public:
    explicit CSurveyLineReader(FILE* fp, CSurveySkippedLines* skipped = nullptr)
        : m_fp(fp), m_pSkipped(skipped)
    {
    }
    ~CSurveyLineReader();
    CSurveyLineReader(const CSurveyLineReader&) = delete;
    CSurveyLineReader& operator=(const CSurveyLineReader&) = delete;

    bool Next(CSurveyLine& line);

private:
    void NoteSkipped(const char* text) const;

    FILE* m_fp;
    CSurveySkippedLines* m_pSkipped;
    long long m_nLine = 0;   // number of the line in the buffer
    char* m_pBuf = nullptr;  // the line, grown to the longest one met
    size_t m_nCap = 0;
};

// Names the skipped lines of a survey file in one message: the first ten
// with their numbers and text, then how many more. A warning, or with
// refuse an error that stops the run.
void ReportSkippedSurveyLines(const char* path, const CSurveySkippedLines& skipped, bool refuse);
