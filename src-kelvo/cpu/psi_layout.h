#pragma once
// The CPML memory arrays. A derivative that is corrected in the absorbing
// layers keeps one memory array for the low side of its axis and one for
// the high side, each over that axis's face (x face [z][y][k], y face
// [z][k][x], z face [k][y][x]). A slot below names the low-side array of
// a derivative; its high side is the next slot.

namespace kcpu {

enum PsiSlot : int {
    // Normal derivatives, used by every method (the acoustic pressure takes
    // the Txx slots for all three axes).
    kPsiVxDx = 0,
    kPsiTxxDx = 2,
    kPsiVyDy = 4,
    kPsiTyyDy = 6,
    kPsiVzDz = 8,
    kPsiTzzDz = 10,
    // Shear derivatives of the elastic and anisotropic methods.
    kPsiTxyDx = 12,
    kPsiTxyDy = 14,
    kPsiTxzDx = 16,
    kPsiTxzDz = 18,
    kPsiTyzDy = 20,
    kPsiTyzDz = 22,
    kPsiVxDy = 24,
    kPsiVxDz = 26,
    kPsiVyDx = 28,
    kPsiVyDz = 30,
    kPsiVzDx = 32,
    kPsiVzDy = 34,
    // The averaged derivatives of the general anisotropic step come in
    // blocks of three means of one derivative: the three low sides, then
    // the three high sides (see psi_mean_lo, psi_mean_hi).
    kPsiMeansVzDz = 36,
    kPsiMeansVxDz = 42,
    kPsiMeansVyDz = 48,
    kPsiMeansVyDy = 54,
    kPsiMeansVxDy = 60,
    kPsiMeansVzDy = 66,
    kPsiMeansVxDx = 72,
    kPsiMeansVyDx = 78,
    kPsiMeansVzDx = 84,
};

// Memory arrays a method uses: the slots below each count.
constexpr int kPsiAcousticCount = kPsiTxyDx;   // normal derivatives only
constexpr int kPsiElasticCount = kPsiMeansVzDz;  // elastic and orthorhombic
constexpr int kPsiCount = 90;                  // tilted anisotropic

// Low and high side of mean j (0..2) of a block of means.
constexpr int psi_mean_lo(PsiSlot block, int j) { return block + j; }
constexpr int psi_mean_hi(PsiSlot block, int j) { return block + 3 + j; }

// A run of consecutive slots on the face of one axis (0 x, 1 y, 2 z).
struct PsiRun {
    int first, size, axis;
};

// Every slot, in slot order, with its face.
inline constexpr PsiRun kPsiRuns[] = {
    {kPsiVxDx, 2, 0},       {kPsiTxxDx, 2, 0},      {kPsiVyDy, 2, 1},      {kPsiTyyDy, 2, 1},
    {kPsiVzDz, 2, 2},       {kPsiTzzDz, 2, 2},      {kPsiTxyDx, 2, 0},     {kPsiTxyDy, 2, 1},
    {kPsiTxzDx, 2, 0},      {kPsiTxzDz, 2, 2},      {kPsiTyzDy, 2, 1},     {kPsiTyzDz, 2, 2},
    {kPsiVxDy, 2, 1},       {kPsiVxDz, 2, 2},       {kPsiVyDx, 2, 0},      {kPsiVyDz, 2, 2},
    {kPsiVzDx, 2, 0},       {kPsiVzDy, 2, 1},       {kPsiMeansVzDz, 6, 2}, {kPsiMeansVxDz, 6, 2},
    {kPsiMeansVyDz, 6, 2},  {kPsiMeansVyDy, 6, 1},  {kPsiMeansVxDy, 6, 1}, {kPsiMeansVzDy, 6, 1},
    {kPsiMeansVxDx, 6, 0},  {kPsiMeansVyDx, 6, 0},  {kPsiMeansVzDx, 6, 0},
};

// Face (0 x, 1 y, 2 z) of memory array i; -1 outside the slots.
constexpr int psi_face(int i) {
    for (const PsiRun& r : kPsiRuns)
        if (i >= r.first && i < r.first + r.size)
            return r.axis;
    return -1;
}

// Memory arrays of the slots below `count` on the face of `axis`.
constexpr int psi_on_face(int count, int axis) {
    int n = 0;
    for (int i = 0; i < count; ++i)
        n += psi_face(i) == axis ? 1 : 0;
    return n;
}

namespace detail {
constexpr bool psi_runs_tile() {
    int next = 0;
    for (const PsiRun& r : kPsiRuns) {
        if (r.first != next)
            return false;
        next += r.size;
    }
    return next == kPsiCount;
}
// Each method's memory arrays split evenly over the three faces.
constexpr bool psi_faces_even(int count) {
    return psi_on_face(count, 0) * 3 == count && psi_on_face(count, 1) * 3 == count &&
           psi_on_face(count, 2) * 3 == count;
}
}  // namespace detail

static_assert(detail::psi_runs_tile(), "the slot runs must cover every slot once, in order");
static_assert(detail::psi_faces_even(kPsiAcousticCount) &&
                  detail::psi_faces_even(kPsiElasticCount) && detail::psi_faces_even(kPsiCount),
              "each method's memory arrays split evenly over the faces");

}  // namespace kcpu
