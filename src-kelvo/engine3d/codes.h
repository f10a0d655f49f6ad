#pragma once
// The codes the engines, both back-ends, the device module and the tests
// exchange. Task files, result-file names and the group messages carry
// their numbers, so the numbers never change. Plain C++: the device
// kernels include it as well.

// Modelling methods ([modeling] method of the task file).
enum MODELMETHOD {
    METHOD_1D = 100,
    METHOD_ACOUSTIC = 101,
    METHOD_ELASTIC = 102,
    METHOD_ORTHORHOMBIC = 103,
    METHOD_ANISOTROPIC = 104,
};

// The 3D methods in code order.
inline constexpr MODELMETHOD kMethods3D[] = {METHOD_ACOUSTIC, METHOD_ELASTIC, METHOD_ORTHORHOMBIC,
                                             METHOD_ANISOTROPIC};

// Whether a code is one of the four 3D methods.
constexpr bool IsMethod3D(int method) { return method >= METHOD_ACOUSTIC && method <= METHOD_ANISOTROPIC; }

// Source types ([Source] Type).
enum SOURCETYPE {
    SOURCE_OMNI = 0,
    SOURCE_X = 1,
    SOURCE_Y = 2,
    SOURCE_Z = 3,
    SOURCE_X_DIPOLE = 4,
    SOURCE_Y_DIPOLE = 5,
    SOURCE_Z_DIPOLE = 6,
    SOURCE_HARD_PRESSURE = 7,
    SOURCE_DOUBLE_COUPLE = 8,
    SOURCE_ARBITRARY = 9,
    SOURCE_FAULT_SLIP = 10,
};

inline constexpr int kSourceTypeCount = SOURCE_FAULT_SLIP + 1;

// What the engine knows of a source type.
struct SOURCETYPEINFO {
    const char* name;            // "Source Direction" of the settings report
    bool acoustic;               // the acoustic method takes it
    bool elastic;                // the elastic-class methods take it
    char letter;                 // direction letter of the result-file names
    const char* acousticRefusal; // the acoustic method's own refusal, or null
                                 // for its message naming the type's number
};

// The entry of a source type; a number outside the enumeration has the
// entry of an unknown type, which no method takes.
constexpr SOURCETYPEINFO SourceTypeInfo(int type)
{
    if (type < SOURCE_OMNI || type > SOURCE_FAULT_SLIP)
        return {"Unknown", false, false, 'U', nullptr};
    switch (static_cast<SOURCETYPE>(type)) {
    case SOURCE_OMNI: return {"Omnidirectional", true, true, 'U', nullptr};
    case SOURCE_X: return {"Horizontal (X)", true, true, 'X', nullptr};
    case SOURCE_Y: return {"Horizontal (Y)", true, true, 'Y', nullptr};
    case SOURCE_Z: return {"Vertical (Z)", true, true, 'Z', nullptr};
    case SOURCE_X_DIPOLE: return {"Horizontal (X) Dipole", false, true, 'U', nullptr};
    case SOURCE_Y_DIPOLE: return {"Horizontal (Y) Dipole", false, true, 'U', nullptr};
    case SOURCE_Z_DIPOLE: return {"Vertical (Z) Dipole", false, true, 'U', nullptr};
    // The hard pressure source is the acoustic method's stand-in for an
    // omnidirectional one; the report has no name for it.
    case SOURCE_HARD_PRESSURE: return {"Unknown", true, false, 'U', nullptr};
    case SOURCE_DOUBLE_COUPLE:
        return {"Double Couple", false, true, 'U',
                "Error! Acoustic simulation dies not support double couple shot points.\n"};
    case SOURCE_ARBITRARY:
        return {"Arbitrary Directed", false, true, 'U',
                "Error! Acoustic simulation dies not support arbitrary directed shot points.\n"};
    case SOURCE_FAULT_SLIP:
        return {"Fault slip", false, true, 'U',
                "Error! Acoustic simulation dies not support fault slip shot points.\n"};
    }
    return {"Unknown", false, false, 'U', nullptr};
}

// Whether a method takes a source type.
constexpr bool MethodTakesSource(int method, int type)
{
    return method == METHOD_ACOUSTIC ? SourceTypeInfo(type).acoustic : SourceTypeInfo(type).elastic;
}

// Surface types ([modeling] SurfType).
enum SURFTYPE { SURF_INVISIBLE = 0, SURF_FREE = 1 };

// "Surface Type" of the settings report.
constexpr const char* SurfaceTypeName(int type)
{
    return type == SURF_INVISIBLE ? "Invisible" : (type == SURF_FREE ? "Free" : "Unknown");
}

// Wavefield components of the depth-plane exchange (GetCalcPlane,
// SetCalcPlane and the device module's plane copies).
enum PLANECODE {
    PLANE_VX = 1,
    PLANE_VY = 2,
    PLANE_VZ = 3,
    PLANE_TZZ = 4,
    PLANE_TXX = 5,  // the pressure in acoustic runs
    PLANE_TYY = 6,
    PLANE_TXY = 7,
    PLANE_TXZ = 8,
    PLANE_TYZ = 9,
};

// Component letters of gathers, sections and snapshot cubes. A 3D
// snapshot also takes the digits of SNAP_STRESS_FIRST on for the six
// stress components Txx, Tyy, Tzz, Txy, Txz, Tyz.
enum COMPONENT : char {
    COMP_X = 'X',
    COMP_Y = 'Y',
    COMP_Z = 'Z',
    COMP_C = 'C',  // the mean normal stress, or the pressure
};
inline constexpr char SNAP_STRESS_FIRST = '0';

// The kernels carry particle velocities divided by this factor and the
// moduli and buoyancy multiplied by dt/dx and by or divided by it, which
// keeps the single-precision wavefields in a comfortable range. Output and
// source injection scale back by the same factor.
inline constexpr double kVelocityScale = 15000.0;

// Cells of absorbing border on each side of the simulation box with a
// sponge taper, and the entries of the engine's sponge table.
inline constexpr int kSpongeBorder = 38;

// Stiffness coefficients per cell: the orthorhombic nine, or all 21.
inline constexpr int kStiffnessOrtho = 9;
inline constexpr int kStiffnessGeneral = 21;

// The arrays a method needs. The engine's host arrays: the S velocity and
// the first `stiffness` of the stiffness list; the anisotropy parameters
// only where their files are named. The device's: the P modulus, the shear
// modulus, the stress wavefields besides Txx; both: relaxation records and
// memory when mechanisms are in use, and the first `pmlMemory` CPML memory
// arrays of the shared order.
struct METHODARRAYS {
    bool sVelocity;     // S velocity model (engine)
    bool anisotropy;    // Thomsen parameters and angles (engine)
    int stiffness;      // 0, 9 (orthorhombic) or 21
    bool pModulus;      // P modulus per cell (device)
    bool shearModulus;  // shear modulus per cell (device)
    bool shearStress;   // Tyy, Tzz, Txy, Txz, Tyz besides Txx
    bool relaxation;    // relaxation records and memory when L > 0
    int pmlMemory;      // CPML memory arrays
};

constexpr METHODARRAYS MethodArrays(MODELMETHOD method)
{
    switch (method) {
    case METHOD_ACOUSTIC: return {false, false, 0, true, false, false, false, 12};
    case METHOD_ELASTIC: return {true, false, 0, true, true, true, true, 36};
    case METHOD_ORTHORHOMBIC: return {true, true, kStiffnessOrtho, false, false, true, true, 36};
    case METHOD_ANISOTROPIC: return {true, true, kStiffnessGeneral, false, false, true, true, 90};
    case METHOD_1D: break;
    }
    return {false, false, 0, false, false, false, false, 0};
}

// The arrays of a method code; a code that is no 3D method needs none.
constexpr METHODARRAYS MethodArrays(int method)
{
    return IsMethod3D(method) ? MethodArrays(static_cast<MODELMETHOD>(method)) : MethodArrays(METHOD_1D);
}
