/*
 * Test fixture that gives each test its own empty folder under the system temporary directory and
 * removes it afterwards. It also offers byte-exact helpers for reading and writing files.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

// A fresh folder per test, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        // Parameterised test names contain "/" (such as "Cases/..." and ".../0"), which would
        // otherwise make nested folders.
        for (char& c : name) {
            if (c == '/')
                c = '_';
        }
        // The pid keeps concurrent test processes apart. remove_all clears what an earlier run
        // with the same name may have left.
        m_dir = std::filesystem::temp_directory_path() /
                ("kelvara-store-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        // Owner rights are added back first, since a test may have removed them. Errors are kept
        // in ec and ignored.
        std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_dir, ec);
    }

    static std::string readBytes(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        // A missing file gives an empty string, because the failed stream yields no bytes.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void writeBytes(const std::filesystem::path& p, const std::string& bytes)
    {
        std::ofstream out(p, std::ios::binary);
        out << bytes;
    }

    std::filesystem::path m_dir;
};
