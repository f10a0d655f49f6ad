#pragma once
// A fresh folder for the files of one test, removed with everything in it
// when the object goes. Every fixture that writes files takes its folder
// from here.

#include <string>

namespace kelvo_test {

class ScratchDir {
public:
    // A new folder named <prefix>XXXXXX under TEST_TMPDIR, TMPDIR or /tmp
    // (the first that is set); path() is empty when it cannot be made.
    explicit ScratchDir(const char* prefix = "kelvo-test-");
    ~ScratchDir() { Remove(); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool Made() const { return !m_path.empty(); }
    // The folder, without a trailing '/'.
    const std::string& path() const { return m_path; }
    // A file in the folder.
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    std::string operator()(const std::string& name) const { return File(name); }

    // Removes the folder now; false when something could not be removed.
    bool Remove();
    // Leaves the folder in place (for a look at the files after a failure).
    void Keep() { m_path.clear(); }

private:
    std::string m_path;
};

// Makes a folder the working directory until Leave() or until the object
// goes.
class WorkingDir {
public:
    WorkingDir() = default;
    ~WorkingDir() { Leave(); }
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

    // Enters dir; false when it cannot (the working directory stays).
    bool Enter(const std::string& dir);
    // Goes back to the previous working directory; false when it cannot.
    bool Leave();

private:
    std::string m_old;
    bool m_entered = false;
};

}  // namespace kelvo_test
