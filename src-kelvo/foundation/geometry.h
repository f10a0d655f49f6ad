#pragma once
// Geometric value types: points and boxes in model coordinates (metres, z is
// depth, positive down), integer cell boxes and grid sizes. UNDEF_VALUE marks
// an unset coordinate; a box with such a bound is empty.

// Exact in double and in single precision; compared for exact equality.
inline constexpr double UNDEF_VALUE = -9999.25;

// Lexicographic order by x, then y, then z.
template <class P>
inline bool lexicographic_less(const P& a, const P& b)
{
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
}

class C3DPointR
{
public:
    C3DPointR() : x(UNDEF_VALUE), y(UNDEF_VALUE), z(UNDEF_VALUE) {}
    C3DPointR(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
    virtual ~C3DPointR() {}

    bool operator==(const C3DPointR& p) const { return x == p.x && y == p.y && z == p.z; }
    bool operator!=(const C3DPointR& p) const { return !(*this == p); }
    bool operator<(const C3DPointR& p) const;

    double x, y, z;
};

inline bool C3DPointR::operator<(const C3DPointR& p) const { return lexicographic_less(*this, p); }

struct _C3DPoint
{
    double x, y, z;
};

inline bool operator<(const _C3DPoint& a, const _C3DPoint& b) { return lexicographic_less(a, b); }

struct C3DPointN
{
    int x, y, z;
};

inline bool operator<(const C3DPointN& a, const C3DPointN& b) { return lexicographic_less(a, b); }

class CPointR
{
public:
    CPointR() : x(0), y(0) {}
    CPointR(double x_, double y_) : x(x_), y(y_) {}
    virtual ~CPointR() {}

    double x, y;
};

class CRectR
{
public:
    CRectR() : x0(UNDEF_VALUE), y0(UNDEF_VALUE), x1(UNDEF_VALUE), y1(UNDEF_VALUE) {}
    CRectR(double x0_, double y0_, double x1_, double y1_) : x0(x0_), y0(y0_), x1(x1_), y1(y1_) {}
    virtual ~CRectR() {}

    double x0, y0, x1, y1;
};

class CCubeR
{
public:
    CCubeR()
        : x0(UNDEF_VALUE), y0(UNDEF_VALUE), z0(UNDEF_VALUE),
          x1(UNDEF_VALUE), y1(UNDEF_VALUE), z1(UNDEF_VALUE) {}
    CCubeR(double x0_, double y0_, double z0_, double x1_, double y1_, double z1_)
        : x0(x0_), y0(y0_), z0(z0_), x1(x1_), y1(y1_), z1(z1_) {}
    virtual ~CCubeR() {}

    // True when any bound is UNDEF_VALUE.
    bool IsEmpty() const;
    // Grows the box to hold p; an empty box becomes the point box of p.
    void Expand(const C3DPointR& p);
    // Clips to the overlap and returns 1 (touching boxes overlap), or empties
    // the box and returns 0 when the boxes are disjoint.
    int Intersect(const CCubeR& other);
    // Inclusive on every face.
    bool IsPointInside(const C3DPointR& p) const;

    double x0, y0, z0, x1, y1, z1;
};

// Inclusive box of cell indices, depth first.
class CCubeN
{
public:
    CCubeN() : z0(0), y0(0), x0(0), z1(0), y1(0), x1(0) {}
    CCubeN(int z0_, int y0_, int x0_, int z1_, int y1_, int x1_)
        : z0(z0_), y0(y0_), x0(x0_), z1(z1_), y1(y1_), x1(x1_) {}
    virtual ~CCubeN() {}

    int z0, y0, x0, z1, y1, x1;
};

struct CSizeN
{
    CSizeN() : nx(0), ny(0), nxy(0) {}
    CSizeN(int nx_, int ny_) : nx(nx_), ny(ny_), nxy(nx_ * ny_) {}

    int nx, ny, nxy;
};

struct C3DSizeN
{
    C3DSizeN() : nx(0), ny(0), nz(0), nxy(0) {}
    C3DSizeN(int nx_, int ny_, int nz_) : nx(nx_), ny(ny_), nz(nz_), nxy(nx_ * ny_) {}

    int nx, ny, nz, nxy;
};
