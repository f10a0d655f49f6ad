#pragma once
#include <vector>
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

// Integer rectangle: smallest x and y, then largest.
class CRectN
{
public:
    CRectN() : x0(0), y0(0), x1(0), y1(0) {}
    CRectN(int x0_, int y0_, int x1_, int y1_) : x0(x0_), y0(y0_), x1(x1_), y1(y1_) {}
    virtual ~CRectN() {}

    int x0, y0, x1, y1;
};

// Ten optional values attached to a point, each with a presence flag; an
// absent slot holds 0.
class CGeoPointInfo
{
public:
    static constexpr int kSlots = 10;

    CGeoPointInfo() { CGeoPointInfo::Clear(); }
    virtual ~CGeoPointInfo();

    // Every value 0, every flag false.
    virtual void Clear();
    // Stores value (0 when not present) and the flag; false for an index
    // outside the slots.
    virtual bool SetValue(int index, double value, bool present);
    // Stores the flag; clearing it also zeroes the value. False for an
    // index outside the slots.
    virtual bool SetValuePresent(int index, bool present);
    // Writes the value of a present slot; false for an absent slot or an
    // index outside the slots (value untouched).
    virtual bool GetValue(int index, double& value) const;

private:
    double m_dValues[kSlots];
    bool m_bPresent[kSlots];
};

// A point of the geometric model; carries nothing of its own.
class CGeoPoint
{
public:
    virtual ~CGeoPoint() {}
};

// A point with value slots.
class CBasePoint : public CGeoPoint, public CGeoPointInfo
{
public:
    ~CBasePoint() override { Clear(); }
};

// Owns a list of value-slot objects and deletes each through its virtual
// destructor when it goes.
class CGeoPointInfoAproximator
{
public:
    CGeoPointInfoAproximator() = default;
    CGeoPointInfoAproximator(const CGeoPointInfoAproximator&) = delete;
    CGeoPointInfoAproximator& operator=(const CGeoPointInfoAproximator&) = delete;
    ~CGeoPointInfoAproximator();

    std::vector<CGeoPointInfo*> m_vPoints;
};
