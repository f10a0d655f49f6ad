/*
 * Checks the geometry value types: boxes that grow and intersect, points with equality and
 * ordering, sizes with a derived plane size, and point records with numbered slots. Boxes and
 * points start out undefined, marked by UNDEF_VALUE, and several tests depend on how that marker
 * spreads: one undefined bound makes a whole box empty. Tables of cases drive the box tests, while
 * the slot test applies its steps in order to one object. The last test checks that a list deletes
 * the elements pushed into it.
 */
#include <set>

#include <gtest/gtest.h>

#include "foundation/geometry.h"

namespace
{
const double U = UNDEF_VALUE;

void expect_cube(const CCubeR& c, double x0, double y0, double z0, double x1, double y1, double z1,
                 const char* name)
{
    EXPECT_EQ(c.x0, x0) << name;
    EXPECT_EQ(c.y0, y0) << name;
    EXPECT_EQ(c.z0, z0) << name;
    EXPECT_EQ(c.x1, x1) << name;
    EXPECT_EQ(c.y1, y1) << name;
    EXPECT_EQ(c.z1, z1) << name;
}
}  // namespace

TEST(CCubeR, EmptyAndExpand)
{
    EXPECT_EQ(UNDEF_VALUE, -9999.25);
    // The fraction .25 is exact in binary, so the marker survives a conversion to float and can
    // still be compared for equality.
    EXPECT_EQ(static_cast<float>(UNDEF_VALUE), -9999.25f);
    CCubeR c;
    EXPECT_TRUE(c.IsEmpty());
    c.Expand(C3DPointR(1, 2, 3));
    EXPECT_FALSE(c.IsEmpty());
    expect_cube(c, 1, 2, 3, 1, 2, 3, "point box");
    c.Expand(C3DPointR(0, 5, 3));
    expect_cube(c, 0, 2, 3, 1, 5, 3, "grown");
    CCubeR partly(0, 0, 0, 1, 1, U);
    EXPECT_TRUE(partly.IsEmpty());
    partly.Expand(C3DPointR(4, 4, 4));  // any undefined bound restarts the box
    expect_cube(partly, 4, 4, 4, 4, 4, 4, "restart");
}

TEST(CCubeR, Intersect)
{
    // The result takes the larger lower bound and the smaller upper bound on each axis: for
    // "overlap" x runs from max(0, 5) = 5 to min(10, 20) = 10. Boxes that merely touch still
    // intersect, with zero thickness. A gap on one axis or an undefined box returns 0 and leaves
    // every bound of the first box undefined.
    struct Case {
        const char* name;
        CCubeR a, b;
        int rc;
        CCubeR want;
    } cases[] = {
        {"overlap", {0, 0, 0, 10, 10, 10}, {5, -5, 2, 20, 5, 8}, 1, {5, 0, 2, 10, 5, 8}},
        {"inside", {0, 0, 0, 10, 10, 10}, {1, 2, 3, 4, 5, 6}, 1, {1, 2, 3, 4, 5, 6}},
        {"touching corner", {0, 0, 0, 10, 10, 10}, {10, 10, 10, 20, 20, 20}, 1, {10, 10, 10, 10, 10, 10}},
        {"touching face", {0, 0, 0, 10, 10, 10}, {-5, 0, 0, 0, 10, 10}, 1, {0, 0, 0, 0, 10, 10}},
        {"gap in x", {0, 0, 0, 10, 10, 10}, {10.5, 0, 0, 20, 20, 20}, 0, {}},
        {"gap in y", {0, 0, 0, 10, 10, 10}, {0, -3, 0, 10, -0.5, 10}, 0, {}},
        {"gap in z", {0, 0, 0, 10, 10, 10}, {0, 0, 11, 10, 10, 12}, 0, {}},
        {"undefined other", {0, 0, 0, 10, 10, 10}, {}, 0, {}},
        {"undefined self", {}, {0, 0, 0, 10, 10, 10}, 0, {}},
    };
    for (Case& c : cases) {
        // Intersect writes its result into the box it is called on, which is why the loop takes
        // each case by non-const reference.
        EXPECT_EQ(c.a.Intersect(c.b), c.rc) << c.name;
        expect_cube(c.a, c.want.x0, c.want.y0, c.want.z0, c.want.x1, c.want.y1, c.want.z1, c.name);
        EXPECT_EQ(c.a.IsEmpty(), c.rc == 0) << c.name;
    }
}

TEST(CCubeR, IsPointInsideInclusive)
{
    const CCubeR box(0, 0, 0, 10, 20, 30);
    // Points on a face or corner count as inside. The undefined point lies outside because
    // -9999.25 is below the lower bounds.
    struct Case {
        C3DPointR p;
        bool inside;
    } cases[] = {
        {{5, 5, 5}, true},      {{0, 0, 0}, true},     {{10, 20, 30}, true},  {{0, 10, 15}, true},
        {{10.01, 5, 5}, false}, {{5, -0.1, 5}, false}, {{5, 5, 30.5}, false}, {{U, U, U}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(box.IsPointInside(c.p), c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
    // An empty box contains no point, not even the origin.
    EXPECT_FALSE(CCubeR().IsPointInside(C3DPointR(0, 0, 0)));
}

TEST(Points, EqualityAndOrder)
{
    const C3DPointR a(1, 5, 9), b(1, 5, 9), c(2, 0, 0), d(1, 5, 10);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    // Equal points must not be less than each other in either direction; ordered containers rely
    // on this to recognise duplicates.
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a < c);
    // The order goes by x, then y, then z: a and d agree in x and y, so 9 < 10 decides.
    EXPECT_TRUE(a < d);
    EXPECT_TRUE(a != d);
    const C3DPointR def;
    EXPECT_EQ(def.x, U);
    EXPECT_EQ(def.z, U);

    // The repeated {1, 2, 3} collapses, leaving three cells in the order (0,9,9), (1,1,5),
    // (1,2,3).
    std::set<C3DPointN> cells{{1, 2, 3}, {1, 2, 3}, {0, 9, 9}, {1, 1, 5}};
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells.begin()->x, 0);
    EXPECT_EQ(std::next(cells.begin())->y, 1);
    std::set<_C3DPoint> pts{{1, 2, 3}, {1, 2, 2.5}};
    EXPECT_EQ(pts.begin()->z, 2.5);
}

TEST(Sizes, PlaneSizeSetTogether)
{
    const CSizeN s(7, 5);
    // nxy is worked out by the constructor from the two sides, 7 * 5 = 35; the three-dimensional
    // size leaves nz out of it.
    EXPECT_EQ(s.nxy, 35);
    const C3DSizeN s3(4, 3, 9);
    EXPECT_EQ(s3.nxy, 12);
    EXPECT_EQ(s3.nz, 9);
    const CRectR r;
    EXPECT_EQ(r.x0, U);
    EXPECT_EQ(r.y1, U);
}

// Each step changes one slot and then reads it back; the steps run in order
// on one object, so later rows see what earlier rows stored.
TEST(CGeoPointInfo, SlotRules)
{
    enum Op { Set, Present, Clear };
    struct Step {
        const char* name;
        Op op;
        int index;
        double value;
        bool present;
        bool ret;          // what the operation returns
        bool readable;     // what GetValue returns afterwards
        double readBack;   // the value GetValue gives (or leaves)
    } steps[] = {
        {"fresh slot is absent", Present, 2, 0, false, true, false, -1},
        {"set present", Set, 3, 2.5, true, true, true, 2.5},
        {"first slot", Set, 0, -4, true, true, true, -4},
        {"last slot", Set, 9, 8, true, true, true, 8},
        {"set absent stores 0", Set, 4, 7, false, true, false, -1},
        {"...which shows when marked present", Present, 4, 0, true, true, true, 0},
        {"marking present keeps the value", Present, 3, 0, true, true, true, 2.5},
        {"marking absent zeroes the value", Present, 3, 0, false, true, false, -1},
        {"...so it reads 0 when present again", Present, 3, 0, true, true, true, 0},
        {"never set, marked present", Present, 5, 0, true, true, true, 0},
        {"set below the slots", Set, -1, 1, true, false, false, -1},
        {"set above the slots", Set, 10, 1, true, false, false, -1},
        {"present below the slots", Present, -1, 0, true, false, false, -1},
        {"present above the slots", Present, 10, 0, true, false, false, -1},
        {"clear empties every slot", Clear, 9, 0, false, true, false, -1},
    };
    CGeoPointInfo info;
    for (const Step& s : steps) {
        // Clear returns nothing, so this starting value stands in for its result and matches the
        // true in its row.
        bool ret = true;
        if (s.op == Set)
            ret = info.SetValue(s.index, s.value, s.present);
        else if (s.op == Present)
            ret = info.SetValuePresent(s.index, s.present);
        else
            info.Clear();
        EXPECT_EQ(ret, s.ret) << s.name;
        // A readBack of -1 in the table therefore means that GetValue failed and did not touch the
        // variable.
        double v = -1;  // left alone by a failed read
        EXPECT_EQ(info.GetValue(s.index, v), s.readable) << s.name;
        EXPECT_EQ(v, s.readBack) << s.name;
    }
    // The table reads back only slot 9 after Clear, so the remaining slots are checked here.
    double v = -1;
    for (int i = 0; i < CGeoPointInfo::kSlots; ++i)
        EXPECT_FALSE(info.GetValue(i, v)) << "slot " << i << " after Clear";
}

namespace
{
// Counts destructions through a pointer to the test's counter, which has to outlive the object.
struct CountedInfo : CGeoPointInfo {
    explicit CountedInfo(int* n) : gone(n) {}
    ~CountedInfo() override { ++*gone; }
    int* gone;
};
}  // namespace

TEST(CGeoPointInfoAproximator, DeletesEachElementThroughItsOwnDestructor)
{
    int gone = 0;
    {
        // The inner scope ends the list's life before the count is checked. The test deletes
        // nothing itself, so the destructor of the list has to do it.
        CGeoPointInfoAproximator list;
        for (int i = 0; i < 3; ++i)
            list.m_vPoints.push_back(new CountedInfo(&gone));
        // A plain base element shows that the list accepts mixed types; it has no counter, so the
        // expected number stays 3.
        list.m_vPoints.push_back(new CBasePoint);
    }
    EXPECT_EQ(gone, 3);
}
