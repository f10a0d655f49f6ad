// CSdsPC: construction, reset, process-wide settings, file type and the
// file-positioning rule.

#include "seisdata/SdsPC.h"

#include <cctype>
#include <cstring>
#include <sys/types.h>

// The 14 letters and the terminating NUL fill the array exactly, so another letter needs a larger
// bound here.
const char g_cComponent[15] = "PQRZXCSTVDELFN";

// These settings are shared by all objects, and neither construction nor Reset puts them back to
// the values given here.
int CSdsPC::COOR_SCALER = 1;
int CSdsPC::ELEV_SCALER = 1;
int16_t CSdsPC::COMPONENT_SAVE = 0;
float CSdsPC::VALUE_SCALE_SAVE = 1.0f;
bool CSdsPC::USE_NEGATIVE_SRC_RCV_DIST = true;
bool CSdsPC::PROMAX = false;
bool CSdsPC::LINES_ALONG_Y = false;
int CSdsPC::INLINE_START = 1;
int CSdsPC::INLINE_STEP = 1;
int CSdsPC::CROSSLINE_START = 1;
int CSdsPC::CROSSLINE_STEP = 1;
int CSdsPC::bFOOT = 0;
bool CSdsPC::ZERO_TOP = false;
bool CSdsPC::ELEV_TO_Z = false;
bool CSdsPC::bRotate = false;
int CSdsPC::nGridStep = 0;
double CSdsPC::rX00 = 0;
double CSdsPC::rY00 = 0;
double CSdsPC::rXx0 = 1;
double CSdsPC::rYx0 = 0;
float CSdsPC::fxBin = 1;
float CSdsPC::fx0p = 0;

// The two pointers must be null from the start, since ResetMembers does not set them and the
// release code acts on whatever they hold. The header map is also filled only here, so Reset keeps
// its current entries.
CSdsPC::CSdsPC() : m_pSR(nullptr), m_fp(nullptr), m_nFileSize(0)
{
    for (auto& item : TraceHeaderMap) item = HEADER_MAP_ITEM{1, -1.0, 0};
    ResetMembers();
}

CSdsPC::~CSdsPC()
{
    ReleaseFileAndTable();
}

// Clearing the pointers makes a repeated call harmless, as when the destructor runs after Reset.
// The trace count goes to 0 with the table it describes.
void CSdsPC::ReleaseFileAndTable()
{
    delete[] m_pSR;
    m_pSR = nullptr;
    if (m_fp) fclose(m_fp);
    m_fp = nullptr;
    m_nTraceCount = 0;
}

void CSdsPC::ResetMembers()
{
    m_szFileName[0] = 0;
    m_bCacheFile = 0;
    m_nFileTime = 0;
    m_bRebuildCache = false;
    m_nTraceCount = 0;
    m_nTraceLen = 0;
    for (int k = 0; k < 3; k++) m_traseParam[k] = m_traseXY[k] = 0;
    m_nfp = -1;
    // The default is a real file type rather than NOFILE, so Tell and Seek on an unopened object
    // fail instead of reporting success.
    m_Type = SGY;
    m_bSwap = 0;
    m_nParts = 1;
    m_cComponent = ' ';
    std::memset(m_szComponents, 0, sizeof(m_szComponents));
    m_DataType = DATA_NONE;
    m_Unit = UNIT_MSEC;
    m_dValueScale = 1.0;
    m_bUpdate = 0;
    m_nTraceBytes = 0;
    m_bFeet = 0;
    m_nNonFiniteSamples = 0;
    m_nNegativeSamples = 0;
    m_nZeroSamples = 0;
    m_fLowBound = 0;
    m_nLowSamples = 0;
    m_bNoSampleInterval = false;
}

void CSdsPC::Reset()
{
    ReleaseFileAndTable();
    ResetMembers();
}

// Only s is lowered before comparing, so the ending must be given in lower case.
static bool EndsWithNoCase(const char* s, size_t len, const char* ending)
{
    size_t n = std::strlen(ending);
    if (len < n) return false;
    for (size_t k = 0; k < n; k++)
        if (std::tolower((unsigned char)s[len - n + k]) != ending[k]) return false;
    return true;
}

// On false, type keeps the value the caller gave it. The length tests require at least one
// character before the extension: "a.sgy" is accepted, ".sgy" is not.
bool CSdsPC::GetTypeFromFileName(const char* path, TYPEFILE& type)
{
    if (!path) return false;
    size_t len = std::strlen(path);
    if (len < 5) return false;
    if (EndsWithNoCase(path, len, ".rec") || EndsWithNoCase(path, len, ".sec"))
    {
        type = SDS;
        return true;
    }
    if (EndsWithNoCase(path, len, ".sgy") || (len > 5 && EndsWithNoCase(path, len, ".segy")))
    {
        type = SGY;
        return true;
    }
    if (EndsWithNoCase(path, len, ".qvg"))
    {
        type = QVG;
        return true;
    }
    return false;
}

// Only the first two characters are compared, so the blank-padded, unterminated names in trace
// headers, such as "R4  ", match as well. An unknown name gives 0, which a caller must rule out
// before dividing by the size.
int CSdsPC::SizeOfFormat(const char* code)
{
    if (!code) return 0;
    if (code[0] == 'I' && code[1] == '2') return 2;
    if (code[0] == 'I' && code[1] == '4') return 4;
    if (code[0] == 'R' && code[1] == '4') return 4;
    if (code[0] == 'T' && code[1] == '1') return 1;
    return 0;
}

// Positions are 64-bit throughout (off_t is 64-bit on the supported
// platforms), so one pair of calls serves files of any size.
static_assert(sizeof(off_t) == 8, "64-bit file offsets required");

bool CSdsPC::Tell(int64_t& pos)
{
    // Without a real file the call succeeds but leaves pos as it was, so the caller must have
    // initialised it.
    if (m_Type == NOFILE) return true;
    if (!m_fp) return false;
    off_t p = ftello(m_fp);
    if (p < 0) return false;
    pos = (int64_t)p;
    return true;
}

bool CSdsPC::Seek(int64_t pos)
{
    if (m_Type == NOFILE) return true;
    if (!m_fp || pos < 0) return false;
    // Seeking past the end of a file opened for reading can succeed, so true does not show that
    // there is data at pos.
    return fseeko(m_fp, (off_t)pos, SEEK_SET) == 0;
}
