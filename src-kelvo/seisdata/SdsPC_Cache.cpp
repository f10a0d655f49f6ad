// The ".cr2" header cache: everything an open derives from the trace headers,
// so that a large file opens without reading every header. Identified with
// its trace file by the file's size and last write time.

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <ctime>
#include <memory>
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

// What a cache holds, in its order.
struct CacheContents
{
    int32_t count = 0, len = 0;
    double axis[3] = {0, 0, 0}, xy[3] = {0, 0, 0};
    int32_t swap = 0, parts = 0, dataType = 0;
    HEADER_MAP_ITEM map[HM_COUNT];
    std::unique_ptr<SDS_TRACEINFO[]> table;
    int32_t unit = 0;
    double valueScale = 0;
    // Optional tail: older caches end earlier.
    char letters[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    char current = ' ';
    int32_t feet = 0;
    bool haveLetters = false, haveCurrent = false;
};

// Version, identity and counts. A cache of another trace file (by its size)
// or with counts that the cache or the trace file cannot hold is refused
// quietly, before anything is allocated from them.
bool ReadCacheCounts(FILE* f, const char* cn, int64_t fileSize, int64_t fileTime, CacheContents& c,
                     bool& stale)
{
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
    if (!ReadValue(f, storedSize) || !ReadValue(f, writeTime) || !ReadValue(f, c.count) || !ReadValue(f, c.len))
    {
        u_Print("%s is not used, fread error\n", cn);
        return false;
    }
    if (storedSize != fileSize && storedSize != 0 && fileSize != 0)  // file changed
    {
        stale = true;
        return false;
    }
    // A file rewritten with the same size: the cache holds the write time of
    // the file it was made from.
    if (writeTime != fileTime && fileTime != 0)
    {
        u_Print("%s is not used, it was written for an earlier state of the file (time %lld, now %lld); it is "
                "rebuilt\n",
                cn, (long long)writeTime, (long long)fileTime);
        stale = true;
        return false;
    }
    if (c.count <= 2)
    {
        u_Print("%s is not used, TraceCount=%d\n", cn, c.count);
        return false;
    }
    if (c.len <= 2)
    {
        u_Print("%s is not used, TraceLen error\n", cn);
        return false;
    }
    struct stat st;
    return fstat(fileno(f), &st) == 0 && kCacheFixedBytes + 44 * (int64_t)c.count <= (int64_t)st.st_size &&
           c.count <= fileSize && c.len <= fileSize;
}

// Axes, byte order, part count, sample format and the header map's first
// items (c.map holds the current map for the others).
bool ReadCacheLayout(FILE* f, const char* cn, CacheContents& c)
{
    if (fread(c.axis, sizeof(double), 3, f) != 3 || !(c.axis[2] > 0) || !(c.axis[0] < c.axis[1]))
    {
        u_Print("%s is not used, traseParam error\n", cn);
        return false;
    }
    if (fread(c.xy, sizeof(double), 3, f) != 3)
    {
        u_Print("%s is not used, traseXY error\n", cn);
        return false;
    }
    if (!ReadValue(f, c.swap))
    {
        u_Print("%s is not used, Swap error\n", cn);
        return false;
    }
    if (!ReadValue(f, c.parts))
    {
        u_Print("%s is not used, maxPart error\n", cn);
        return false;
    }
    if (!ReadValue(f, c.dataType))
    {
        u_Print("%s is not used, DataType error\n", cn);
        return false;
    }
    if (fread(c.map, sizeof(HEADER_MAP_ITEM), HM_ELEVSCALER + 1, f) != HM_ELEVSCALER + 1)
    {
        u_Print("%s is not used\n", cn);
        return false;
    }
    return true;
}

// The geometry table, the unit and the value scale; a short cache is
// refused quietly.
bool ReadCacheTable(FILE* f, CacheContents& c)
{
    c.table.reset(new (std::nothrow) SDS_TRACEINFO[c.count]);
    if (!c.table) return false;
    return fread(c.table.get(), sizeof(SDS_TRACEINFO), c.count, f) == (size_t)c.count && ReadValue(f, c.unit) &&
           ReadValue(f, c.valueScale);
}

// Bounds and counts of a cache that was read whole, against its trace file:
// a damaged cache must not index the file outside its traces or give the
// model absurd bounds. An empty text when it fits, else what does not.
std::string CacheMisfit(const CacheContents& c, TYPEFILE type, int64_t fileSize)
{
    for (int k = 0; k < 3; k++)
        if (!std::isfinite(c.axis[k]) || !std::isfinite(c.xy[k])) return "axes";
    // The horizontal axis of a SEG-Y or SDS file spans its coordinates.
    const bool spans = type != QVG;
    if (spans && c.xy[0] > c.xy[1]) return "horizontal axis";
    if ((c.swap != 0 && c.swap != 1) || c.dataType < 0 || c.dataType > 8 || c.unit < UNIT_SEC ||
        c.unit > UNIT_FILE || !std::isfinite(c.valueScale))
        return "header values";
    if (type == QVG && c.parts < 1) return "part count";
    // The first trace header's position and size by type.
    const int64_t first = type == SGY ? 3600 : 0;
    const int64_t header = type == SGY ? 240 : (type == SDS ? 80 : 296);
    const int64_t room = fileSize > first ? fileSize - first : 0;
    if (type != QVG && (int64_t)c.count > room / (header + 2)) return "trace count";
    const double slack = 1e-3 * (std::fabs(c.xy[0]) + std::fabs(c.xy[1])) + 1e-3;
    int64_t last = -1;
    for (int32_t i = 0; i < c.count; i++)
    {
        const SDS_TRACEINFO& r = c.table[i];
        const int64_t offset = r.Offset;
        if (offset < first || offset > fileSize - header) return "trace position";
        if (type == QVG ? offset < last : offset <= last) return "trace order";
        last = offset;
        const float xyz[6] = {r.SrcX, r.SrcY, r.SrcZ, r.RecX, r.RecY, r.RecZ};
        for (float v : xyz)
            if (!std::isfinite(v)) return "coordinates";
        if (spans && (r.SrcX < c.xy[0] - slack || r.SrcX > c.xy[1] + slack || r.RecX < c.xy[0] - slack ||
            r.RecX > c.xy[1] + slack))
            return "coordinates";
        if (type == QVG && (r.Part < 0 || r.Part >= c.parts)) return "part numbers";
    }
    return "";
}

// The optional tail: component letters, the chosen component, the feet
// flag, then the header map's last items (the current ones, from
// currentMap, when they are not all there).
void ReadCacheTail(FILE* f, CacheContents& c, const HEADER_MAP_ITEM* currentMap)
{
    c.haveLetters = fread(c.letters, 1, 8, f) == 8;
    c.haveCurrent = c.haveLetters && ReadValue(f, c.current);
    const bool haveFeet = c.haveCurrent && ReadValue(f, c.feet);
    if (haveFeet && fread(c.map + HM_ZUNIT, sizeof(HEADER_MAP_ITEM), 4, f) != 4)
        for (int k = HM_ZUNIT; k < HM_COUNT; k++) c.map[k] = currentMap[k];
    if (!haveFeet) c.feet = 0;
}
}  // namespace

bool CSdsPC::GetInfoHeaderFromFile(const char* path, int)
{
    std::string name = sds_internal::CompanionName(path, ".cr2");
    FILE* f = fopen(name.c_str(), "rb");
    if (!f) return false;
    FileCloser closer{f};
    m_bCacheFile = 1;
    const char* cn = name.c_str();

    CacheContents c;
    for (int k = 0; k < HM_COUNT; k++) c.map[k] = TraceHeaderMap[k];
    c.current = m_cComponent;
    bool stale = false;
    const bool read = ReadCacheCounts(f, cn, m_nFileSize, m_nFileTime, c, stale) && ReadCacheLayout(f, cn, c) &&
                      ReadCacheTable(f, c);
    m_bRebuildCache = stale;
    if (!read) return false;
    const std::string misfit = CacheMisfit(c, m_Type, m_nFileSize);
    if (!misfit.empty())
    {
        u_Print("%s is not used, it does not fit the file (%s); it is rebuilt\n", cn, misfit.c_str());
        m_bRebuildCache = true;
        return false;
    }
    ReadCacheTail(f, c, TraceHeaderMap);

    // Accepted: take everything over.
    m_pSR = c.table.release();
    m_nTraceCount = c.count;
    m_nTraceLen = c.len;
    for (int k = 0; k < 3; k++)
    {
        m_traseParam[k] = c.axis[k];
        m_traseXY[k] = c.xy[k];
    }
    m_bSwap = c.swap;
    m_nParts = c.parts;
    m_DataType = (SGYDATATYPE)c.dataType;
    for (int k = 0; k < HM_COUNT; k++) TraceHeaderMap[k] = c.map[k];
    m_Unit = (DATAUNIT)c.unit;
    m_dValueScale = c.valueScale;
    if (c.haveLetters) std::memcpy(m_szComponents, c.letters, 8);
    if (c.haveCurrent)
    {
        m_cComponent = c.current;
        m_bFeet = c.feet;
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
    // The cache is made for the file as it is now.
    struct stat st;
    const int64_t fileTime = stat(path, &st) == 0 ? (int64_t)st.st_mtime : 0;
    return WriteCache(sds_internal::CompanionName(path, ".cr2").c_str(), fileTime);
}

void CSdsPC::RebuildCache(const char* path)
{
    // Written under a name of this process's own and then put in place, so
    // that processes opening the same file at once never read a half-written
    // cache.
    const std::string name = sds_internal::CompanionName(path, ".cr2");
    const std::string temp = name + ".tmp" + std::to_string((long long)getpid());
    if (WriteCache(temp.c_str(), m_nFileTime) && rename(temp.c_str(), name.c_str()) != 0)
    {
        u_Print("Open %s error\n", name.c_str());
        remove(temp.c_str());
    }
}

bool CSdsPC::WriteCache(const char* cacheName, int64_t fileTime)
{
    const std::string name = cacheName;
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
    int64_t when = fileTime;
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
