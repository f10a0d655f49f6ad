#pragma once
// Checks a run makes before its first shot: its output folder can be
// written, and no other run writes into it at the same time.
#include <string>

// A run's advisory lock on its output folder: the file "Kelvo.lock" in the
// folder, held with flock. The kernel drops the lock when the process ends
// in any way, so a file left by a killed run never blocks the next one; a
// run that ends normally removes the file.
class COutputLock {
public:
    enum Result { Taken, Busy, Unsupported, Failed };
    COutputLock() = default;
    COutputLock(const COutputLock&) = delete;
    COutputLock& operator=(const COutputLock&) = delete;
    ~COutputLock() { Release(); }

    // folder is empty (the working directory) or ends in '/'. Busy: another
    // process holds the lock, and holder tells which when it has said so.
    // Unsupported: the folder's file system has no such locks (errno); a
    // lock file this call made is removed again. Failed: the file cannot be
    // had (errno).
    Result Take(const char* folder, std::string* holder);
    void Release();
    bool Held() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
};

// Creates and removes a file of this process in folder (empty or ending in
// '/'): 0, or the errno of the failure.
int CheckWritable(const char* folder);
