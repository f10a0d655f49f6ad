#pragma once
// An in-process working communicator for tests: each rank is a thread of
// the test and owns one endpoint. Sends are buffered (they complete at
// once); receives match by source and tag in arrival order, as MPI's
// non-overtaking rule orders them. A blocking receive that waits longer
// than the world's time limit fails instead of hanging the test.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine3d/work_comm.h"

class CLocalCommWorld {
public:
    explicit CLocalCommWorld(int size, std::chrono::milliseconds limit = std::chrono::seconds(60));
    ~CLocalCommWorld();
    int Size() const { return (int)m_endpoints.size(); }
    IWorkComm& Endpoint(int rank);

    // Runs body(rank, comm) on one thread per rank and joins them; returns
    // each rank's result.
    std::vector<int> Run(const std::function<int(int, IWorkComm&)>& body);

    // Messages sent so far with the tag (a census of the traffic).
    int64_t SentCount(int tag) const;
    // Bytes sent so far with the tag.
    int64_t SentBytes(int tag) const;

    struct Message {
        int source;
        int tag;
        std::vector<unsigned char> bytes;
    };
    class CEndpoint;

private:
    friend class CEndpoint;
    int Deliver(int source, int dest, int tag, const void* buf, size_t bytes);
    int Take(int dest, int source, int tag, void* buf, size_t capacity, CommType type, CommStatus* status);
    bool Peek(int dest, int source, int tag, CommStatus* status, bool wait);

    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::deque<Message>> m_queues;  // per destination rank
    std::vector<std::unique_ptr<CEndpoint>> m_endpoints;
    std::vector<std::pair<int, int64_t>> m_sent;  // (tag, bytes) per message
    std::chrono::milliseconds m_limit;
};
