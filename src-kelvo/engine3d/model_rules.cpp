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

int RefuseModelWithoutStep(const CSdsPC& file)
{
    if (!file.m_bNoSampleInterval)
        return 0;
    u_Error("Error! Model file '%s' gives no sample interval (0 in its binary header and in its trace headers): its "
            "depth step is unknown, the model is refused.\n",
            file.m_szFileName);
    return RC_FILE_OPEN;
}
