#include "engine/backup_check.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <unordered_map>

#include "engine/backup_contents.h"
#include "store/file_digests.h"
#include "text/error.h"
#include "text/helpers.h"
#include "text/sha256.h"

namespace kelvara::engine {

namespace fs = std::filesystem;

namespace {

// Why a file is looked at, which words the problem takes and what a repair does.
enum class Role {
    ArticleFile, // a saved article's page
    LinkedFile,  // a picture or document a saved article links to
    Page,        // an essay's or diary's page
    Picture,     // a picture of an essay or diary
    Recorded,    // a file with a recorded digest and no other reason
};

enum class State { Ok, Missing, Empty, NotFile, Changed, Unreadable };

struct Owner {
    std::string kind;
    std::string id;
    Role role;
};

struct FileCheck {
    std::string path;
    const store::RecordedFile* recorded = nullptr;
    bool readLinks = false;
    std::string folder; // for readLinks: where its links start from

    State state = State::Ok;
    std::string detail;
    std::uintmax_t bytesRead = 0;
    std::vector<std::string> links; // the files it links to
};

// An open file, closed when it goes.
class OpenFile {
public:
    explicit OpenFile(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int fd() const { return m_fd; }

    // Reads on from where it is; 0 at the end. Throws kelvara::Error with the system's reason.
    std::size_t read(char* into, std::size_t size)
    {
        while (true) {
            const ssize_t got = ::read(m_fd, into, size);
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                throw Error(std::strerror(errno));
        }
    }

private:
    int m_fd;
};

void compare(FileCheck& check, const std::string& sha256, std::uintmax_t size)
{
    check.bytesRead = size;
    if (check.recorded && (size != check.recorded->size || sha256 != check.recorded->sha256)) {
        check.state = State::Changed;
        if (size != check.recorded->size)
            check.detail = std::to_string(size) + " bytes, " +
                           std::to_string(check.recorded->size) + " when it was written";
    }
}

// Looks at one file: there, a file, not empty, and as recorded; an article's page also
// gives its links. Each file is opened once and read once, front to back.
void run(FileCheck& check)
{
    struct stat st {};
    const bool reads = check.readLinks || check.recorded;
    std::optional<OpenFile> file;
    int failed = 0;
    if (reads) {
        file.emplace(check.path);
        if (file->fd() < 0 || ::fstat(file->fd(), &st) != 0)
            failed = errno;
    } else if (::stat(check.path.c_str(), &st) != 0) {
        failed = errno; // nothing to compare: being there is all
    }
    if (failed != 0) {
        check.state = failed == ENOENT || failed == ENOTDIR ? State::Missing : State::Unreadable;
        check.detail = std::strerror(failed);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        check.state = State::NotFile;
        return;
    }
    // No file the program writes is empty (an article's page holds its byte-order mark).
    if (st.st_size == 0 && !(check.recorded && check.recorded->size == 0)) {
        check.state = State::Empty;
        return;
    }
    if (!reads)
        return;
    try {
        // One digest and one buffer per thread: a check reads thousands of files in a row.
        thread_local text::Sha256 digest;
        constexpr std::size_t kBufferBytes = std::size_t{256} << 10;
        thread_local const std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
        digest.reset();
        std::string html;
        if (check.readLinks)
            html.reserve(static_cast<std::size_t>(st.st_size));
        std::uintmax_t size = 0;
        if (st.st_size > static_cast<off_t>(kBufferBytes))
            ::posix_fadvise(file->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
        while (const std::size_t got = file->read(buffer.get(), kBufferBytes)) {
            const std::string_view bytes(buffer.get(), got);
            digest.add(bytes);
            if (check.readLinks)
                html += bytes;
            size += got;
            // A short read that ends where the file did when it was opened is its end: no
            // read more to be told so, for each of thousands of small files.
            if (got < kBufferBytes && size == static_cast<std::uintmax_t>(st.st_size))
                break;
        }
        if (check.recorded)
            compare(check, digest.finish(), size);
        for (const std::string& link : articleLinks(html))
            check.links.push_back((fs::path(check.folder) / link).lexically_normal().string());
    } catch (const std::exception& e) {
        check.state = State::Unreadable;
        check.detail = e.what();
    }
}

const char* roleName(Role role)
{
    switch (role) {
    case Role::ArticleFile:
        return "article file";
    case Role::LinkedFile:
        return "linked file";
    case Role::Page:
        return "page";
    case Role::Picture:
        return "picture";
    case Role::Recorded:
        return "file";
    }
    return "file";
}

std::string whatIsWrong(Role role, const FileCheck& check)
{
    std::string what = roleName(role);
    switch (check.state) {
    case State::Ok:
        break;
    case State::Missing:
        what += " missing";
        break;
    case State::Empty:
        what += " empty";
        break;
    case State::NotFile:
        what += " is not a file";
        break;
    case State::Changed:
        what += " changed since it was written (its SHA-256 differs)";
        break;
    case State::Unreadable:
        what += " cannot be read";
        break;
    }
    if (!check.detail.empty() && check.state != State::Missing)
        what += ": " + check.detail;
    return what;
}

int kindRank(const std::string& kind)
{
    static const char* const kOrder[] = {"archive", "article", "essay", "diary", "index"};
    for (int i = 0; i < 5; ++i) {
        if (kind == kOrder[i])
            return i;
    }
    return 5;
}

// Ids that are numbers in numeric order, others after them as text.
bool idBefore(const std::string& a, const std::string& b)
{
    long long x = 0;
    long long y = 0;
    const bool numberA =
        !a.empty() && std::from_chars(a.data(), a.data() + a.size(), x).ptr == a.data() + a.size();
    const bool numberB =
        !b.empty() && std::from_chars(b.data(), b.data() + b.size(), y).ptr == b.data() + b.size();
    if (numberA && numberB)
        return x < y;
    if (numberA != numberB)
        return numberA;
    return a < b;
}

// The files to look at, each once however many owners it has. Recorded files are known
// from the start and can be read while the archive is asked who owns them; checks made
// meanwhile wait for the next run.
class Checks {
public:
    explicit Checks(const std::vector<store::RecordedFile>& recorded)
    {
        for (const auto& file : recorded) {
            // An article's page gives its links in the same read.
            const bool page = file.kind == "article" && file.path.ends_with(".html");
            make(store::digestKey(file.path), file.path, page, &file);
        }
        m_recordedChecks = m_checks.size();
    }

    // Names `owner` as an owner of the check of `path`, made when there is none yet or when
    // the one there does not give the links that `readLinks` asks for.
    void add(const std::string& path, const Owner& owner, bool readLinks = false)
    {
        const std::string key = store::digestKey(path);
        auto it = m_index.find(key);
        // Reading readLinks is safe while checks run: no one changes it after it is made.
        if (it == m_index.end())
            it = make(key, path, readLinks, nullptr);
        else if (readLinks && !m_checks[it->second].readLinks)
            it = make(key, path, readLinks, m_checks[it->second].recorded);
        m_owners.emplace_back(it->second, owner);
    }

    // Every recorded file that nothing else owns is owned by what its row names.
    void addRecordedOwners()
    {
        std::vector<bool> owned(m_checks.size(), false);
        for (const auto& [index, owner] : m_owners)
            owned[index] = true;
        for (std::size_t i = 0; i < m_recordedChecks; ++i) {
            if (owned[i])
                continue;
            const store::RecordedFile& file = *m_checks[i].recorded;
            m_owners.emplace_back(
                i, Owner{file.kind.empty() ? "file" : file.kind, file.itemId, Role::Recorded});
        }
    }

    // The checks made since the last run, read by `threads` threads at a time.
    class Run {
    public:
        Run(std::vector<FileCheck*> batch, int threads) : m_batch(std::move(batch))
        {
            // The calling thread joins in at finish().
            for (int i = 1; i < threads && static_cast<std::size_t>(i) < m_batch.size(); ++i)
                m_helpers.emplace_back([this] {
                    for (std::size_t at = m_next++; at < m_batch.size(); at = m_next++) {
                        run(*m_batch[at]);
                        ++m_finished;
                    }
                });
        }
        ~Run()
        {
            m_next = m_batch.size(); // left early: the checks not begun stay undone
            for (auto& helper : m_helpers)
                helper.join();
        }
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

        // Works along until every check is done, telling `progress` now and then.
        void finish(const CheckOptions& options, std::size_t& done, std::size_t total)
        {
            std::size_t shown = 0;
            for (std::size_t at = m_next++; at < m_batch.size(); at = m_next++) {
                run(*m_batch[at]);
                const std::size_t finished = ++m_finished;
                if (options.progress && finished - shown >= 64) {
                    shown = finished;
                    options.progress(done + shown, total);
                }
            }
            for (auto& helper : m_helpers)
                helper.join();
            m_helpers.clear();
            done += m_batch.size();
            if (options.progress)
                options.progress(done, total);
        }

    private:
        std::vector<FileCheck*> m_batch;
        std::atomic<std::size_t> m_next{0};
        std::atomic<std::size_t> m_finished{0};
        std::vector<std::thread> m_helpers;
    };

    // Starts the checks not run yet; until the run is finished only add() may be called.
    std::unique_ptr<Run> start(int threads)
    {
        std::vector<FileCheck*> batch;
        for (std::size_t i = m_run; i < m_checks.size(); ++i)
            batch.push_back(&m_checks[i]);
        m_run = m_checks.size();
        return std::make_unique<Run>(std::move(batch), threads);
    }

    std::size_t size() const { return m_checks.size(); }
    const FileCheck& at(std::size_t index) const { return m_checks[index]; }
    const std::vector<std::pair<std::size_t, Owner>>& owners() const { return m_owners; }

private:
    std::unordered_map<std::string, std::size_t>::iterator make(const std::string& key,
                                                                const std::string& path,
                                                                bool readLinks,
                                                                const store::RecordedFile* recorded)
    {
        FileCheck check;
        check.path = path;
        check.recorded = recorded;
        check.readLinks = readLinks;
        if (readLinks)
            check.folder = fs::path(path).parent_path().string();
        // A deque: checks being read keep their place while others are added.
        m_checks.push_back(std::move(check));
        const auto [it, added] = m_index.insert_or_assign(key, m_checks.size() - 1);
        return it;
    }

    std::unordered_map<std::string, std::size_t> m_index;
    std::deque<FileCheck> m_checks;
    std::size_t m_recordedChecks = 0;
    std::vector<std::pair<std::size_t, Owner>> m_owners;
    std::size_t m_run = 0;
};

// SQLite's own check of the whole archive, on a connection of its own so that it can run
// while the files are read.
std::vector<CheckProblem> checkArchive(const fs::path& file)
{
    std::vector<CheckProblem> problems;
    try {
        // The check reads every page: one sweep ahead of it instead of a read per page.
        if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
            ::close(fd);
        }
        // The full check below covers the quick one an opening makes.
        store::Archive archive(file, store::Archive::Check::SchemaOnly);
        for (const auto& row : archive.query("PRAGMA integrity_check")) {
            const std::string message = row.empty() ? "" : row[0].value_or("");
            if (message != "ok")
                problems.push_back({"archive", "", file.string(), "integrity check: " + message});
        }
    } catch (const std::exception& e) {
        problems.push_back(
            {"archive", "", file.string(), std::string("cannot be checked: ") + e.what()});
    }
    return problems;
}

// Joins a thread however the scope is left.
class Joined {
public:
    explicit Joined(std::thread& thread) : m_thread(thread) {}
    ~Joined()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    Joined(const Joined&) = delete;
    Joined& operator=(const Joined&) = delete;

private:
    std::thread& m_thread;
};

void addNotes(Checks& checks, const std::vector<NoteEntry>& notes, const char* kind)
{
    for (const auto& note : notes) {
        checks.add(note.row.fileName, {kind, note.row.id, Role::Page});
        for (const auto& picture : note.pictures)
            checks.add(picture, {kind, note.row.id, Role::Picture});
    }
}

void repair(store::Archive& archive, const std::string& userIdReal,
            const std::vector<std::pair<Owner, const FileCheck*>>& broken, CheckReport& report)
{
    store::Archive::CommitOnExit commit(archive);
    store::FileDigests digests(archive);
    std::set<std::string> articles;
    std::set<std::tuple<std::string, std::string, std::string>> pictures;
    std::set<std::string> forgotten;
    for (const auto& [owner, check] : broken) {
        if (owner.kind == "article")
            articles.insert(owner.id);
        else if (owner.role == Role::Picture)
            pictures.insert({owner.kind, owner.id, check->path});
        if (forgotten.insert(check->path).second)
            digests.forget(check->path);
    }
    store::ArticleTable articleRows(archive);
    for (const auto& id : articles)
        articleRows.requeue(id, userIdReal);
    for (const auto& [kind, id, path] : pictures) {
        store::NoteTables(archive,
                          kind == "essay" ? store::NoteKind::Essay : store::NoteKind::Diary)
            .markImagePending(id, path, userIdReal);
    }
    report.articlesToFetch = static_cast<int>(articles.size());
    report.picturesToFetch = static_cast<int>(pictures.size());
}

} // namespace

std::vector<std::string> articleLinks(std::string_view html)
{
    std::vector<std::string> links;
    for (const std::string_view prefix : {"../Image/", "../Document/"}) {
        for (std::size_t at = html.find(prefix); at != std::string_view::npos;
             at = html.find(prefix, at + prefix.size())) {
            if (at == 0)
                continue;
            const char before = html[at - 1];
            std::size_t end = std::string_view::npos;
            if (before == '"' || before == '\'') {
                end = html.find(before, at);
            } else if (before == '=') {
                end = html.find_first_of(" \t\r\n>\"'", at);
            } else {
                continue; // text that happens to read like a link
            }
            if (end == std::string_view::npos)
                end = html.size();
            std::string link = text::PathDecode(html.substr(at, end - at));
            const auto cut = link.find_first_of("?#");
            if (cut != std::string::npos)
                link.resize(cut);
            links.push_back(std::move(link));
        }
    }
    return links;
}

CheckReport checkBackup(store::Archive& archive, const std::string& userIdReal,
                        const CheckOptions& options)
{
    CheckReport report;
    std::vector<CheckProblem> archiveProblems;
    std::thread integrity([&] { archiveProblems = checkArchive(archive.file()); });
    const Joined joined(integrity);

    // Reading from a disk gains from a few reads at a time even on one processor.
    const int threads = options.threads > 0 ? options.threads : 4;
    std::size_t done = 0;
    const std::vector<store::RecordedFile> recorded = store::FileDigests(archive).all(userIdReal);
    Checks checks(recorded);
    // The recorded files hold nearly every byte: they are read while the archive says
    // which items there are.
    std::unique_ptr<Checks::Run> run = checks.start(threads);

    const BackupContents contents = readBackupContents(archive, userIdReal);
    for (const auto& [article, categories] : contents.articles) {
        if (article.status != "1")
            continue;
        ++report.articles;
        checks.add(article.fileName, {"article", article.id, Role::ArticleFile}, true);
    }
    addNotes(checks, contents.essays, "essay");
    addNotes(checks, contents.diaries, "diary");
    report.essays = static_cast<int>(contents.essays.size());
    report.diaries = static_cast<int>(contents.diaries.size());
    checks.addRecordedOwners();
    run->finish(options, done, checks.size());
    // The pages no digest named.
    checks.start(threads)->finish(options, done, checks.size());

    // The files the articles link to that no digest named.
    const std::size_t owners = checks.owners().size();
    for (std::size_t i = 0; i < owners; ++i) {
        const auto& [index, owner] = checks.owners()[i];
        if (owner.role != Role::ArticleFile)
            continue;
        // Copied: adding checks grows the owners. The page itself stays put.
        const std::string id = owner.id;
        for (const auto& link : checks.at(index).links)
            checks.add(link, {"article", id, Role::LinkedFile});
    }
    checks.start(threads)->finish(options, done, checks.size());

    integrity.join();
    report.problems = std::move(archiveProblems);
    std::vector<std::pair<Owner, const FileCheck*>> broken;
    std::set<std::tuple<std::string, std::string, std::string>> named;
    for (const auto& [index, owner] : checks.owners()) {
        const FileCheck& check = checks.at(index);
        if (check.state == State::Ok)
            continue;
        if (!named.insert({owner.kind, owner.id, check.path}).second)
            continue;
        report.problems.push_back(
            {owner.kind, owner.id, check.path, whatIsWrong(owner.role, check)});
        broken.emplace_back(owner, &check);
    }
    for (std::size_t i = 0; i < checks.size(); ++i)
        report.bytes += checks.at(i).bytesRead;
    report.files = checks.size();

    std::stable_sort(report.problems.begin(), report.problems.end(),
                     [](const CheckProblem& a, const CheckProblem& b) {
                         if (kindRank(a.kind) != kindRank(b.kind))
                             return kindRank(a.kind) < kindRank(b.kind);
                         if (a.id != b.id)
                             return idBefore(a.id, b.id);
                         return a.path < b.path;
                     });
    if (options.repair && !broken.empty())
        repair(archive, userIdReal, broken, report);
    return report;
}

} // namespace kelvara::engine
