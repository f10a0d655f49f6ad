// Names of the result files of a shot and of the merged results.
#include <cmath>

#include "engine3d/CCalc3D.h"

namespace {

// The file name of the P-velocity model without its directory and last
// extension; "Model" when no model file is named.
CString ModelBaseName(const CString& model)
{
    const char* text = model.GetLength() > 0 ? (const char*)model : "Model";
    const char* name = text;
    for (const char* p = text; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    CString base = name;
    // Only a dot inside the file name starts its extension, never one in a
    // directory of the output path.
    const int dot = base.ReverseFind('.');
    if (dot > 0)
        base = base.Left(dot);
    return base;
}

// Doubles every '%', for text that becomes part of a printf pattern.
CString EscapePercent(const CString& text)
{
    CString out;
    const char* p = (const char*)text;
    for (; *p; ++p) {
        out += *p;
        if (*p == '%')
            out += '%';
    }
    return out;
}

char MethodLetter(int method)
{
    if (method == METHOD_1D)
        return 'I';
    if (method == METHOD_ACOUSTIC)
        return 'A';
    if (method == METHOD_ELASTIC)
        return 'E';
    return 'N';
}

}  // namespace

CString CCalc3D::GetFileName(int nKind, char cComponent, bool bShotPattern, bool bNoShot, double x) const
{
    CString B = m_pApp->m_strOutputDir;
    B += ModelBaseName(m_pApp->m_strModelP);
    if (bShotPattern && !bNoShot)
        B = EscapePercent(B);

    char M[2] = {MethodLetter(m_pApp->m_nMethod), 0};
    const char* K = "Unknown";
    const char* E = ".sgy";
    CString X, Y;
    bool timeNoShot = false;
    switch (nKind) {
    case FILE_GATHER: K = "Gath"; break;
    case FILE_SNAPSHOT_2D: K = "Snap"; E = ".qvg"; break;
    case FILE_TIME_FIELD: {
        K = "Time";
        const int k = (x > -1 && x < 2) ? (int)x : -1;
        if (k == 0 || k == 1) {
            X.Format("(%s)", g_szTimePostfix[k]);
            if (!m_bTimeMerge)
                Y.Format("_%d_%d_%d", (int)std::floor(m_ptShot.x), (int)std::floor(m_ptShot.y),
                         (int)std::floor(m_ptShot.z));
        }
        timeNoShot = !m_bTimeMerge;
        break;
    }
    case FILE_SNAPSHOT_3D: K = "3DSnap"; X.Format("(t=%g)", x); break;
    default: break;
    }

    const char D = SourceTypeInfo(m_nSourceType).letter;

    char C[2] = {0, 0};
    switch (cComponent) {
    case ' ': break;
    case 'C': C[0] = 'c'; break;
    case 'X': C[0] = 'x'; break;
    case 'Y': C[0] = 'y'; break;
    case 'Z': C[0] = 'z'; break;
    default: C[0] = cComponent; break;
    }

    const char* b = (const char*)B;
    const char* xs = (const char*)X;
    CString name;
    if (bNoShot)
        name.Format("%s+%s3D%sP%c%s%s%s", b, K, M, D, C, xs, E);
    else if (bShotPattern)
        name.Format("%s+%s3D%sP%c%s%s-%%d%s", b, K, M, D, C, xs, E);
    else if (timeNoShot)
        name.Format("%s+%s3D%sP%c%s%s%s%s", b, K, M, D, C, xs, (const char*)Y, E);
    else
        name.Format("%s+%s3D%sP%c%s%s-%d%s", b, K, M, D, C, xs, m_nShot, E);
    return name;
}
