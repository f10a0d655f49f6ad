#pragma once
// Reading the text survey geometry file: one source-receiver pair per line.

#include <cstdio>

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

// Hands out the usable lines of an open survey text file in file order.
// Lines are read in pieces of at most 298 characters (a longer line goes on
// as a line of its own); comment lines (';' or '#' first) and lines with
// fewer than six numbers are passed over.
class CSurveyLineReader
{
public:
    explicit CSurveyLineReader(FILE* fp) : m_fp(fp) {}
    bool Next(CSurveyLine& line);

private:
    static constexpr int LINE_PIECE = 298;
    FILE* m_fp;
    char m_szBuf[LINE_PIECE + 1];
};
