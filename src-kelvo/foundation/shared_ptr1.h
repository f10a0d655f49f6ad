#pragma once
// A small reference-counted owner of a pointer, used for FILE handles: the
// last owner to let go runs the deleter chosen when the owner was made.

#include <cstddef>
#include <cstdio>

namespace details
{
struct shared_ptr1_deleter_interface
{
    virtual ~shared_ptr1_deleter_interface() {}
    virtual void destroy() = 0;
};

template <class T, class D>
struct shared_ptr1_deleter_internal : shared_ptr1_deleter_interface
{
    shared_ptr1_deleter_internal(D d, T* p) : m_deleter(d), m_ptr(p) {}
    void destroy() override { m_deleter(m_ptr); }

    D m_deleter;
    T* m_ptr;
};
}  // namespace details

// Closes a non-null FILE.
struct smart_file_deleter
{
    void operator()(FILE* f) const
    {
        if (f) fclose(f);
    }
};

// Closes a non-null FILE; usable as a plain function deleter.
inline void file_deleter(FILE* f)
{
    if (f) fclose(f);
}

template <class T>
class shared_ptr1
{
public:
    // An empty owner: holds null, no deleter.
    shared_ptr1() : m_ptr(nullptr), m_count(nullptr), m_deleter(nullptr) {}

    // Holds p; the deleter object is made even for a null p.
    template <class D>
    shared_ptr1(T* p, D d)
        : m_ptr(p), m_count(nullptr),
          m_deleter(new details::shared_ptr1_deleter_internal<T, D>(d, p))
    {
    }

    shared_ptr1(const shared_ptr1& src) : m_ptr(nullptr), m_count(nullptr), m_deleter(nullptr)
    {
        src.AddOwner();
        m_ptr = src.m_ptr;
        m_count = src.m_count;
        m_deleter = src.m_deleter;
    }

    shared_ptr1& operator=(const shared_ptr1& src)
    {
        src.AddOwner();
        T* p = m_ptr;
        int* c = m_count;
        details::shared_ptr1_deleter_interface* d = m_deleter;
        m_ptr = src.m_ptr;
        m_count = src.m_count;
        m_deleter = src.m_deleter;
        Release(p, c, d);
        return *this;
    }

    ~shared_ptr1() { Release(m_ptr, m_count, m_deleter); }

    // Lets go early; does nothing when the held pointer is already null.
    void reset(std::nullptr_t = nullptr)
    {
        if (!m_ptr) return;
        T* p = m_ptr;
        int* c = m_count;
        details::shared_ptr1_deleter_interface* d = m_deleter;
        m_ptr = nullptr;
        m_count = nullptr;
        m_deleter = nullptr;
        Release(p, c, d);
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    // The count lives with the source even when the source is const.
    void AddOwner() const
    {
        if (m_count)
            ++*m_count;
        else
            m_count = new int(1);
    }

    // Kept out of line: inlined into consecutive destructors, GCC's
    // use-after-free analysis follows paths where the count was already
    // freed by an earlier owner, which cannot happen.
    __attribute__((noinline)) static void Release(T* p, int* c,
                                                  details::shared_ptr1_deleter_interface* d)
    {
        if (c && *c > 0) {
            --*c;
            return;
        }
        delete c;
        if (d) {
            d->destroy();
            delete d;
        } else {
            delete p;
        }
    }

    T* m_ptr;
    mutable int* m_count;
    details::shared_ptr1_deleter_interface* m_deleter;
};
