#pragma once
// Which face each CPML memory array belongs to, and how many a method uses.
#include "engine3d/AppSettings.h"

// Face of memory array i: 0 x, 1 y, 2 z.
inline int cpu_psi_face(int i) {
    static const signed char first[36] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 1, 1, 0, 0,
                                          2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1};
    if (i < 36)
        return first[i];
    return i < 54 ? 2 : (i < 72 ? 1 : 0);
}

// Memory arrays of a method: 12 acoustic, 36 elastic and orthorhombic, 90
// tilted anisotropic.
inline int cpu_psi_count(int method) {
    return method >= METHOD_ANISOTROPIC ? 90 : (method >= METHOD_ELASTIC ? 36 : 12);
}
