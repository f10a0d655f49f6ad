#include "engine3d/work_comm.h"

namespace {
IWorkComm* g_pWorkComm = nullptr;
}

size_t CommTypeSize(CommType type)
{
    switch (type) {
    case CommType::Int:
        return sizeof(int);
    case CommType::Float:
        return sizeof(float);
    case CommType::Double:
        return sizeof(double);
    case CommType::Byte:
    case CommType::Char:
        return 1;
    }
    return 1;
}

CommRequest::~CommRequest()
{
    // A request dropped while pending loses only its handle: callers wait
    // for every request they post before its buffer goes.
    delete m_pImpl;
}

IWorkComm* GetWorkComm()
{
    return g_pWorkComm;
}

void SetWorkComm(IWorkComm* comm)
{
    g_pWorkComm = comm;
}
