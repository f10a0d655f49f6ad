#include "save_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

ScratchDir::ScratchDir()
{
    char tmpl[] = "/tmp/kelvo-save-XXXXXX";
    const char* p = mkdtemp(tmpl);
    m_path = p ? p : "/tmp";
}

ScratchDir::~ScratchDir()
{
    if (m_path.rfind("/tmp/kelvo-save-", 0) == 0) {
        std::string cmd = "rm -rf '" + m_path + "'";
        if (system(cmd.c_str()) != 0) { /* scratch left behind */ }
    }
}

std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::vector<unsigned char> out;
    FILE* fp = fopen(path.c_str(), "rb");
    if (!fp) return out;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(fp);
    return out;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    FILE* fp = fopen(path.c_str(), "wb");
    if (!fp) return;
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), fp);
    fclose(fp);
}

int32_t LE32(const std::vector<unsigned char>& b, size_t off)
{
    int32_t v;
    memcpy(&v, &b[off], 4);
    return v;
}

float LEf(const std::vector<unsigned char>& b, size_t off)
{
    float v;
    memcpy(&v, &b[off], 4);
    return v;
}
