#pragma once
// The relaxation record of one cell and one mechanism; the back-ends copy
// arrays of these unchanged, so the layout is fixed at 12 bytes.

struct TViscoM {
    float tauP;      // P-wave anelastic coefficient
    float tauS;      // S-wave anelastic coefficient
    float tauSigma;  // stress relaxation time, s
};

static_assert(sizeof(TViscoM) == 12, "TViscoM must be 12 bytes");

// The most relaxation mechanisms per cell ([ViscoElastic] L).
const int kMaxViscoL = 10;
