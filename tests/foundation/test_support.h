#pragma once
// Helpers for foundation tests: a private working directory per test (log
// files land in the working directory) and a capture of standard output.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/process_globals.h"
#include "scratch_dir.h"

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the test in a fresh temporary directory as rank 0 of 1.
class TempDirTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch_.Made());
        dir_ = scratch_.path();
        ASSERT_TRUE(cwd_.Enter(dir_));
        g_nNode = 0;
        g_nSize = 1;
    }
    void TearDown() override
    {
        g_nNode = 0;
        g_nSize = 1;
        ASSERT_TRUE(cwd_.Leave());
        ASSERT_TRUE(scratch_.Remove());
    }

    kelvo_test::ScratchDir scratch_;
    kelvo_test::WorkingDir cwd_;
    std::string dir_;
};

// Redirects standard output into a file until Stop().
class StdoutCapture
{
public:
    StdoutCapture()
    {
        fflush(stdout);
        tmp_ = tmpfile();
        saved_ = dup(fileno(stdout));
        dup2(fileno(tmp_), fileno(stdout));
    }
    ~StdoutCapture() { Stop(); }

    std::string Stop()
    {
        if (!tmp_) return text_;
        fflush(stdout);
        dup2(saved_, fileno(stdout));
        close(saved_);
        rewind(tmp_);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), tmp_)) > 0) text_.append(buf, n);
        fclose(tmp_);
        tmp_ = nullptr;
        return text_;
    }

private:
    FILE* tmp_ = nullptr;
    int saved_ = -1;
    std::string text_;
};
