// The engine's task-file keys and the once-per-run validation of settings.
#include <cstdlib>
#include <cstring>

#include "engine3d/CCalc3D.h"
#include "foundation/console.h"
#include "seisdata/SdsPC.h"

namespace {

// The acoustic method has no relaxation mechanisms, and on the CPU back-end
// no attenuation at all (the GPU back-end damps its pressure by Q): the keys
// it does not use are named in one line, an error with Paranoid. L = 0 asks
// for no mechanism and is passed over. 0 or RC_TASK_REJECTED.
int ReportUnusedAttenuation(CTaskLines& lines, const CKelvoAppSettings& app)
{
    CString text;
    int l = -1;
    // A key that is present but does not parse as an integer still counts as a request, so only a
    // readable 0 is passed over.
    const bool mechanisms = get_parameter_text(lines, "[ViscoElastic]", "L", text) == 0 &&
                            !(ParseTaskInt(text, &l) && l == 0);
    const bool quality = app.m_strModelQ.GetLength() > 0 && !app.m_bUseCUDA;
    if (!mechanisms && !quality)
        return 0;
    // The case where neither key is in use has already returned, so the first choice can only mean
    // that the quality model stands alone.
    const char* keys = !mechanisms ? "[modeling] FileModelQ is"
                       : quality   ? "[modeling] FileModelQ and [ViscoElastic] L are"
                                   : "[ViscoElastic] L is";
    if (app.m_bParanoid) {
        u_Error("Error! %s not used by the acoustic method.\n", keys);
        return RC_TASK_REJECTED;
    }
    u_Warning("Warning! %s not used by the acoustic method.\n", keys);
    return 0;
}

// Reads a blank-separated list of numbers; negative numbers are dropped
// (asked, when given, receives them all). A piece that is not a number is
// reported and counted in the lines.
template <typename T, typename Parse>
void ReadNumberList(CTaskLines& lines, const char* section, const char* key, std::vector<T>& out, Parse parse,
                    std::vector<T>* asked = nullptr)
{
    char text[1024] = "";
    // Both lists are emptied before the lookup, so a lookup that fails leaves them empty and no
    // values of an earlier read remain.
    out.clear();
    if (asked)
        asked->clear();
    if (get_parameter_string(lines, section, key, text, sizeof(text)) != 0)
        return;
    const char* p = text;
    while (*p) {
        // Only the blank separates pieces, and runs of blanks count as one. For "10 -5 20" the
        // list out gets 10 and 20, while asked gets 10, -5 and 20.
        while (*p == ' ')
            ++p;
        if (!*p)
            break;
        const char* end = strchr(p, ' ');
        const size_t len = end ? (size_t)(end - p) : strlen(p);
        char piece[64];
        // The copy is cut to 63 characters so that an overlong piece still fits the buffer with
        // its terminator and can be shown in the report.
        const size_t n = len < sizeof(piece) - 1 ? len : sizeof(piece) - 1;
        memcpy(piece, p, n);
        piece[n] = 0;
        T value{};
        // The length test comes first, because the cut copy of a piece of 64 or more characters
        // could parse as a different number from the one written.
        if (len >= sizeof(piece) || !parse(piece, &value)) {
            ReportBadTaskValue(lines, section, key, piece);
        } else {
            if (asked)
                asked->push_back(value);
            if (value >= 0)
                out.push_back(value);
        }
        // The step uses the full length, not the copied one. Otherwise the tail of an overlong
        // piece would be read as a further number.
        p += len;
    }
}

// Double-couple axis: which coefficient a two-letter text switches on.
void SetDoubleCoupleAxis(const char* axis, float& k12, float& k13, float& k23)
{
    // Both letter orders select the same coefficient, since the moment tensor is symmetric. Mixed
    // case such as "Xy" matches no row and leaves all three coefficients as they were, which the
    // caller detects as an error.
    static const struct {
        const char* a;
        const char* b;
        int which;  // 12, 13 or 23
    } table[] = {
        {"XY", "YX", 12}, {"XZ", "ZX", 13}, {"YZ", "ZY", 23},
        {"xy", "yx", 12}, {"xz", "zx", 13}, {"yz", "zy", 23},
    };
    for (const auto& t : table) {
        if (strcmp(axis, t.a) == 0 || strcmp(axis, t.b) == 0) {
            if (t.which == 12)
                k12 = 1;
            else if (t.which == 13)
                k13 = 1;
            else
                k23 = 1;
        }
    }
}

const char* SourceDirectionName(int type) { return SourceTypeInfo(type).name; }

// The moment of a double couple (Type 8, from its axis) or of an arbitrary
// directed source (Type 9, from K11 .. K23). A source whose six
// coefficients all stay 0 would radiate nothing: refused (nonzero result).
int ReadMomentKeys(CTaskLines& lines, CCalc3D& calc)
{
    if (calc.m_nSourceType == SOURCE_DOUBLE_COUPLE) {
        char axis[12] = "XZ";
        get_parameter_string(lines, "[Source]", "DoubleCoupleAxis", axis, sizeof(axis));
        // All six are cleared first, so that the pair found below is the only nonzero coefficient
        // and the test for three zeros can reveal an unknown axis.
        calc.m_fK11 = calc.m_fK22 = calc.m_fK33 = calc.m_fK12 = calc.m_fK13 = calc.m_fK23 = 0;
        // The first two letters name the pair.
        char pair[3] = {axis[0], axis[0] ? axis[1] : '\0', '\0'};
        // Text after the second letter is ignored: "XZ-plane" is cut to "XZ" and sets K13 to 1.
        // Text of one letter, or none, matches no row and is refused.
        SetDoubleCoupleAxis(pair, calc.m_fK12, calc.m_fK13, calc.m_fK23);
        if (calc.m_fK12 == 0 && calc.m_fK13 == 0 && calc.m_fK23 == 0) {
            u_Error("Error! [Source] DoubleCoupleAxis = '%s' names no pair of axes: its first two letters must be "
                    "XY, YX, XZ, ZX, YZ or ZY, all upper or all lower case.\n",
                    axis);
            return RC_TASK_REJECTED;
        }
    }
    if (calc.m_nSourceType == SOURCE_ARBITRARY) {
        // The entries hold references to the members, so each read below writes straight into the
        // calculation object. Nothing is cleared beforehand, unlike for the double couple.
        const struct {
            const char* key;
            float& k;
        } keys[] = {{"K11", calc.m_fK11}, {"K22", calc.m_fK22}, {"K33", calc.m_fK33},
                    {"K12", calc.m_fK12}, {"K13", calc.m_fK13}, {"K23", calc.m_fK23}};
        bool any = false;
        for (const auto& k : keys) {
            get_parameter_float(lines, "[Source]", k.key, &k.k);
            // The test looks at the member after the read, so a nonzero value it already held
            // counts too. One nonzero coefficient is enough.
            any = any || k.k != 0;
        }
        if (!any) {
            u_Error("Error! [Source] K11, K22, K33, K12, K13 and K23 are all 0: an arbitrary directed source (Type "
                    "9) would radiate nothing.\n");
            return RC_TASK_REJECTED;
        }
    }
    return 0;
}

}  // namespace

// Reads the keys in an order that matters: later defaults and branches use the mesh step, the
// source type and the border settings read earlier. It stops at the first refusal with a nonzero
// code, and members set up to that point keep their new values.
int CCalc3D::ReadTask3D(const char* /*szSection*/, CTaskLines& lines)
{
    const int method = m_pApp->m_nMethod;

    // The limits are marked undefined before the reads, so that limits of an earlier read cannot
    // mix with the ones given now.
    m_cubeModel.x0 = m_cubeModel.x1 = UNDEF_VALUE;
    m_cubeModel.y0 = m_cubeModel.y1 = UNDEF_VALUE;
    m_cubeModel.z0 = m_cubeModel.z1 = UNDEF_VALUE;
    get_parameter_double(lines, "[modeling]", "X0", &m_cubeModel.x0);
    get_parameter_double(lines, "[modeling]", "X1", &m_cubeModel.x1);
    get_parameter_double(lines, "[modeling]", "Y0", &m_cubeModel.y0);
    get_parameter_double(lines, "[modeling]", "Y1", &m_cubeModel.y1);
    get_parameter_double(lines, "[modeling]", "Z0", &m_cubeModel.z0);
    get_parameter_double(lines, "[modeling]", "Z1", &m_cubeModel.z1);
    // The simulation cube follows the model cube only when that is not empty; otherwise it keeps
    // its earlier value.
    if (!m_cubeModel.IsEmpty())
        m_cubeSim = m_cubeModel;

    get_parameter_double(lines, "[modeling]", "Margin", &m_dMargin);

    get_parameter_int(lines, "[modeling]", "SurfType", &m_nSurfType);
    if (m_nSurfType != SURF_INVISIBLE && m_nSurfType != SURF_FREE) {
        u_Error("Error! Incorrect surface type specified (%d).\n", m_nSurfType);
        return RC_TASK_REJECTED;
    }

    if (method > METHOD_ACOUSTIC && m_pApp->m_strModelQ.GetLength() > 0) {
        // The value goes through a local, so a count out of range is refused before it reaches the
        // member. If the read fails, the member keeps its present count.
        int l = m_nViscoL;
        if (get_parameter_int(lines, "[ViscoElastic]", "L", &l) == 0) {
            // Any other count would silently run without attenuation.
            if (l < 0 || l > kMaxViscoL) {
                u_Error("Error! [ViscoElastic] L = %d is out of range: 0 (no relaxation mechanisms) to %d are "
                        "allowed.\n",
                        l, kMaxViscoL);
                return RC_TASK_REJECTED;
            }
            m_nViscoL = l;
        }
    } else {
        // Without a Q model, or with the acoustic method, the count is forced to 0, so the later
        // tests of it skip the viscoelastic settings.
        m_nViscoL = 0;
        if (method == METHOD_ACOUSTIC && ReportUnusedAttenuation(lines, *m_pApp) != 0)
            return RC_TASK_REJECTED;
    }
    if (m_nViscoL >= 1)
        get_parameter_bool(lines, "[ViscoElastic]", "UseApparentVelocity", &m_bApparentVelocity);

    get_parameter_bool(lines, "[modeling]", "PML", &m_bPML);
    m_nBorder = m_bPML ? kPmlBorder : kSpongeBorder;
    // Only this combination replaces the PML border chosen just above, and it sets the layer's
    // cell count along with it. The survey check uses the border as the depth where its downward
    // search ends.
    if (m_bPML && method == METHOD_ANISOTROPIC) {
        m_nBorder = kPmlBorderAnisotropic;
        m_nPml = kPmlCellsAnisotropic;
    }

    get_parameter_double(lines, "[Mesh]", "dx", &m_dStep);
    get_parameter_double(lines, "[Mesh]", "dt", &m_dDt);

    get_parameter_int(lines, "[Source]", "Type", &m_nSourceType);
    // This has to follow the read of Type, because the source type decides which moment keys are
    // looked up.
    if (ReadMomentKeys(lines, *this) != 0)
        return RC_TASK_REJECTED;
    if (method >= METHOD_ELASTIC)
        get_parameter_bool(lines, "[Source]", "SuppressSV", &m_bSuppressSV);

    const int rc = m_Signal.LoadParamsFromIniFile(lines);
    if (rc != 0)
        return rc;

    get_parameter_int(lines, "[Snapshot]", "Every", &m_nSnapEvery);
    get_parameter_double(lines, "[Snapshot]", "t0", &m_dSnapT0);
    get_parameter_double(lines, "[Snapshot]", "dt", &m_dSnapDt);
    get_parameter_double(lines, "[Snapshot]", "Y Offset", &m_dSnapYOffset);

    get_parameter_double(lines, "[3DSnapshot]", "dx", &m_dSnap3DStep[0]);
    get_parameter_double(lines, "[3DSnapshot]", "dy", &m_dSnap3DStep[1]);
    get_parameter_double(lines, "[3DSnapshot]", "dz", &m_dSnap3DStep[2]);
    get_parameter_string(lines, "[3DSnapshot]", "Components", m_szSnap3DComponents,
                         sizeof(m_szSnap3DComponents));
    ReadNumberList(lines, "[3DSnapshot]", "Shots", m_vSnap3DShots, ParseTaskInt);
    // The extra list also keeps the negative times, which the main list drops.
    ReadNumberList(lines, "[3DSnapshot]", "Times", m_vSnap3DTimes, ParseTaskDouble, &m_vSnap3DTimesAsked);

    get_parameter_int(lines, "[Time]", "Type", &m_nTimeFieldType);
    // Only the two low bits are kept, one for each time field named in ValidateCommon. A Type of 5
    // becomes 1, and 4 becomes 0, which turns the time field off.
    m_nTimeFieldType &= 3;
    int merge = 1;
    get_parameter_int(lines, "[Time]", "Merge", &merge);
    m_bTimeMerge = merge != 0;
    if (m_nTimeFieldType != 0) {
        // Defaults cascade: dx starts from the mesh step, then dy and dz start from the resulting
        // dx. With a mesh step of 5, dx = 10 and dy = 20, the steps are 10, 20 and 10.
        m_dTfStep[0] = m_dStep;
        get_parameter_double(lines, "[Time]", "dx", &m_dTfStep[0]);
        m_dTfStep[1] = m_dTfStep[2] = m_dTfStep[0];
        get_parameter_double(lines, "[Time]", "dy", &m_dTfStep[1]);
        get_parameter_double(lines, "[Time]", "dz", &m_dTfStep[2]);
    }
    return 0;
}

// Besides printing the settings, this adjusts some of them and sets the SEG-Y scalers, so it must
// run after ReadTask3D has filled the members. A nonzero result means that the method does not
// take the source type.
int CCalc3D::ValidateCommon()
{
    const int method = m_pApp->m_nMethod;

    if (method > METHOD_ACOUSTIC && m_nSurfType == SURF_INVISIBLE && m_nSourceType == SOURCE_OMNI)
        m_bSuppressSV = false;

    u_LinePrint(" Modeling Settings ");
    u_Print("Signal Frequency:            %.0f\n", m_Signal.m_dFrequency);
    u_Print("Surface Type:                %s\n", SurfaceTypeName(m_nSurfType));
    u_Print("Source Direction:            %s\n", SourceDirectionName(m_nSourceType));
    if (m_nSourceType == SOURCE_DOUBLE_COUPLE) {
        // ReadMomentKeys leaves exactly one of the three coefficients at 1 for a double couple, so
        // the order of these tests does not affect the name.
        const char* axis = "X-Y";
        if (m_fK13 != 0)
            axis = "X-Z";
        if (m_fK23 != 0)
            axis = "Y-Z";
        u_Print("Double Couple Axis:          %s\n", axis);
    }
    if (m_nSourceType == SOURCE_ARBITRARY)
        u_Print("Shot Point Direction Matrix: { k11=%g, k22=%g, k33=%g, k12=%g, k13=%g, k23=%g }\n",
                m_fK11, m_fK22, m_fK33, m_fK12, m_fK13, m_fK23);

    if (!MethodTakesSource(method, m_nSourceType)) {
        const SOURCETYPEINFO source = SourceTypeInfo(m_nSourceType);
        if (method != METHOD_ACOUSTIC)
            u_Error("Error! Elastic simulation does not support specified source direction(%d).\n", m_nSourceType);
        else if (source.acousticRefusal)
            u_Error("%s", source.acousticRefusal);
        else
            u_Error("Error! Acoustic simulation dies not support specified source direction(%d).\n",
                    m_nSourceType);
        return RC_SOURCE_TYPE;
    }
    if (method != METHOD_ACOUSTIC) {
        u_Print("Suppress Source S-Wave:      %s\n", m_bSuppressSV ? "On" : "Off");
    }

    if (m_nTimeFieldType == 0) {
        u_Print("Generate Time Field:         %s\n", "No");
    } else {
        CString text;
        text.Format("Yes (%g,%g,%g): ", m_dTfStep[0], m_dTfStep[1], m_dTfStep[2]);
        bool first = true;
        for (int bit = 0; bit < 2; ++bit) {
            // The comma goes in only before a second name, so a type of 3 lists both names and a
            // type of 1 or 2 just one.
            if (m_nTimeFieldType & (1 << bit)) {
                if (!first)
                    text += ", ";
                text += g_szTimeHuman[bit];
                first = false;
            }
        }
        u_Print("Generate Time Field:         %s\n", (const char*)text);
    }

    // In SEG-Y a negative scaler is a divisor, so a step of 0.5 gives -100 and coordinates in
    // hundredths, while a step of 1 or more gives whole units. The scalers are static members,
    // shared by all users of the class.
    CSdsPC::COOR_SCALER = m_dStep >= 1 ? 1 : -100;
    // The cast to float matters at the limit: 0.001f is slightly above the double 0.001, so
    // without it an interval of exactly 0.001 would fail the test and select -100.
    CSdsPC::ELEV_SCALER = (float)m_pApp->m_dTraceDt >= 0.001f ? 1 : -100;
    if (CSdsPC::COOR_SCALER != 1)
        u_Print("Output SEG-Y Coord. Scaler:  %d\n", CSdsPC::COOR_SCALER);
    if (CSdsPC::ELEV_SCALER != 1)
        u_Print("Output SEG-Y Elev. Scaler:   %d\n", CSdsPC::ELEV_SCALER);

    // The source type changes only after the check and the printout above, so the log shows the
    // type from the task while later code sees the hard pressure source. All five conditions must
    // hold; a signal file, for example, keeps the source as it was.
    if (method == METHOD_ACOUSTIC && m_nSurfType == SURF_INVISIBLE &&
        m_Signal.m_strFile.GetLength() == 0 && m_Signal.m_nSignal == 0 && m_nSourceType == SOURCE_OMNI)
        m_nSourceType = SOURCE_HARD_PRESSURE;

    if (m_nViscoL > 0) {
        u_Print("Viscoelastic NRM(L):         %d\n", m_nViscoL);
        u_Print("Viscoelastic velocities:     %s\n", m_bApparentVelocity ? "apparent" : "intrinsic");
    }
    if (m_pApp->m_strOutputDir.GetLength() > 0)
        u_Print("Output directory:            %s\n", (const char*)m_pApp->m_strOutputDir);
    u_Line();
    return 0;
}
