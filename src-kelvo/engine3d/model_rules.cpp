/*
 * Decides whether a model file may be used: each check prints its reason and returns RC_FILE_OPEN,
 * or returns 0 to go on. The missing sample interval is caught on opening, while the value checks
 * rest on counts and so belong after the samples have been read.
 */
#include "engine3d/model_rules.h"

#include "engine3d/result_codes.h"
#include "foundation/console.h"
#include "seisdata/SdsPC.h"

int RefuseCellsWithoutDensity(const char* szFile, uint64_t count)
{
    if (count == 0)
        return 0;
    u_Error("Error! Density model file '%s' has %llu cells of material (P velocity above 0) without a density above "
            "0 (values below 100 are read as 0): the model is refused.\n",
            szFile, (unsigned long long)count);
    return RC_FILE_OPEN;
}

namespace {

int RefuseModelWithoutStep(const CSdsPC& file)
{
    if (!file.m_bNoSampleInterval)
        return 0;
    u_Error("Error! Model file '%s' gives no sample interval (0 in its binary header and in its trace headers): its "
            "depth step is unknown, the model is refused.\n",
            file.m_szFileName);
    return RC_FILE_OPEN;
}

}  // namespace

// The stricter rules add to the count of the looser ones. With 2 non-finite, 3 negative and 5 zero
// samples, Any counts 2 bad cells, NotNegative 5 and Positive 10.
int RefuseBadModelValues(const CSdsPC& file, ModelValues rule, const char* szName, const char* szFile)
{
    long long bad = (long long)file.m_nNonFiniteSamples;
    if (rule != ModelValues::Any)
        bad += (long long)file.m_nNegativeSamples;
    if (rule == ModelValues::Positive)
        bad += (long long)file.m_nZeroSamples;
    if (bad == 0)
        return 0;
    const char* what = rule == ModelValues::Positive      ? "NaN, infinite, zero or negative values; Q must be above 0"
                       : rule == ModelValues::NotNegative ? "NaN, infinite or negative values"
                                                          : "NaN or infinite values";
    u_Error("Error! %s model file '%s' has %lld bad cells (%s): the model is refused.\n", szName, szFile, bad, what);
    return RC_FILE_OPEN;
}

// The interval is looked at only once the open has succeeded. A refusal for a missing interval
// does not close the file here; it stays with the caller's object.
int OpenModelCube(CSdsPC& file, const char* szFile, const char* szName, bool bUseElevation)
{
    if (!file.OnOpen(szFile, 0, 0, 0, bUseElevation ? 1 : 0)) {
        if (szName)
            u_Error("Error! Unable to open %s model file '%s'.\n", szName, szFile);
        else
            u_Error("Error! Unable to open model file '%s'.\n", szFile);
        return RC_FILE_OPEN;
    }
    return RefuseModelWithoutStep(file);
}
