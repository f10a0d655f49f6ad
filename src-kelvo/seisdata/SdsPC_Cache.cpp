// The ".cr2" header cache: everything an open derives from the trace headers,
// so that a large file opens without reading every header. Identified with
// its trace file by the file size only.

#include <cstdio>
#include <ctime>
#include <new>
#include <sys/stat.h>

#include "foundation/console.h"
#include "seisdata/SdsInternal.h"
#include "seisdata/SdsPC.h"

namespace
{
const int32_t kCacheVersion = 2;
const int64_t kCacheFixedBytes = 220;  // bytes before the geometry table

template <class T>
bool ReadValue(FILE* f, T& v)
{
    return fread(&v, sizeof(T), 1, f) == 1;
}

struct FileCloser
{
    FILE* f;
    ~FileCloser() { if (f) fclose(f); }
};
}  // namespace

bool CSdsPC::GetInfoHeaderFromFile(const char* path, int)
{
    std::string name = sds_internal::CompanionName(path, ".cr2");
    FILE* f = fopen(name.c_str(), "rb");
    if (!f) return false;
    FileCloser closer{f};
    m_bCacheFile = 1;
    const char* cn = name.c_str();

    int32_t version;
    if (!ReadValue(f, version))
    {
        u_Print("%s is not used, fread error\n", cn);
        return false;
    }
    if (version != kCacheVersion)
    {
        u_Print("%s is not used (version control), data=%d version, realSrc=%d version\n", cn, version, kCacheVersion);
        return false;
    }
    int64_t storedSize, writeTime;
    int32_t count, len;
    if (!ReadValue(f, storedSize) || !ReadValue(f, writeTime) || !ReadValue(f, count) || !ReadValue(f, len))
    {
        u_Print("%s is not used, fread error\n", cn);
        return false;
    }
    if (storedSize != m_nFileSize && storedSize != 0 && m_nFileSize != 0) return false;  // file changed
    if (count <= 2)
    {
        u_Print("%s is not used, TraceCount=%d\n", cn, count);
        return false;
    }
    if (len <= 2)
    {
        u_Print("%s is not used, TraceLen error\n", cn);
        return false;
    }
    // Counts that the cache or the trace file cannot hold mark a damaged
    // cache: refused quietly, before anything is allocated from them.
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || kCacheFixedBytes + 44 * (int64_t)count > (int64_t)st.st_size ||
        count > m_nFileSize || len > m_nFileSize)
        return false;

    double axis[3], xy[3];
    if (fread(axis, sizeof(double), 3, f) != 3 || !(axis[2] > 0) || !(axis[0] < axis[1]))
    {
        u_Print("%s is not used, traseParam error\n", cn);
        return false;
    }
    if (fread(xy, sizeof(double), 3, f) != 3)
    {
        u_Print("%s is not used, traseXY error\n", cn);
        return false;
    }
    int32_t swap, parts, dataType;
    if (!ReadValue(f, swap))
    {
        u_Print("%s is not used, Swap error\n", cn);
        return false;
    }
    if (!ReadValue(f, parts))
    {
        u_Print("%s is not used, maxPart error\n", cn);
        return false;
    }
    if (!ReadValue(f, dataType))
    {
        u_Print("%s is not used, DataType error\n", cn);
        return false;
    }
    HEADER_MAP_ITEM map[HM_COUNT];
    for (int k = 0; k < HM_COUNT; k++) map[k] = TraceHeaderMap[k];
    if (fread(map, sizeof(HEADER_MAP_ITEM), HM_ELEVSCALER + 1, f) != HM_ELEVSCALER + 1)
    {
        u_Print("%s is not used\n", cn);
        return false;
    }
    SDS_TRACEINFO* table = new (std::nothrow) SDS_TRACEINFO[count];
    if (!table) return false;
    if (fread(table, sizeof(SDS_TRACEINFO), count, f) != (size_t)count)
    {
        delete[] table;
        return false;
    }
    int32_t unit;
    double valueScale;
    if (!ReadValue(f, unit) || !ReadValue(f, valueScale))
    {
        delete[] table;
        return false;
    }

    // Optional tail: older caches end earlier.
    char letters[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    char current = m_cComponent;
    int32_t feet = 0;
    bool haveLetters = fread(letters, 1, 8, f) == 8;
    bool haveCurrent = haveLetters && ReadValue(f, current);
    bool haveFeet = haveCurrent && ReadValue(f, feet);
    if (haveFeet && fread(map + HM_ZUNIT, sizeof(HEADER_MAP_ITEM), 4, f) != 4)
        for (int k = HM_ZUNIT; k < HM_COUNT; k++) map[k] = TraceHeaderMap[k];
    if (!haveFeet) feet = 0;

    // Accepted: take everything over.
    m_pSR = table;
    m_nTraceCount = count;
    m_nTraceLen = len;
    for (int k = 0; k < 3; k++)
    {
        m_traseParam[k] = axis[k];
        m_traseXY[k] = xy[k];
    }
    m_bSwap = swap;
    m_nParts = parts;
    m_DataType = (SGYDATATYPE)dataType;
    for (int k = 0; k < HM_COUNT; k++) TraceHeaderMap[k] = map[k];
    m_Unit = (DATAUNIT)unit;
    m_dValueScale = valueScale;
    if (haveLetters) std::memcpy(m_szComponents, letters, 8);
    if (haveCurrent)
    {
        m_cComponent = current;
        m_bFeet = feet;
        if ((m_bFeet != 0) != (bFOOT != 0)) ApplyFeet(m_bFeet ? FEET_TO_METRES : METRES_TO_FEET, true);
    }
    return true;
}

bool CSdsPC::SetInfoHeaderFromFile(const char* path, int write)
{
    if (!write) return m_bCacheFile == 0;
    if (!m_pSR)
    {
        u_Print("Coordinates buffer error\n");
        return false;
    }
    m_bCacheFile = 1;
    std::string name = sds_internal::CompanionName(path, ".cr2");
    FILE* f = fopen(name.c_str(), "wb");
    if (!f)
    {
        u_Print("Open %s error\n", name.c_str());
        return false;
    }
    // The cache holds lengths in the trace file's own unit.
    bool convert = (m_bFeet != 0) != (bFOOT != 0);
    double factor = convert ? (double)(m_bFeet ? METRES_TO_FEET : FEET_TO_METRES) : 1.0;
    float factorF = (float)factor;
    double axis[3], xy[3];
    for (int k = 0; k < 3; k++)
    {
        axis[k] = (convert && m_Unit == UNIT_DEPTH) ? m_traseParam[k] * factor : m_traseParam[k];
        xy[k] = convert ? m_traseXY[k] * factor : m_traseXY[k];
    }

    bool ok = true;
    auto put = [&](const void* p, size_t size) { ok = ok && fwrite(p, size, 1, f) == 1; };
    int32_t version = kCacheVersion;
    int64_t when = (int64_t)time(nullptr);
    int32_t count = m_nTraceCount, len = m_nTraceLen, swap = m_bSwap, parts = m_nParts;
    int32_t dataType = m_DataType, unit = m_Unit, feet = m_bFeet;
    put(&version, 4);
    put(&m_nFileSize, 8);
    put(&when, 8);
    put(&count, 4);
    put(&len, 4);
    put(axis, sizeof(axis));
    put(xy, sizeof(xy));
    put(&swap, 4);
    put(&parts, 4);
    put(&dataType, 4);
    put(TraceHeaderMap, sizeof(HEADER_MAP_ITEM) * (HM_ELEVSCALER + 1));
    if (!convert)
    {
        if (count > 0) put(m_pSR, sizeof(SDS_TRACEINFO) * (size_t)count);
    }
    else
        for (int i = 0; i < count && ok; i++)
        {
            SDS_TRACEINFO r = m_pSR[i];
            r.SrcX *= factorF; r.RecX *= factorF; r.SrcY *= factorF;
            r.RecY *= factorF; r.SrcZ *= factorF; r.RecZ *= factorF;
            put(&r, sizeof(r));
        }
    put(&unit, 4);
    put(&m_dValueScale, 8);
    put(m_szComponents, 8);
    put(&m_cComponent, 1);
    put(&feet, 4);
    put(TraceHeaderMap + HM_ZUNIT, sizeof(HEADER_MAP_ITEM) * 4);
    if (fclose(f) != 0) ok = false;
    if (!ok)
    {
        // A partial cache would be refused at best; never leave one behind.
        remove(name.c_str());
        u_Print("Write %s error\n", name.c_str());
        return false;
    }
    return true;
}
