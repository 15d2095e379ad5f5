#include "engine/own_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "engine/backup_contents.h"
#include "engine/backup_paths.h"
#include "engine/manifest.h"
#include "engine/note_page.h"
#include "engine/written_files.h"
#include "store/user_table.h"
#include "text/error.h"
#include "text/helpers.h"
#include "text/sha256.h"

namespace kelvara::engine {

namespace fs = std::filesystem;

namespace {

// True when `path` is a file that holds exactly `bytes`.
bool holds(const fs::path& path, std::string_view bytes)
{
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec)) ||
        fs::file_size(path, ec) != bytes.size() || ec)
        return false;
    std::ifstream in(path, std::ios::binary);
    std::string content(bytes.size(), '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return in && content == bytes;
}

// Writes `bytes` to `path` under a temporary name first, so that no reader ever sees half
// a file. A file that holds them already stays as it is: after a run that changed little,
// most pages are the same. Throws kelvara::Error naming the file and the system's reason.
void writeWhole(const std::string& path, std::string_view bytes)
{
    const fs::path target(path);
    if (holds(target, bytes))
        return;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    fs::path temporary = target;
    temporary += ".new";
    temporary.replace_filename("." + temporary.filename().native());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            const int err = errno;
            fs::remove(temporary, ec);
            throw Error("Cannot write " + path + ": " + std::strerror(err));
        }
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw Error("Cannot write " + path + ": " + ec.message());
    }
}

class Writer {
public:
    explicit Writer(RunContext& run) : m_run(run) {}

    // Writes and records one file; a failure is counted, not thrown.
    bool write(const std::string& path, std::string_view bytes, const char* kind,
               const std::string& id)
    {
        try {
            writeWhole(path, bytes);
            noteWrittenFile(m_run, path, text::sha256Hex(bytes), bytes.size(), kind, id);
            recordWrittenFiles(m_run);
            return true;
        } catch (const std::exception& e) {
            fail(e.what());
            return false;
        }
    }

    void fail(const std::string& why)
    {
        if (m_result.failed++ == 0)
            m_result.error = why;
    }

    OwnFiles& result() { return m_result; }

private:
    RunContext& m_run;
    OwnFiles m_result;
};

// The notes' pictures that are there: a fetch that failed is recorded with the file it
// would have had.
void keepSavedPictures(std::vector<NoteEntry>& notes)
{
    for (auto& note : notes) {
        std::vector<std::string> saved;
        for (auto& picture : note.pictures) {
            std::error_code ec;
            if (fs::is_regular_file(picture, ec))
                saved.push_back(std::move(picture));
        }
        note.pictures = std::move(saved);
    }
}

// An essay's or diary's page as it was written, or why it was not.
struct WrittenPage {
    std::string path;
    std::string sha256;
    std::uintmax_t size = 0;
    const char* kind = nullptr;
    std::string id;
    std::string error; // empty: written
};

// Makes and writes the pages of `notes`. It touches only the files and what it is given, not
// the archive, so that it can run beside the run's thread.
void writeNotePages(const std::string& root, const std::vector<NoteEntry>& notes,
                    store::NoteKind kind, std::vector<WrittenPage>& written)
{
    const char* fileKind = kind == store::NoteKind::Essay ? kEssayFiles : kDiaryFiles;
    const auto index = indexPageOf(root);
    for (const auto& note : notes) {
        WrittenPage& page = written.emplace_back();
        page.path = note.row.fileName;
        page.kind = fileKind;
        page.id = note.row.id;
        try {
            const std::string folder = fs::path(page.path).parent_path().string();
            if (!pathInside(root, page.path)) {
                page.error = "The page of " + std::string(fileKind) + " " + note.row.id +
                             " would lie outside the save folder: " + page.path;
                continue;
            }
            std::vector<std::string> pictures;
            for (const auto& picture : note.pictures) {
                if (auto link = relativeLink(root, folder, picture))
                    pictures.push_back(std::move(*link));
            }
            const std::string bytes = notePage(kind, note.row.createDate, note.row.content,
                                               pictures, relativeLink(root, folder, index));
            writeWhole(page.path, bytes);
            page.sha256 = text::sha256Hex(bytes);
            page.size = bytes.size();
        } catch (const std::exception& e) {
            page.error = e.what();
        }
    }
}

// The essay and diary pages, written on a thread of their own while the run's thread does
// the index: at the end of a run nothing else keeps the second processor busy.
class NotePages {
public:
    NotePages(std::string root, const BackupContents& contents)
        : m_root(std::move(root)), m_contents(contents)
    {
        try {
            m_thread = std::thread([this] { write(); });
        } catch (const std::system_error&) {
            write(); // no thread to be had: written here and now
        }
    }
    ~NotePages()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    NotePages(const NotePages&) = delete;
    NotePages& operator=(const NotePages&) = delete;

    // Waits for the pages, then records each one written and counts each one not.
    void finish(RunContext& run, Writer& writer)
    {
        if (m_thread.joinable())
            m_thread.join();
        for (const WrittenPage& page : m_written) {
            if (page.error.empty())
                noteWrittenFile(run, page.path, page.sha256, page.size, page.kind, page.id);
            else
                writer.fail(page.error);
        }
        if (!m_error.empty())
            writer.fail(m_error);
        recordWrittenFiles(run);
    }

private:
    void write() noexcept
    {
        try {
            writeNotePages(m_root, m_contents.essays, store::NoteKind::Essay, m_written);
            writeNotePages(m_root, m_contents.diaries, store::NoteKind::Diary, m_written);
        } catch (const std::exception& e) {
            m_error = e.what(); // out of memory, say: the pages not reached count as one
        }
    }

    const std::string m_root;
    const BackupContents& m_contents;
    std::vector<WrittenPage> m_written;
    std::string m_error;
    std::thread m_thread;
};

} // namespace

std::string indexPageOf(const std::string& saveRoot)
{
    return (fs::path(saveRoot) / kIndexPageName).string();
}

std::optional<std::string> backupIndexOf(store::Archive& archive, const std::string& userIdReal)
{
    const auto root = store::UserTable(archive).savePath(userIdReal);
    if (!root || root->empty())
        return std::nullopt;
    const std::string index = indexPageOf(*root);
    std::error_code ec;
    if (!fs::is_regular_file(index, ec))
        return std::nullopt;
    return index;
}

OwnFiles writeOwnFiles(RunContext& run, IndexRunEnd end)
{
    Writer writer(run);
    const std::string& root = run.settings.saveRoot;
    const std::string& uid = run.settings.userIdReal;
    try {
        // One commit for all the digests: the files are local and quick to write.
        store::Archive::CommitOnExit commit(run.archive);
        recordWrittenFiles(run); // what the stages left noted
        BackupContents contents = readBackupContents(run.archive, uid);
        keepSavedPictures(contents.essays);
        keepSavedPictures(contents.diaries);
        run.pump();
        {
            NotePages pages(root, contents);
            const fs::path folder(root);
            writer.write((folder / kIndexDataName).string(),
                         indexData(contents, root, uid, text::UtcDateText(), end), kIndexFiles, "");
            writer.write((folder / kIndexStyleName).string(), indexStyle(), kIndexFiles, "");
            const std::string index = indexPageOf(root);
            if (writer.write(index, indexPage(), kIndexFiles, ""))
                writer.result().index = index;
            pages.finish(run, writer);
        }
        run.pump();

        // Last, so that it lists every file above; not recorded: it is the record.
        writeWhole((fs::path(root) / kManifestName).string(),
                   manifestText(run.digests->inside(uid, root), root));
    } catch (const std::exception& e) {
        writer.fail(e.what());
    }
    return writer.result();
}

} // namespace kelvara::engine
