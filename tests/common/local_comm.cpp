/*
 * Passes messages between ranks that live as threads of one process, through one in-memory queue
 * per rank. An endpoint's send copies the bytes into the receiver's queue and wakes the waiters;
 * receives and probes search the rank's own queue in arrival order and give up after m_limit.
 * Isend is finished when it returns, while Irecv only notes its arguments and leaves the receive
 * to Wait. One mutex guards the queues and the log of sent messages that the counters read.
 */
#include "local_comm.h"

#include <cstring>
#include <thread>

namespace {

// Serves both kinds of request; for a send only isSend is read.
struct LocalRecvImpl : CommRequest::Impl {
    void* buf = nullptr;
    int64_t count = 0;
    CommType type = CommType::Byte;
    int source = kCommAnySource;
    int tag = 0;
    bool isSend = false;
};

// Only the source has a wildcard; the tag must be equal.
bool Matches(const CLocalCommWorld::Message& m, int source, int tag)
{
    return (source == kCommAnySource || m.source == source) && m.tag == tag;
}

}  // namespace

class CLocalCommWorld::CEndpoint : public IWorkComm {
public:
    CEndpoint(CLocalCommWorld& world, int rank) : m_world(world), m_rank(rank) {}
    int Rank() const override { return m_rank; }
    int Size() const override { return m_world.Size(); }

    int Send(const void* buf, int64_t count, CommType type, int dest, int tag) override
    {
        // A negative count would turn into a huge size in the cast below.
        if (count < 0)
            return -1;
        return m_world.Deliver(m_rank, dest, tag, buf, (size_t)count * CommTypeSize(type));
    }
    int Recv(void* buf, int64_t count, CommType type, int source, int tag, CommStatus* status) override
    {
        if (count < 0)
            return -1;
        return m_world.Take(m_rank, source, tag, buf, (size_t)count * CommTypeSize(type), type, status);
    }
    int Isend(const void* buf, int64_t count, CommType type, int dest, int tag, CommRequest* req) override
    {
        // A pending request is refused, because overwriting its pointer would leak the first one's
        // state.
        if (!req || req->Pending())
            return -1;
        const int rc = Send(buf, count, type, dest, tag);
        if (rc == 0) {
            auto* impl = new LocalRecvImpl;
            impl->isSend = true;
            req->m_pImpl = impl;
        }
        return rc;
    }
    int Irecv(void* buf, int64_t count, CommType type, int source, int tag, CommRequest* req) override
    {
        if (!req || req->Pending() || count < 0)
            return -1;
        // No message is claimed yet. The buffer must stay valid until Wait, and two receives with
        // the same source and tag are filled in the order they are waited for.
        auto* impl = new LocalRecvImpl;
        impl->buf = buf;
        impl->count = count;
        impl->type = type;
        impl->source = source;
        impl->tag = tag;
        req->m_pImpl = impl;
        return 0;
    }
    int Wait(CommRequest* req, CommStatus* status) override
    {
        // Waiting on an empty or finished request succeeds at once and leaves status untouched.
        if (!req || !req->Pending())
            return 0;
        auto* impl = static_cast<LocalRecvImpl*>(req->m_pImpl);
        int rc = 0;
        if (!impl->isSend)
            rc = Recv(impl->buf, impl->count, impl->type, impl->source, impl->tag, status);
        // Released even when the receive timed out, so a failed request cannot be waited for
        // again.
        delete impl;
        req->m_pImpl = nullptr;
        return rc;
    }
    bool Iprobe(int source, int tag, CommStatus* status) override
    {
        return m_world.Peek(m_rank, source, tag, status, false);
    }
    int Probe(int source, int tag, CommStatus* status) override
    {
        return m_world.Peek(m_rank, source, tag, status, true) ? 0 : -1;
    }

private:
    CLocalCommWorld& m_world;
    int m_rank;
};

CLocalCommWorld::CLocalCommWorld(int size, std::chrono::milliseconds limit)
    : m_queues((size_t)size), m_limit(limit)
{
    for (int r = 0; r < size; ++r)
        m_endpoints.push_back(std::make_unique<CEndpoint>(*this, r));
}

// Defined here because destroying the endpoint pointers needs the complete CEndpoint type.
CLocalCommWorld::~CLocalCommWorld() = default;

IWorkComm& CLocalCommWorld::Endpoint(int rank)
{
    return *m_endpoints.at((size_t)rank);
}

std::vector<int> CLocalCommWorld::Run(const std::function<int(int, IWorkComm&)>& body)
{
    std::vector<int> results((size_t)Size(), 0);
    std::vector<std::thread> threads;
    // The rank is captured by value since r changes as the loop goes on. Each thread writes only
    // its own result, so no lock is needed.
    for (int r = 0; r < Size(); ++r)
        threads.emplace_back([&, r] { results[(size_t)r] = body(r, Endpoint(r)); });
    for (auto& t : threads)
        t.join();
    return results;
}

int64_t CLocalCommWorld::SentCount(int tag) const
{
    // Counts what was sent, whether or not it has been received.
    std::lock_guard<std::mutex> lock(m_mutex);
    int64_t n = 0;
    for (const auto& s : m_sent)
        n += s.first == tag ? 1 : 0;
    return n;
}

int64_t CLocalCommWorld::SentBytes(int tag) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int64_t n = 0;
    for (const auto& s : m_sent)
        n += s.first == tag ? s.second : 0;
    return n;
}

int CLocalCommWorld::Deliver(int source, int dest, int tag, const void* buf, size_t bytes)
{
    if (dest < 0 || dest >= Size())
        return -1;
    // The copy is made before taking the lock, which keeps the lock short and lets the sender
    // reuse its buffer on return.
    Message m{source, tag, std::vector<unsigned char>(bytes)};
    if (bytes)
        std::memcpy(m.bytes.data(), buf, bytes);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queues[(size_t)dest].push_back(std::move(m));
        m_sent.emplace_back(tag, (int64_t)bytes);
    }
    // All ranks share one condition variable, so waking a single thread might pick one that waits
    // for a different message.
    m_arrived.notify_all();
    return 0;
}

int CLocalCommWorld::Take(int dest, int source, int tag, void* buf, size_t capacity, CommType type,
                          CommStatus* status)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto& q = m_queues[(size_t)dest];
    auto found = q.end();
    // The predicate runs before the first wait, so a message already queued is taken at once. It
    // stops at the first match, which keeps messages of one source and tag in order; found stays
    // valid because the lock is held from here on.
    const bool arrived = m_arrived.wait_for(lock, m_limit, [&] {
        for (auto it = q.begin(); it != q.end(); ++it)
            if (Matches(*it, source, tag)) {
                found = it;
                return true;
            }
        return false;
    });
    if (!arrived)
        return -1;
    if (found->bytes.size() > capacity) {
        q.erase(found);  // truncated: consumed and reported, as MPI does
        return -1;
    }
    if (!found->bytes.empty())
        std::memcpy(buf, found->bytes.data(), found->bytes.size());
    if (status) {
        status->source = found->source;
        status->tag = found->tag;
        // In elements of the receiver's type: 12 bytes read as a 4-byte type give 3. A message
        // shorter than the buffer is accepted.
        status->count = (int64_t)(found->bytes.size() / CommTypeSize(type));
    }
    q.erase(found);
    return 0;
}

bool CLocalCommWorld::Peek(int dest, int source, int tag, CommStatus* status, bool wait)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto& q = m_queues[(size_t)dest];
    const Message* found = nullptr;
    auto look = [&] {
        for (const auto& m : q)
            if (Matches(m, source, tag)) {
                found = &m;
                return true;
            }
        return false;
    };
    // The message stays queued for a later receive.
    const bool ok = wait ? m_arrived.wait_for(lock, m_limit, look) : look();
    if (ok && status) {
        status->source = found->source;
        status->tag = found->tag;
        // In bytes, since a probe is given no element type.
        status->count = (int64_t)found->bytes.size();
    }
    return ok;
}
