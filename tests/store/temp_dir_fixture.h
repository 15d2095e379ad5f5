#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_dir.h"

// A fresh folder per test, removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A test may have taken the folder's rights away; its removal needs them back.
        std::error_code ec;
        std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }

    static std::string readBytes(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void writeBytes(const std::filesystem::path& p, const std::string& bytes)
    {
        std::ofstream out(p, std::ios::binary);
        out << bytes;
    }

    kelvara::testsupport::TempDir m_folder{"kelvara-store"};
    std::filesystem::path m_dir = m_folder.path();
};
