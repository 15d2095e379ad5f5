// The shared helpers: child processes and temporary folders.
#include "process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

using kelvara::testsupport::readFile;
using kelvara::testsupport::runProcess;
using kelvara::testsupport::TempDir;

namespace {

TEST(RunProcess, CollectsOutputsExitCodeAndInput)
{
    struct Case {
        std::vector<std::string> argv;
        std::string input;
        int exitCode;
        std::string out;
        std::string err;
    };
    // 300000 bytes is more than a pipe buffer holds in either direction, so runProcess must feed
    // stdin and drain both outputs at the same time or the child would block.
    const std::string big(300000, 'x'); // larger than a pipe buffer, both ways
    const std::vector<Case> cases = {
        {{"sh", "-c", "printf out; printf err >&2; exit 3"}, "", 3, "out", "err"},
        {{"cat"}, "line 1\nline 2\n", 0, "line 1\nline 2\n", ""},
        {{"cat"}, big, 0, big, ""},
        {{"sh", "-c", "printf \"$KELVARA_X\""}, "", 0, "a b", ""},
        {{"sh", "-c", "kill -TERM $$"}, "", 128 + 15, "", ""},
        {{"true"}, "ignored input that nobody reads", 0, "", ""}};
    for (const Case& c : cases) {
        auto result = runProcess(c.argv, c.input, {{"KELVARA_X", "a b"}}, std::chrono::seconds(20));
        EXPECT_EQ(result.exitCode, c.exitCode) << c.argv.back();
        EXPECT_EQ(result.out, c.out) << c.argv.back();
        EXPECT_EQ(result.err, c.err) << c.argv.back();
        EXPECT_FALSE(result.timedOut);
    }
}

TEST(RunProcess, KillsAProcessThatOutlivesItsTime)
{
    auto started = std::chrono::steady_clock::now();
    // The background sleep keeps the output pipes open too. Finishing well under 5 s shows the
    // timeout kill (128+9) does not wait for it.
    auto result =
        runProcess({"sh", "-c", "sleep 30 & sleep 30"}, {}, {}, std::chrono::milliseconds(300));
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitCode, 128 + 9);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              5.0);
}

TEST(RunProcess, AProgramThatCannotStartExitsWith127)
{
    // A program that cannot be executed is reported with exit code 127.
    auto result = runProcess({"/nonexistent/program"});
    EXPECT_EQ(result.exitCode, 127);
}

TEST(TempDir, IsRemovedWithItsContent)
{
    std::filesystem::path kept;
    {
        TempDir dir("kelvara-fixture");
        kept = dir.path();
        // writeFile creates the missing parent folders and keeps the embedded NUL byte.
        auto file = dir.writeFile("a/b/c.txt", std::string("x\0y", 3));
        EXPECT_EQ(readFile(file), std::string("x\0y", 3));
        EXPECT_EQ(kept.parent_path(), "/tmp");
        EXPECT_TRUE(std::filesystem::is_directory(kept / "a" / "b"));
    }
    // Leaving the scope deletes the folder and all its content; readFile then throws for the
    // missing path.
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_THROW(readFile(kept / "a"), std::runtime_error);
}

} // namespace
