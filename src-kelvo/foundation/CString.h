#pragma once
// The system's string value: a byte string with a 256-byte inline buffer for
// short texts and a heap block (capacity 2n+1) for longer ones.

#include <cstddef>
#include <cstdarg>
#include <cstdint>

class CString
{
public:
    CString();
    CString(const char* psz);
    CString(const CString& src);
    // Formats like Format; the int is not used.
    CString(int, const char* format, ...) __attribute__((format(printf, 3, 4)));
    ~CString();

    CString& operator=(const CString& src);
    CString& operator=(const char* psz);

    CString& operator+=(const CString& src);
    CString& operator+=(const char* psz);
    CString& operator+=(char ch);
    CString operator+(const CString& src) const;

    bool operator==(const CString& other) const;
    bool operator==(const char* psz) const;
    bool operator!=(const char* psz) const;

    int Find(char ch) const;
    int Find(const char* psz) const;
    int ReverseFind(char ch) const;

    size_t GetLength() const { return m_nStrSize; }
    // n may equal the length (gives the terminator); beyond ends the process.
    char GetAt(size_t n) const;
    char& operator[](size_t n);
    char operator[](size_t n) const;
    // n must be below the length; storing 0 ends the string at n.
    void SetAt(size_t n, char ch);

    operator const char*() const { return m_lpszBuf; }

    // Writable buffer of at least n bytes; the text is unchanged.
    char* GetBuffer(size_t n);
    // Sets the length after writing through GetBuffer; n must be below capacity.
    void ReleaseBuffer(size_t n);
    // Room for n bytes including the terminator; n at most the length cuts the
    // text to n-1 characters, n = 0 empties it.
    void Reserve(size_t n);

    CString Left(size_t n) const;
    CString Right(size_t n) const;
    CString Mid(size_t first, size_t count) const;
    CString Mid(size_t first) const;

    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void Empty();

    size_t GetAllocSize() const { return m_nAllocSize; }

private:
    void FormatV(const char* format, va_list args);
    void Assign(const char* psz, size_t len);
    void Append(const char* psz, size_t len);

    uint64_t m_nStrSize;
    uint64_t m_nAllocSize;
    char* m_lpszBuf;
    char m_szBuf[256];
};

// A C string on the left compares the text, not the addresses.
inline bool operator==(const char* psz, const CString& s) { return s == psz; }
inline bool operator!=(const char* psz, const CString& s) { return s != psz; }

// Start-up check of CString; prints one line per failed check on stdout and
// returns false when any failed.
bool CString_SelfTest();
