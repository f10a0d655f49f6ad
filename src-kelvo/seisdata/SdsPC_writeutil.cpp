/*
 * Gives the trace-file writers an output file that remembers its first failure, and the numeric
 * encodings they store. An OutFile goes through Open, then Write or Zeros calls, then Close or
 * CloseAs; once an error is kept, Write refuses further data and the final close returns false.
 * Fail reports that error and removes the file. The encoders share no mutable state: the delta
 * coding rests on RoundHalfUp, and the velocity functions interpolate one constant table.
 */
#include "seisdata/SdsPC_writeutil.h"
#include "seisdata/SdsTypes.h"

#include "foundation/console.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sdsw {

bool WriteAll(FILE* fp, const void* data, size_t n)
{
    if (n == 0) return true;
    return fp && fwrite(data, 1, n, fp) == n;
}

void ReportWriteError(const char* path, int err)
{
    u_Error("Error! Unable to write '%s': %s\n", path ? path : "", strerror(err ? err : EIO));
}

OutFile::~OutFile()
{
    // Only closes: a file abandoned without Discard or Fail stays on disk with whatever reached
    // it.
    if (m_fp) fclose(m_fp);
}

void OutFile::Keep(int err)
{
    // Zero in m_err means no failure, so a failure that left errno at 0 must be stored as EIO.
    if (m_err == 0) m_err = err ? err : EIO;
}

bool OutFile::Open(const char* mode)
{
    errno = 0;
    m_fp = fopen(m_path.c_str(), mode);
    if (!m_fp) {
        Keep(errno);
        return false;
    }
    struct stat st;
    // Asks the open descriptor, not the path; if fstat fails, the file counts as not regular and
    // Discard leaves its name alone.
    m_regular = fstat(fileno(m_fp), &st) == 0 && S_ISREG(st.st_mode);
    return true;
}

bool OutFile::Write(const void* data, size_t n)
{
    if (m_err) return false;
    // A short fwrite need not set errno, so a stale code from an earlier call must not be taken
    // for the reason.
    errno = 0;
    if (WriteAll(m_fp, data, n)) return true;
    Keep(errno);
    return false;
}

bool OutFile::Zeros(uint64_t n)
{
    static const unsigned char zeros[65536] = {};
    while (n > 0) {
        // 150000 zeros go out as 65536, 65536 and 18928 bytes.
        const size_t k = n < sizeof(zeros) ? (size_t)n : sizeof(zeros);
        if (!Write(zeros, k)) return false;
        n -= k;
    }
    return true;
}

bool OutFile::Close()
{
    if (!m_fp) return false;
    errno = 0;
    // ferror also catches failed writes made directly through Stream(), which Write never saw.
    if (fflush(m_fp) != 0 || ferror(m_fp)) Keep(errno);
    errno = 0;
    if (fclose(m_fp) != 0) Keep(errno);
    m_fp = nullptr;
    return m_err == 0;
}

bool OutFile::CloseAs(const std::string& final)
{
    if (!Close()) return false;
    errno = 0;
    if (rename(m_path.c_str(), final.c_str()) == 0) {
        m_regular = false;  // the name is no longer this file's
        return true;
    }
    Keep(errno);
    return false;
}

void OutFile::Discard()
{
    if (m_fp) {
        fclose(m_fp);
        m_fp = nullptr;
    }
    // Still removes the file after a plain Close, which leaves m_regular set.
    if (m_regular) unlink(m_path.c_str());
    m_regular = false;
}

void OutFile::Fail()
{
    ReportWriteError(m_path.c_str(), m_err);
    Discard();
}

int32_t RoundHalfUp(double v)
{
    // Halves go up below zero too: 2.5 gives 3, -2.5 gives -2.
    double r = std::floor(v + 0.5);
    if (!(r == r)) return 0;
    if (r >= 2147483647.0) return 2147483647;
    if (r <= -2147483648.0) return (int32_t)-2147483647 - 1;
    return (int32_t)r;
}

void EncodeT1(const float* a, int n, unsigned char* out)
{
    if (n < 1) return;
    uint16_t first = (uint16_t)RoundHalfUp(a[0]);
    out[0] = (unsigned char)(first & 0xFF);
    if (n == 1) return;
    int32_t running = (int16_t)first;
    for (int k = 1; k <= n - 2; k++) {
        // Differences are taken from the value a decoder will have reached, not from the previous
        // sample, so rounding errors do not add up: 10, 10.4, 10.8 stores 0 then 1.
        int32_t d = RoundHalfUp((double)a[k] - running);
        unsigned char b = (unsigned char)((uint32_t)d & 0xFF);
        out[k] = b;
        running += (int8_t)b;
    }
    out[n - 1] = (unsigned char)(first >> 8);
}

Rotation MakeRotation(bool enabled, double x00, double y00, double xx0, double yx0)
{
    Rotation r;
    const double vx = xx0 - x00, vy = yx0 - y00, len = std::sqrt(vx * vx + vy * vy);
    if (!enabled || len < 0.001) return r;
    r.on = true;
    r.x00 = x00;
    r.y00 = y00;
    r.c = vx / len;
    r.d = vy / len;
    return r;
}

void Rotation::Apply(double& x, double& y) const
{
    if (!on) return;
    // Both results need the old x and y. With the origin at (10, 20) and the axis pointing along
    // +y, (3, 0) becomes (10, 23).
    const double qx = x00 + x * c - y * d, qy = y00 + x * d + y * c;
    x = qx;
    y = qy;
}

void BuildQvgHeader(const QvgHeaderSpec& s, unsigned char h[296])
{
    memset(h, 0, 296);
    memcpy(h, "Binary. FD-Grid ___", 19);
    memcpy(h + 20, "Model", 5);
    memcpy(h + 100, "QuorvanePro", 11);
    // A shorter path is padded with zeros; one of 16 or more characters fills the field without a
    // terminator.
    strncpy((char*)h + 116, s.path ? s.path : "", 16);
    for (int a = 0; a < 4; a++)
        for (int k = 0; k < 4; k++) sds_bytes::put_f32(h + 132 + 16 * a + 4 * k, s.axis[a][k]);
    for (int a = 0; a < 4; a++) sds_bytes::put_i32(h + 196 + 4 * a, s.n[a]);
    sds_bytes::put_i32(h + 232, 1);
    sds_bytes::put_i32(h + 236, s.nParts);
    sds_bytes::put_i32(h + 240, s.nPart);
    sds_bytes::put_i32(h + 244, s.nComp);
    sds_bytes::put_i32(h + 248, s.nAxes);
    memcpy(h + 252, s.letters, 8);
    memcpy(h + 260, s.order, 4);
    strncpy((char*)h + 268, s.kind, 28);
}

namespace {
struct VelRow { float vp, rho, vs; };
const VelRow kVelTable[16] = {
    {0, 0, 0},          {300, 1000, 0},     {1500, 1970, 900},   {2000, 2010, 1150},
    {2500, 2200, 1450}, {3000, 2200, 1730}, {4000, 2350, 2310},  {5000, 2500, 2900},
    {6000, 2650, 3510}, {6500, 2810, 3750}, {7000, 2970, 4050},  {7500, 3130, 4350},
    {8000, 3300, 4650}, {8500, 3400, 4800}, {9000, 3500, 5000},  {10000, 3800, 6000},
};

float Lookup(float v, float VelRow::*col)
{
    if (!(v > kVelTable[0].vp)) return kVelTable[0].*col;   // NaN included
    if (v >= 10000.0f) return kVelTable[15].*col;
    for (int i = 1; i < 16; i++) {
        if (v == kVelTable[i].vp) return kVelTable[i].*col;
        if (v < kVelTable[i].vp) {
            double a = kVelTable[i - 1].vp, b = kVelTable[i].vp;
            // t is the weight of the lower row, and the result is cut to a whole number: 2250 lies
            // halfway between 2000 and 2500, giving density 2105 and S velocity 1300.
            double t = (b - v) / (b - a);
            return (float)(int)((1 - t) * (kVelTable[i].*col) + t * (kVelTable[i - 1].*col));
        }
    }
    return kVelTable[15].*col;
}
} // namespace

float DensityByPVel(float vp) { return Lookup(vp, &VelRow::rho); }
float SVelByPVel(float vp) { return Lookup(vp, &VelRow::vs); }

} // namespace sdsw
