/*
 * Makes uniquely named temporary folders and switches the process to another working directory and
 * back.
 */
#include "scratch_dir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace kelvo_test {

namespace {

std::string TempRoot()
{
    for (const char* name : {"TEST_TMPDIR", "TMPDIR"}) {
        const char* v = getenv(name);
        // A variable set to an empty string counts as unset, so the result is never empty and the
        // constructor can call back() on it.
        if (v != nullptr && *v != '\0') return v;
    }
    return "/tmp";
}

}  // namespace

ScratchDir::ScratchDir(const char* prefix)
{
    std::string root = TempRoot();
    if (root.back() != '/') root += '/';
    const std::string name = root + prefix + "XXXXXX";
    // mkdtemp writes the final name over the six X's, so it needs a writable copy that ends in a
    // NUL.
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    if (mkdtemp(tmpl.data()) != nullptr) m_path = tmpl.data();
}

bool ScratchDir::Remove()
{
    if (m_path.empty()) return true;
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    const bool ok = !ec && !std::filesystem::exists(m_path, ec);
    // Cleared even after a failure, so the destructor does not try again.
    m_path.clear();
    return ok;
}

bool WorkingDir::Enter(const std::string& dir)
{
    // Going back first keeps m_old at the directory from before the first Enter.
    if (!Leave()) return false;
    std::error_code ec;
    const std::filesystem::path old = std::filesystem::current_path(ec);
    if (ec || dir.empty() || chdir(dir.c_str()) != 0) return false;
    m_old = old.string();
    m_entered = true;
    return true;
}

bool WorkingDir::Leave()
{
    if (!m_entered) return true;
    m_entered = false;
    return chdir(m_old.c_str()) == 0;
}

}  // namespace kelvo_test
