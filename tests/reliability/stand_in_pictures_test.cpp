// The stand-in's generated pictures are real images: after a backup, every saved picture
// decodes without a warning (ImageMagick's identify), whatever filler follows it.
#include <gtest/gtest.h>

#include "backup_sandbox.h"
#include "standin.h"

namespace kelvara::reliability {
namespace {

namespace fs = std::filesystem;

TEST(StandInPictures, SavedPicturesDecode)
{
    const char* identify = "/usr/bin/identify";
    if (!fs::exists(identify))
        GTEST_SKIP() << "ImageMagick is not installed";
    testsupport::StandIn service(
        {"--generate", "articles=4,pictures=4,documents=0,essays=2,diaries=2,picture_kb=3,seed=4"});
    BackupSandbox sandbox;
    service.writeConfig(sandbox.home() / "kelvara.ini");
    const auto run = sandbox.backup("user4@kelvara.localhost", "Pass4");
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::map<std::string, int> formats;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox.saveRoot("100004"))) {
        const auto ext = entry.path().extension().string();
        const auto folder = entry.path().parent_path().filename();
        // The pictures, not the pages or the backup's index and manifest beside them.
        if (!entry.is_regular_file() || ext == ".html" ||
            (folder != "Image" && folder != "Essay" && folder != "Diary"))
            continue;
        const auto result = testsupport::runProcess(
            {identify, "-regard-warnings", "-format", "%m %w %h", entry.path().string()});
        EXPECT_EQ(result.exitCode, 0) << entry.path() << ": " << result.err;
        EXPECT_EQ(fs::file_size(entry.path()), 3u * 1024) << entry.path();
        ++formats[result.out.substr(0, result.out.find(' '))];
    }
    // Every kind the generator makes, in the backup's own folders.
    for (const char* format : {"JPEG", "PNG", "GIF", "BMP3"})
        EXPECT_GT(formats[format], 0) << format << ::testing::PrintToString(formats);
}

} // namespace
} // namespace kelvara::reliability
