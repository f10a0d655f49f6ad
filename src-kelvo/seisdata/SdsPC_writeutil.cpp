#include "seisdata/SdsPC_writeutil.h"
#include "seisdata/SdsTypes.h"

#include <cmath>
#include <cstring>

namespace sdsw {

bool WriteAll(FILE* fp, const void* data, size_t n)
{
    if (n == 0) return true;
    return fp && fwrite(data, 1, n, fp) == n;
}

bool WriteZeros(FILE* fp, uint64_t n)
{
    static const unsigned char zeros[65536] = {};
    while (n > 0) {
        size_t k = n < sizeof(zeros) ? (size_t)n : sizeof(zeros);
        if (!WriteAll(fp, zeros, k)) return false;
        n -= k;
    }
    return true;
}

bool CloseChecked(FILE* fp)
{
    if (!fp) return false;
    bool ok = fflush(fp) == 0 && !ferror(fp);
    if (fclose(fp) != 0) ok = false;
    return ok;
}

int32_t RoundHalfUp(double v)
{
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
