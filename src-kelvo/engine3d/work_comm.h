#pragma once
// Messages between the processes of the working communicator. The driver's
// scheduling and the engine's depth-partitioned shots reach them through
// this interface, so that both stay free of MPI: the program installs the
// MPI implementation once the working communicator exists
// (work_comm_mpi.h); tests install an in-process one whose ranks are
// threads (tests/common/local_comm.h). Every call returns 0 on success and
// a nonzero value when the message layer fails.
#include <cstddef>
#include <cstdint>

enum class CommType : int { Int, Float, Double, Byte, Char };

// Bytes of one element of a message type.
size_t CommTypeSize(CommType type);

enum { kCommAnySource = -1 };

struct CommStatus {
    int source = -1;
    int tag = -1;
    int64_t count = 0;  // elements of the type asked for
};

// A posted non-blocking send or receive. It belongs to the caller from the
// Isend/Irecv that fills it until Wait completes it; a request is never
// copied while it is pending. The implementation's record stays with the
// request after Wait and serves its next post, so that a loop that posts
// every step allocates only once.
class CommRequest {
public:
    CommRequest() = default;
    CommRequest(const CommRequest&) = delete;
    CommRequest& operator=(const CommRequest&) = delete;
    ~CommRequest();
    bool Pending() const { return m_bPending; }

    struct Impl {
        virtual ~Impl() = default;
    };
    Impl* m_pImpl = nullptr;  // made by the implementation that posted it
    bool m_bPending = false;

    // The request's record as the implementation's type T, made on the
    // first post (or when another implementation made it).
    template <class T>
    T* Record()
    {
        T* t = dynamic_cast<T*>(m_pImpl);
        if (!t) {
            delete m_pImpl;
            m_pImpl = t = new T;
        }
        return t;
    }
};

class IWorkComm {
public:
    virtual ~IWorkComm() = default;
    virtual int Rank() const = 0;
    virtual int Size() const = 0;

    // Blocking point-to-point messages; counts are elements of the type.
    // A receive whose message holds more elements than count fails.
    virtual int Send(const void* buf, int64_t count, CommType type, int dest, int tag) = 0;
    virtual int Recv(void* buf, int64_t count, CommType type, int source, int tag, CommStatus* status = nullptr) = 0;

    // Non-blocking messages: the buffer must stay valid until Wait.
    virtual int Isend(const void* buf, int64_t count, CommType type, int dest, int tag, CommRequest* req) = 0;
    virtual int Irecv(void* buf, int64_t count, CommType type, int source, int tag, CommRequest* req) = 0;
    // Completes a posted request (a request that is not pending returns 0).
    virtual int Wait(CommRequest* req, CommStatus* status = nullptr) = 0;

    // True when a matching message has arrived (it is not received). The
    // status of a probe counts bytes.
    virtual bool Iprobe(int source, int tag, CommStatus* status = nullptr) = 0;
    // Waits for a matching message without receiving it. It may sleep
    // while it waits (a millisecond or so), leaving the core to others.
    virtual int Probe(int source, int tag, CommStatus* status) = 0;
};

// The installed working communicator, or null (a single process without
// MPI, as in most unit tests).
IWorkComm* GetWorkComm();
void SetWorkComm(IWorkComm* comm);

// A blocking receive of exactly `count` elements: a message of another
// length fails, so a count that travelled in an earlier message is checked
// before the data it announced is used.
int RecvExact(IWorkComm& comm, void* buf, int64_t count, CommType type, int source, int tag);
