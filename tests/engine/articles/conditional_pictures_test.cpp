// A later run asks the service whether an essay's or diary's picture changed instead of
// fetching it whole, but only for a file that still holds what was written: a 304 leaves
// the backup exactly as a download of the same bytes would.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "run_fixture.h"

namespace kelvara::engine::testing {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

json withPictures()
{
    json acc = account(json::array());
    acc.erase("essaynum");
    acc["essay_categories"] = json::array({{{"id", "1"}, {"parent", "0"}, {"name", "随笔"}}});
    const std::vector<std::string> kinds = {"jpeg", "png", "gif"};
    for (int k = 0; k < 2; ++k) {
        const std::string essay = std::to_string(5001 + k);
        const std::string diary = std::to_string(9001 + k);
        json essayImages = json::array();
        json diaryImages = json::array();
        for (int n = 1; n <= 2; ++n) {
            // The kind index is (k + n) % 3: item 0 gets png then gif, and item 1 gets gif then
            // jpeg. This mixes the formats across the pass.
            const auto kind = kinds[static_cast<std::size_t>((k + n) % 3)];
            essayImages.push_back({{"url", "/essay/" + essay + "_" + std::to_string(n)},
                                   {"kind", kind},
                                   {"size", 900}});
            diaryImages.push_back({{"url", "/diary/" + diary + "_" + std::to_string(n)},
                                   {"kind", kind},
                                   {"size", 800}});
        }
        acc["essays"].push_back({{"id", essay},
                                 {"category", "1"},
                                 {"content", "随笔" + essay},
                                 {"essaytime", 1496224800LL + 86400LL * 40 * k},
                                 {"images", essayImages}});
        acc["diaries"].push_back({{"id", diary},
                                  {"content", "日记" + diary},
                                  {"diarytime", 1496224800LL + 86400LL * 40 * k},
                                  {"images", diaryImages}});
    }
    return acc;
}

// Lowercases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Matches the header name regardless of case and returns "" when the header is absent, so an empty
// result means the request did not send it.
std::string header(const json& request, const std::string& name)
{
    for (const auto& [key, value] : request["headers"].items()) {
        if (lower(key) == lower(name))
            return value.get<std::string>();
    }
    return "";
}

// Turns each image row into one "field|field|…" line with "<null>" for NULL. The rowid order makes
// two snapshots comparable line by line, numbering included.
std::vector<std::string> pictureRows(RunFixture& fx)
{
    std::vector<std::string> lines;
    for (const char* sql : {"select EssayID, ImageUrl, FileName, StatusCN, Status from "
                            "T_EssayImages order by rowid",
                            "select DiaryID, ImageUrl, FileName, StatusCN, Status from "
                            "T_DiaryImages order by rowid"}) {
        for (const auto& row : fx.archive().query(sql)) {
            std::string line;
            for (const auto& field : row)
                line += field.value_or("<null>") + "|";
            lines.push_back(line);
        }
    }
    return lines;
}

// Path of every picture file -> its bytes.
std::map<std::string, std::string> pictureFiles(RunFixture& fx)
{
    std::map<std::string, std::string> files;
    // Only regular files directly inside an Essay or Diary folder count as pictures; the .html
    // pages there are skipped.
    for (const auto& e : fs::recursive_directory_iterator(fx.saveRoot())) {
        if (e.is_regular_file() && e.path().extension() != ".html" &&
            (e.path().parent_path().filename() == "Essay" ||
             e.path().parent_path().filename() == "Diary"))
            files[e.path().string()] = readFile(e.path());
    }
    return files;
}

// ImageUrl holds the full address, so the location is matched as a suffix. A "<null>" answer means
// this table has no match, and the next table is tried; "" means neither has one.
std::string fileOf(RunFixture& fx, const std::string& location)
{
    for (const char* table : {"T_EssayImages", "T_DiaryImages"}) {
        const std::string name =
            fx.scalar(std::string("select FileName from ") + table + " where ImageUrl like :l",
                      {{"l", "%" + location}});
        if (name != "<null>")
            return name;
    }
    return "";
}

TEST(ConditionalPictures, OnlyUnchangedFilesThatStillMatchAreKept)
{
    struct Case {
        const char* name;
        const char* changedOnService; // its picture gets other bytes; empty: none
        const char* damagedOnDisk;    // its file gets other bytes; empty: none
    };
    for (const Case& c : {Case{"nothing changed", "", ""},
                          Case{"a picture changed on the service", "/essay/5002_1", ""},
                          Case{"a file damaged in the backup", "", "/diary/9001_2"}}) {
        SCOPED_TRACE(c.name);
        RunFixture fx(withPictures());
        // Both runs use four jobs, so the conditional requests are also exercised with fetches in
        // parallel.
        const auto jobs = [](RunOptions& options) { options.jobs = 4; };
        ASSERT_EQ(fx.run(false, jobs).end, RunEnd::Completed);
        const auto rowsBefore = pictureRows(fx);
        const auto filesBefore = pictureFiles(fx);
        // Eight is two essays plus two diaries, each with two distinct locations.
        ASSERT_EQ(filesBefore.size(), 8u);
        // The write times are recorded so the test can prove that a 304 left a file untouched
        // rather than rewriting the same bytes.
        std::map<std::string, fs::file_time_type> timesBefore;
        for (const auto& [path, bytes] : filesBefore)
            timesBefore[path] = fs::last_write_time(path);
        const std::string digestsBefore =
            fx.scalar("select group_concat(Path || Sha256, ',') from (select * from "
                      "K_FileDigest where Kind in ('essay', 'diary') and Path not like '%.html' "
                      "order by Path)");

        std::set<std::string> fetchedWhole; // paths of the pictures asked for unconditionally
        std::set<std::string> changed;      // ... and those the service changed
        // A non-empty string has a nonzero first character, which is how each case marks "none"
        // with "".
        if (*c.changedOnService) {
            fx.service().changeResource(c.changedOnService);
            changed.insert(c.changedOnService);
        }
        std::string damagedFile;
        if (*c.damagedOnDisk) {
            damagedFile = fileOf(fx, c.damagedOnDisk);
            ASSERT_FALSE(damagedFile.empty());
            // Appending one byte makes the file differ from its recorded digest, so the next run
            // must fetch this picture whole.
            std::ofstream(damagedFile, std::ios::binary | std::ios::app) << "x";
            fetchedWhole.insert(c.damagedOnDisk);
        }
        // Clearing the log keeps only the second run's requests for the checks below.
        fx.service().resetLog();
        ASSERT_EQ(fx.run(false, jobs).end, RunEnd::Completed);

        // Every picture was asked for again: whole where the file cannot be trusted, else
        // with the ETag of the earlier answer and the file's time; 304 unless it changed.
        const json asked = fx.service().requests("resource");
        ASSERT_EQ(asked.size(), 8u);
        for (const json& request : asked) {
            const std::string path = request["path"];
            SCOPED_TRACE(path);
            // For example, with 9001_2 damaged, that request carries neither header and gets 200.
            // With 5002_1 changed, that request is conditional but still gets 200. Every other
            // request gets 304.
            const bool conditional = fetchedWhole.count(path) == 0;
            EXPECT_EQ(!header(request, "If-None-Match").empty(), conditional);
            EXPECT_EQ(!header(request, "If-Modified-Since").empty(), conditional);
            const int status = request["status"];
            EXPECT_EQ(status, conditional && changed.count(path) == 0 ? 304 : 200);
        }

        // The rows as after the first run: done, same names, same numbering.
        EXPECT_EQ(pictureRows(fx), rowsBefore);
        const auto filesAfter = pictureFiles(fx);
        ASSERT_EQ(filesAfter.size(), filesBefore.size());
        for (const auto& [path, bytes] : filesBefore) {
            SCOPED_TRACE(path);
            ASSERT_EQ(filesAfter.count(path), 1u);
            // The rows are unchanged, so looking up the file name after the second run still names
            // the same file.
            const bool changedHere = *c.changedOnService && path == fileOf(fx, c.changedOnService);
            if (changedHere) {
                EXPECT_NE(filesAfter.at(path), bytes);
                // The new body must contain the marker "changed 1", not merely differ from the old
                // bytes.
                EXPECT_NE(filesAfter.at(path).find("changed 1"), std::string::npos);
            } else {
                // The damaged one is whole again; the others were not written at all.
                EXPECT_TRUE(filesAfter.at(path) == bytes);
                // The damaged file was rewritten, so its time is not compared; only its bytes must
                // be back.
                if (path != damagedFile) {
                    EXPECT_TRUE(fs::last_write_time(path) == timesBefore.at(path));
                }
            }
        }
        const std::string digestsAfter =
            fx.scalar("select group_concat(Path || Sha256, ',') from (select * from "
                      "K_FileDigest where Kind in ('essay', 'diary') and Path not like '%.html' "
                      "order by Path)");
        // Repairing the damaged file restores its old digest, so the digests differ only when the
        // service changed a picture.
        if (*c.changedOnService)
            EXPECT_NE(digestsAfter, digestsBefore);
        else
            EXPECT_EQ(digestsAfter, digestsBefore);
        // Every row is back at status 1, whichever case ran.
        EXPECT_EQ(fx.scalar("select count(*) from T_EssayImages where Status<>1"), "0");
        EXPECT_EQ(fx.scalar("select count(*) from T_DiaryImages where Status<>1"), "0");

        // A third run: the changed picture is now unchanged under its new ETag.
        fx.service().resetLog();
        ASSERT_EQ(fx.run(false, jobs).end, RunEnd::Completed);
        // The changed picture now has a fresh ETag and the repaired file matches its digest, so
        // all eight requests get 304.
        for (const json& request : fx.service().requests("resource"))
            EXPECT_EQ(request["status"], 304) << request["path"];
        EXPECT_EQ(pictureFiles(fx), filesAfter);
    }
}

} // namespace
} // namespace kelvara::engine::testing
