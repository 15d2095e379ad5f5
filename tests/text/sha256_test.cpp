// SHA-256 as the backup's manifest and its check use it: the same digest however the bytes
// arrive, and the same as sha256sum prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "text/error.h"
#include "text/sha256.h"

namespace {

using kelvara::text::Sha256;
using kelvara::text::sha256Hex;
using kelvara::text::sha256OfFile;

struct Vector {
    std::string bytes;
    const char* digest;
};

// FIPS 180-2 examples, and a text that spans several of the hash's blocks.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, PiecesGiveTheDigestOfTheWhole)
{
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.bytes.substr(0, 20));
        EXPECT_EQ(sha256Hex(v.bytes), v.digest);
        // Odd piece sizes, so that pieces never line up with the hash's blocks.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{4097}}) {
            Sha256 digest;
            for (std::size_t at = 0; at < v.bytes.size(); at += piece)
                digest.add(std::string_view(v.bytes).substr(at, piece));
            EXPECT_EQ(digest.finish(), v.digest) << "pieces of " << piece;
        }
    }
}

TEST(Sha256, ResetForgetsAndStartsAStreamAfterAFinish)
{
    Sha256 digest;
    digest.add("a redirect's body");
    digest.reset();
    digest.add("ab");
    EXPECT_EQ(digest.finish(), sha256Hex("ab"));
    digest.reset();
    digest.add("abc");
    EXPECT_EQ(digest.finish(), kVectors[1].digest);
}

TEST(Sha256, FilesAreReadWholeOrNamedInTheError)
{
    const auto folder =
        std::filesystem::temp_directory_path() / ("kelvara-sha-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const auto& v : kVectors) {
        const auto file = folder / "f";
        std::ofstream(file, std::ios::binary) << v.bytes;
        const auto digest = sha256OfFile(file);
        EXPECT_EQ(digest.sha256, v.digest);
        EXPECT_EQ(digest.size, v.bytes.size());
    }
    try {
        sha256OfFile(folder / "missing");
        ADD_FAILURE() << "a missing file has no digest";
    } catch (const kelvara::Error& e) {
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
    }
    std::filesystem::remove_all(folder);
}

} // namespace
