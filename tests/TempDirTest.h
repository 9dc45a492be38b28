// A test fixture with a fresh folder under /tmp, removed with its content after each test. It
// needs only the C++ library and POSIX, so the tests of every layer can share it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

class TempDirTest : public ::testing::Test {
protected:
    // The folder is made as /tmp/<prefix>-XXXXXX.
    explicit TempDirTest(const char* prefix) : m_prefix(prefix) {}

    void SetUp() override {
        std::string pattern = "/tmp/" + m_prefix + "-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        const std::string cmd = "rm -rf '" + m_dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;

private:
    std::string m_prefix;
};
