/*
 * Holds a text with its length, in a buffer inside the object while it is short and in a malloc
 * block once it outgrows that. Assigning, appending and formatting all get their room from
 * Reserve, which counts bytes with the terminator. Between calls the length stays below the
 * capacity and a zero byte follows the text, so the buffer can be handed to C functions. Sources
 * that point into the string's own buffer are handled in Assign, Append and FormatV.
 */
#include "foundation/CString.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

namespace
{
// A capacity above this value is the sign that the buffer came from malloc; Empty and Reserve
// decide by it whether to free or realloc.
const uint64_t kInlineCapacity = 255;

// Broken preconditions end the process in every build, not only with asserts.
[[noreturn]] void check_failed(const char* what, const char* file, int line)
{
    fprintf(stderr, "CString: check failed (%s) at %s:%d\n", what, file, line);
    fflush(stderr);
    abort();
}

[[noreturn]] void allocation_error()
{
    fputs("CString: Allocation Error!\n", stderr);
    throw std::bad_alloc();
}

// True when p points into the block [buf, buf + size).
bool points_into(const char* p, const char* buf, uint64_t size)
{
    // std::less orders pointers to unrelated blocks too, for which the built-in comparison gives
    // no dependable answer.
    return std::less_equal<const char*>()(buf, p) && std::less<const char*>()(p, buf + size);
}
}  // namespace

#define CSTRING_CHECK(cond) \
    do { \
        if (!(cond)) check_failed(#cond, __FILE__, __LINE__); \
    } while (0)

CString::CString() : m_nStrSize(0), m_nAllocSize(kInlineCapacity), m_lpszBuf(m_szBuf)
{
    m_szBuf[0] = 0;
}

CString::CString(const char* psz) : CString()
{
    if (psz) Assign(psz, strlen(psz));
}

CString::CString(const CString& src) : CString()
{
    CSTRING_CHECK(src.m_lpszBuf != nullptr);
    Assign(src.m_lpszBuf, src.m_nStrSize);
}

// The unnamed int is ignored; it only sets this constructor apart from the one taking a plain
// text.
CString::CString(int, const char* format, ...) : CString()
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

CString::~CString()
{
    Empty();
}

// Gives a heap block back and returns to the inner buffer, unlike Reserve(0), which clears the
// text but keeps the block.
void CString::Empty()
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    if (m_nAllocSize > kInlineCapacity) free(m_lpszBuf);
    m_lpszBuf = m_szBuf;
    m_nAllocSize = kInlineCapacity;
    m_nStrSize = 0;
    m_szBuf[0] = 0;
}

// Besides growing, this cuts: when n bytes cannot hold the present text and its terminator, only n
// - 1 characters stay. On "abcdef", Reserve(4) leaves "abc".
void CString::Reserve(size_t n)
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    if (n > m_nAllocSize) {
        // Doubling keeps repeated appends from reallocating each time: a request for 300 bytes
        // gets 601.
        const uint64_t cap = 2 * static_cast<uint64_t>(n) + 1;
        char* block;
        if (m_nAllocSize > kInlineCapacity) {
            // On failure the old block is still valid and the members are unchanged, so the string
            // keeps its text when the exception leaves.
            block = static_cast<char*>(realloc(m_lpszBuf, cap));
            if (!block) allocation_error();
        } else {
            block = static_cast<char*>(malloc(cap));
            if (!block) allocation_error();
            memcpy(block, m_szBuf, kInlineCapacity);
        }
        m_lpszBuf = block;
        m_nAllocSize = cap;
    }
    if (n == 0) {
        m_nStrSize = 0;
        m_lpszBuf[0] = 0;
    } else if (n <= m_nStrSize) {
        m_nStrSize = n - 1;
        m_lpszBuf[m_nStrSize] = 0;
    }
}

// Replaces the text with len characters of psz, which may point into this
// value's own buffer.
void CString::Assign(const char* psz, size_t len)
{
    if (points_into(psz, m_lpszBuf, m_nAllocSize)) {
        // A tail of the own text: never longer than it, so no growth.
        memmove(m_lpszBuf, psz, len);
        m_nStrSize = len;
        m_lpszBuf[len] = 0;
        return;
    }
    Reserve(len + 1);
    memcpy(m_lpszBuf, psz, len);
    m_nStrSize = len;
    m_lpszBuf[len] = 0;
}

// Appends len characters of psz, which may point into this value's own
// buffer (growing may move that buffer).
void CString::Append(const char* psz, size_t len)
{
    if (len == 0) return;
    // The place is kept as an offset because a realloc inside Reserve can free the block psz
    // points to.
    const bool own = points_into(psz, m_lpszBuf, m_nAllocSize);
    const size_t offset = own ? static_cast<size_t>(psz - m_lpszBuf) : 0;
    Reserve(m_nStrSize + len + 1);
    if (own) psz = m_lpszBuf + offset;
    // Just len bytes are copied, without a terminator, so appending a string to itself works
    // although the old terminator is overwritten.
    memmove(m_lpszBuf + m_nStrSize, psz, len);
    m_nStrSize += len;
    m_lpszBuf[m_nStrSize] = 0;
}

CString& CString::operator=(const CString& src)
{
    CSTRING_CHECK(src.m_lpszBuf != nullptr);
    CSTRING_CHECK(m_lpszBuf != nullptr);
    if (&src != this) Assign(src.m_lpszBuf, src.m_nStrSize);
    return *this;
}

// A null pointer clears the text and keeps the capacity.
CString& CString::operator=(const char* psz)
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    if (!psz) {
        Reserve(0);
        return *this;
    }
    Assign(psz, strlen(psz));
    return *this;
}

CString& CString::operator+=(const CString& src)
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    CSTRING_CHECK(src.m_lpszBuf != nullptr);
    Append(src.m_lpszBuf, src.m_nStrSize);
    return *this;
}

CString& CString::operator+=(const char* psz)
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    if (psz) Append(psz, strlen(psz));
    return *this;
}

CString& CString::operator+=(char ch)
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    // One byte for the new character and one for the terminator.
    Reserve(m_nStrSize + 2);
    m_lpszBuf[m_nStrSize++] = ch;
    m_lpszBuf[m_nStrSize] = 0;
    return *this;
}

CString CString::operator+(const CString& src) const
{
    CString result(*this);
    result += src;
    return result;
}

bool CString::operator==(const CString& other) const
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    CSTRING_CHECK(other.m_lpszBuf != nullptr);
    return m_nStrSize == other.m_nStrSize && memcmp(m_lpszBuf, other.m_lpszBuf, m_nStrSize + 1) == 0;
}

// A null pointer equals no string, not even an empty one. Comparing lengths first keeps memcmp
// inside psz.
bool CString::operator==(const char* psz) const
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    if (!psz) return false;
    return strlen(psz) == m_nStrSize && memcmp(m_lpszBuf, psz, m_nStrSize) == 0;
}

bool CString::operator!=(const char* psz) const
{
    return !(*this == psz);
}

int CString::Find(char ch) const
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    const void* p = memchr(m_lpszBuf, ch, m_nStrSize);
    return p ? static_cast<int>(static_cast<const char*>(p) - m_lpszBuf) : -1;
}

// An empty string gives -1 even for an empty psz, while in a non-empty string an empty psz is
// found at 0.
int CString::Find(const char* psz) const
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    if (!psz || m_nStrSize == 0) return -1;
    const char* p = strstr(m_lpszBuf, psz);
    return p ? static_cast<int>(p - m_lpszBuf) : -1;
}

int CString::ReverseFind(char ch) const
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    // i runs one above the index, so the unsigned counter stops at 0 instead of wrapping.
    for (uint64_t i = m_nStrSize; i > 0; --i)
        if (m_lpszBuf[i - 1] == ch) return static_cast<int>(i - 1);
    return -1;
}

char CString::GetAt(size_t n) const
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    // n may equal the length, which reads the terminator.
    CSTRING_CHECK(n <= m_nStrSize);
    return m_lpszBuf[n];
}

// Writing a zero through the reference does not shorten the recorded length; SetAt does that.
char& CString::operator[](size_t n)
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    CSTRING_CHECK(n <= m_nStrSize);
    return m_lpszBuf[n];
}

char CString::operator[](size_t n) const
{
    return GetAt(n);
}

void CString::SetAt(size_t n, char ch)
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    CSTRING_CHECK(n < m_nStrSize);
    m_lpszBuf[n] = ch;
    // On "abcdef", SetAt(3, 0) leaves "abc" with length 3.
    if (ch == 0) m_nStrSize = n;
}

char* CString::GetBuffer(size_t n)
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    // Reserve is called only to grow, since with a small n it would cut the text. After writing,
    // the caller passes the new length to ReleaseBuffer, as nothing here measures it.
    if (m_nAllocSize < n) Reserve(n);
    return m_lpszBuf;
}

void CString::ReleaseBuffer(size_t n)
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    CSTRING_CHECK(n < m_nAllocSize);
    m_nStrSize = n;
    m_lpszBuf[n] = 0;
}

CString CString::Left(size_t n) const
{
    return Mid(0, n);
}

CString CString::Right(size_t n) const
{
    // This also keeps the subtraction below from wrapping for a large n.
    if (n >= m_nStrSize) return *this;
    return Mid(m_nStrSize - n, n);
}

CString CString::Mid(size_t first, size_t count) const
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    CString result;
    if (first >= m_nStrSize || count == 0) return result;
    // Compared by subtraction because first + count could overflow. On "abcdef", Mid(4, 10) is cut
    // to 2 characters, "ef".
    if (count > m_nStrSize - first) count = m_nStrSize - first;
    result.Assign(m_lpszBuf + first, count);
    return result;
}

CString CString::Mid(size_t first) const
{
    if (first >= m_nStrSize) return CString();
    return Mid(first, m_nStrSize - first);
}

namespace
{
// Formats into out, growing from size to 2*size+1 until the text fits. Every
// attempt works on a fresh copy of the arguments. Returns the text length;
// an encoding error of the C library gives the empty text.
size_t format_into(std::vector<char>& out, size_t size, const char* format, va_list args)
{
    for (;;) {
        out.resize(size);
        va_list copy;
        va_copy(copy, args);
        const int n = vsnprintf(out.data(), size, format, copy);
        va_end(copy);
        if (n < 0) {
            out.assign(1, 0);
            return 0;
        }
        // vsnprintf returns the full length without the terminator, so n equal to size still means
        // a cut text. A text of 300 characters started at size 105 is tried again at 211 and fits
        // at 423.
        if (static_cast<size_t>(n) < size) return static_cast<size_t>(n);
        size = 2 * size + 1;
    }
}
}  // namespace

// Arguments may point into this value's own buffer, so the text is always
// built in a temporary first.
void CString::FormatV(const char* format, va_list args)
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    size_t size = strlen(format) + 100;
    // Starting from at least the present capacity saves attempts: for "%d" the guess of 102 rises
    // to 255 or more.
    if (size <= m_nAllocSize) size = m_nAllocSize;
    std::vector<char> text;
    const size_t n = format_into(text, size, format, args);
    // This may cut the old text, which no longer matters because the arguments have already been
    // formatted.
    Reserve(n + 1);
    memcpy(m_lpszBuf, text.data(), n + 1);
    m_nStrSize = n;
}

void CString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(const char* format, ...)
{
    CSTRING_CHECK(m_lpszBuf != nullptr);
    va_list args;
    va_start(args, format);
    std::vector<char> text;
    // Formatting into a temporary lets the arguments point into this string, whose buffer Append
    // may then move.
    const size_t n = format_into(text, strlen(format) + 100, format, args);
    va_end(args);
    Append(text.data(), n);
}
