/*
 * The null test comes first, so polling works before a probe is installed.
 */
#include "engine3d/urgent_probe.h"

bool (*g_pfnUrgentTerminatePending)() = nullptr;

bool IsUrgentTerminatePending()
{
    return g_pfnUrgentTerminatePending != nullptr && g_pfnUrgentTerminatePending();
}
