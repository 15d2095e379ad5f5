/*
 * Parses the kelvara-backup command line into Options and sends it to one of four commands
 * (backup, log, search, verify); each first resolves the home folder and the service
 * configuration, then opens the archive. Results go to the terminal's out stream and diagnostics
 * to its err stream. backup picks a login name and a password, logs in and starts an
 * engine::BackupRun through a CliRunHost. It then turns the run's outcome into an exit status and
 * into gap lines that say what the backup lacks. requestStop sets m_stopRequested, which the
 * login, the run host and the search progress callback read, and ends a running transfer through
 * m_control.
 */
#include "app/cli_app.h"

#include <charconv>
#include <cstdlib>
#include <iostream>

#include "app/cli_host.h"
#include "app/version.h"
#include "engine/archive_search.h"
#include "engine/backup_check.h"
#include "engine/backup_run.h"
#include "engine/log_queries.h"
#include "engine/viewer_data.h"
#include "login/login_service.h"
#include "service/config.h"
#include "store/archive.h"
#include "store/home.h"
#include "store/settings_files.h"
#include "store/user_table.h"
#include "text/error.h"
#include "text/notice.h"

namespace kelvara::app {

namespace fs = std::filesystem;

// The parsed command line. The defaults match the usage text: 30 list retries, a 60000 ms
// time-out, 20 search hits, remembering the password and listing both downloaded and failed rows.
struct CommandLine::Options {
    std::optional<fs::path> home;
    std::optional<fs::path> config;
    std::string command;
    std::optional<std::string> login;
    std::optional<std::string> dir;
    bool reset = false;
    bool passwordStdin = false;
    bool remember = true;
    int maxListRetries = 30;
    int retryWaitMs = 1000;
    int timeoutMs = 60000;
    // Left empty unless --busy-wait-ms is given, so that the archive keeps its own busy limit;
    // backup calls setBusyLimit only when this holds a value.
    std::optional<int> busyWaitMs;
    std::optional<int> jobs; // else [download] jobs of kelvara.ini
    engine::LogFilter filter = engine::LogFilter::Both;
    int limit = 20;
    std::vector<std::string> words;
    bool repair = false;
};

namespace {

// Accepts only a whole string of decimal digits. "12x" fails because end stops short of the
// string's end, and " 5" and "+5" fail because from_chars takes no blank or plus sign. "-3" parses
// but is refused by value < 0, and a number too big for int gives result_out_of_range and so
// nullopt.
std::optional<int> parseCount(const std::string& text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// counted(1, "page", "pages") gives "1 page" and counted(3, ...) gives "3 pages"; zero also takes
// the plural form.
std::string counted(int n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The reason of the first of `n` failures, as the end of a line.
std::string firstOf(int n, const std::string& reason)
{
    // An empty reason adds nothing, so the line simply ends. With the reason "timeout", n = 1
    // gives ": timeout" and n = 3 gives " (the first: timeout)".
    if (reason.empty())
        return "";
    return n == 1 ? ": " + reason : " (the first: " + reason + ")";
}

// Trims only blanks, not tabs or line breaks, so that the run summary printed before '\n' carries
// no trailing spaces.
std::string withoutTrailingBlanks(std::string line)
{
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// What every command needs before it opens the archive: the absolute home folder and the loaded
// service configuration.
struct Environment {
    fs::path home;
    service::Config config;
};

// Used first by all four commands. A configuration that cannot be loaded throws, and run's catch
// turns that into kExitError.
Environment prepare(const std::optional<fs::path>& home, const std::optional<fs::path>& config,
                    const fs::path& executableDir)
{
    Environment env;
    env.home = fs::absolute(store::resolveHome(home, executableDir));
    env.config = service::loadConfig(config ? *config : env.home / service::kConfigFileName);
    return env;
}

// The user whose archive rows a listing shows: by login name, else the one who logged in
// last; nullopt when there is none.
store::Value listedUser(store::Archive& archive, const std::optional<std::string>& login)
{
    // A given login name is normalised by normalLoginName before the lookup, so it matches however
    // the user typed it; without one, the last user to log in is taken.
    store::UserTable users(archive);
    if (!login)
        return users.lastUserIdReal();
    if (const auto ids = users.ids(store::normalLoginName(*login)))
        return ids->userIdReal;
    return std::nullopt;
}

std::string noUserMessage(const std::optional<std::string>& login)
{
    return login ? "no user " + *login + " in the archive" : "no user has logged in yet";
}

// A field of a tab-separated line: no tab or line break of its own.
std::string field(std::string text)
{
    // Keeps each output record on one line and its columns in place. The length never changes, so
    // "a\tb" becomes "a b".
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

// Without colours or a terminal, the matched words stand between brackets.
std::string bracketed(const std::vector<store::ExcerptPart>& excerpt)
{
    // The parts {"old ", false} and {"house", true} give "old [house]".
    std::string line;
    for (const auto& part : excerpt)
        line += part.match ? "[" + part.text + "]" : part.text;
    return line;
}

} // namespace

// Only a completed run distinguishes a full backup from one with gaps, by outcome.hasGaps().
int exitStatus(const engine::RunOutcome& outcome)
{
    switch (outcome.end) {
    case engine::RunEnd::Refused:
        return kExitRunRefused;
    case engine::RunEnd::Failed:
        return kExitError;
    case engine::RunEnd::Completed:
        return outcome.hasGaps() ? kExitGaps : kExitCompleted;
    case engine::RunEnd::Stopped:
        return kExitStopped;
    }
    // Reached only by a RunEnd value outside the listed cases.
    return kExitError;
}

// Builds one line per kind of gap, articles first, then essays, then diaries; the vector is empty
// when nothing is missing.
std::vector<std::string> gapLines(const engine::RunOutcome& outcome)
{
    std::vector<std::string> lines;
    const engine::StageResult& articles = outcome.articles;
    // An unreachable article stage gets one of two messages, depending on whether the category
    // list, which the article fetches need, was lost too.
    if (articles.end == engine::StageEnd::Unreachable) {
        lines.push_back(articles.categoriesLost
                            ? "the category list could not be fetched, and without it no "
                              "article was: " +
                                  articles.listFailure
                            : "the article list could not be fetched: " + articles.listFailure);
    }
    if (articles.items.failed > 0) {
        lines.push_back(counted(articles.items.failed, "article", "articles") +
                        " could not be downloaded" +
                        firstOf(articles.items.failed, articles.items.firstFailure) +
                        "; \"log --failed\" lists them with their reasons");
    }
    const engine::StageResult& essays = outcome.essays;
    // The else means an unreachable essay stage reports only that; lost pages are not reported on
    // top of it.
    if (essays.end == engine::StageEnd::Unreachable) {
        lines.push_back("the essay categories, and with them the essay list, could not be "
                        "fetched: " +
                        essays.listFailure);
    } else if (essays.listsLost > 0) {
        lines.push_back(counted(essays.listsLost, "page", "pages") +
                        " of the essay list could not be fetched" +
                        firstOf(essays.listsLost, essays.listFailure));
    }
    if (essays.pictures.failed > 0) {
        lines.push_back(counted(essays.pictures.failed, "essay picture", "essay pictures") +
                        " could not be saved" +
                        firstOf(essays.pictures.failed, essays.pictures.firstFailure));
    }
    const engine::StageResult& diaries = outcome.diaries;
    // Diaries are judged only by failed list requests; no Unreachable case is checked for them.
    if (diaries.listsLost > 0) {
        lines.push_back(counted(diaries.listsLost, "request", "requests") +
                        " of the diary list failed" +
                        firstOf(diaries.listsLost, diaries.listFailure));
    }
    if (diaries.pictures.failed > 0) {
        lines.push_back(counted(diaries.pictures.failed, "diary picture", "diary pictures") +
                        " could not be saved" +
                        firstOf(diaries.pictures.failed, diaries.pictures.firstFailure));
    }
    return lines;
}

CommandLine::CommandLine(Terminal terminal, fs::path executableDir)
    : m_terminal(std::move(terminal)), m_executableDir(std::move(executableDir))
{
}

std::string CommandLine::usage()
{
    return "Usage:\n"
           "  kelvara-backup [--home DIR] [--config FILE] backup [--login NAME] [--dir FOLDER]\n"
           "                 [--reset] [--password-stdin] [--no-remember] [--max-list-retries N]\n"
           "                 [--jobs N]\n"
           "  kelvara-backup [--home DIR] [--config FILE] log [--downloaded | --failed]\n"
           "                 [--login NAME]\n"
           "  kelvara-backup [--home DIR] [--config FILE] search [--login NAME] [--limit N]\n"
           "                 TEXT...\n"
           "  kelvara-backup [--home DIR] [--config FILE] verify [--login NAME] [--repair]\n"
           "  kelvara-backup --help | --version\n"
           "\n"
           "backup   logs in and backs up the account's articles, essays and diaries into\n"
           "         FOLDER (default: the folder of the last run). Without --login: the user\n"
           "         who logged in last. The password is read from standard input with\n"
           "         --password-stdin, else the remembered one is used, else it is asked for\n"
           "         on the terminal (never read from anything else). Resumes the last run\n"
           "         unless --reset.\n"
           "         --max-list-retries N: give up after N failed article list requests in a\n"
           "         row (default 30; 0 retries for ever).\n"
           "         --jobs N: fetch up to N articles and pictures at a time (1 to 32;\n"
           "         default: jobs in section [download] of kelvara.ini, which the windows'\n"
           "         \"同时下载\" keeps, else 4); the archive and the files are the same as\n"
           "         with 1.\n"
           "         Each run also writes index.html (open it in a browser), a page for every\n"
           "         essay and diary, and SHA256SUMS (the digests sha256sum checks) into the\n"
           "         backup.\n"
           "log      lists the downloaded and failed articles: id, title and save date,\n"
           "         separated by tabs; with --failed a fourth column says why each failed\n"
           "         (empty for failures recorded by older versions). Without --login: the\n"
           "         user who logged in last.\n"
           "search   finds the articles, essays and diaries that hold every word of TEXT\n"
           "         (words separated by blanks, in any order; Latin letters in either case;\n"
           "         words of one or two characters too). One hit per line, best first (more\n"
           "         matches, then newer): kind (article, essay or diary), id, title (of an\n"
           "         essay or diary its first 30 characters), date and an excerpt with the\n"
           "         matched words in [brackets], separated by tabs. --limit N: at most N\n"
           "         hits (default 20). Without --login: the user who logged in last. An\n"
           "         archive from before the search index is indexed first, with progress\n"
           "         on standard error. Words that begin with \"-\" follow \"--\".\n"
           "verify   checks the backup without the network: the archive, every downloaded\n"
           "         article and the pictures and documents it links to, every essay and diary\n"
           "         page and its pictures, every file against the SHA-256 recorded when it was\n"
           "         written. One line per problem (kind, id, path, what is wrong, separated by\n"
           "         tabs), then a summary. Without --login: the user who logged in last.\n"
           "         --repair: the next backup fetches the broken articles and pictures again.\n"
           "\n"
           "--home DIR     the program's home folder (archive, settings, kelvara.ini)\n"
           "--config FILE  the service configuration (default: DIR/kelvara.ini)\n"
           "--retry-wait-ms N  testing aid: milliseconds per second of the list retry waits\n"
           "                   and of the waits for a busy service\n"
           "--timeout-ms N     testing aid: the time-out of every request of the run\n"
           "--busy-wait-ms N   testing aid: how long a statement waits for an archive that\n"
           "                   another program holds locked (default 5 minutes)\n"
           "--help         this text; --version: the program's version\n"
           "\n"
           "Ctrl-C (or SIGTERM) stops a run cleanly, ending a transfer in progress at once;\n"
           "a second Ctrl-C a second later ends the program at once. An archive that another\n"
           "program holds locked is waited for up to 5 minutes.\n"
           "\n"
           "Exit status: 0 completed (everything the service listed is in the backup),\n"
           "1 error (also: the login check could not reach the service; the archive is\n"
           "damaged, lacks a table or column, stayed locked or its disk is full), 2 usage,\n"
           "3 login refused by the service, 4 run refused (no folder, a folder that cannot\n"
           "be written, another run of the same account in this archive), 5 run stopped\n"
           "(also during the login check), 6 completed with gaps: something could not be\n"
           "fetched or saved; the last lines on standard error say what, one line per kind,\n"
           "and \"log --failed\" lists the failed articles with their reasons. search:\n"
           "0 found, 1 nothing found (or an error, said on standard error), 2 usage,\n"
           "5 stopped while indexing. verify: 0 all well, 6 problems found, 1 error.\n";
}

// Prints the message, a blank line and the whole usage text to err. The number lambda in run calls
// it and drops the status, returning nullopt so that its caller returns kExitUsage itself.
int CommandLine::usageError(const std::string& message)
{
    m_terminal.err << "kelvara-backup: " << message << "\n\n" << usage() << std::flush;
    return kExitUsage;
}

// The flag is set before the transfer is stopped, so any code polling it sees the stop. stopNow is
// called only while m_control says a run is going, and with StopCause::Signal, which backup later
// reports as "stopped on request".
void CommandLine::requestStop() noexcept
{
    m_stopRequested.store(true);
    if (m_control.running())
        m_control.stopNow(engine::StopCause::Signal);
}

// One pass over the arguments. Before the command word only --home, --config, --help, --version
// and a command are accepted; after it, each option is checked against that command.
int CommandLine::run(const std::vector<std::string>& args)
{
    Options options;
    std::size_t i = 0;
    // Moves i onto the option's value, so the loop's ++i then steps past it. When the option is
    // the last argument it returns nullopt and leaves i unchanged.
    auto value = [&]() -> std::optional<std::string> {
        if (i + 1 >= args.size())
            return std::nullopt;
        return args[++i];
    };

    bool wordsOnly = false;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // This test comes before --help, so "search -- --help" searches for "--help". After
        // "search", any argument not starting with "-" is a word, even "backup".
        if (wordsOnly || (options.command == "search" && !a.starts_with("-"))) {
            options.words.push_back(a);
            continue;
        }
        if (options.command == "search" && a == "--") {
            wordsOnly = true;
            continue;
        }
        // --help or --version prints and returns 0 at once, wherever it stands before "--".
        if (a == "--help" || a == "-h") {
            m_terminal.out << usage() << std::flush;
            return kExitCompleted;
        }
        if (a == "--version") {
            m_terminal.out << "kelvara-backup " << kVersion << '\n' << std::flush;
            return kExitCompleted;
        }
        // A second command word after the first one lands in the final else here and is reported
        // as an unknown option of the first command.
        if (!options.command.empty()) {
            // The value is taken before the option is checked against the command, so "log --dir
            // x" consumes x and then reports --dir as unknown for log.
            if (a == "--login" || a == "--dir" || a == "--max-list-retries" ||
                a == "--retry-wait-ms" || a == "--timeout-ms" || a == "--busy-wait-ms" ||
                a == "--jobs" || a == "--limit") {
                const auto v = value();
                if (!v)
                    return usageError(a + " needs a value");
                // A number option's value, within its range; nullopt after a usage error.
                const auto number = [&](int least,
                                        std::optional<int> most = {}) -> std::optional<int> {
                    const auto n = parseCount(*v);
                    if (n && *n >= least && (!most || *n <= *most))
                        return n;
                    const std::string range =
                        most ? "from " + std::to_string(least) + " to " + std::to_string(*most)
                             : "of " + std::to_string(least) + " or more";
                    usageError(a + " needs a number " + range + ", not \"" + *v + "\"");
                    return std::nullopt;
                };
                std::optional<int> n;
                // --login is taken for every command; an empty value passes here and is refused
                // after the loop.
                if (a == "--login") {
                    options.login = *v;
                } else if (options.command == "search" && a == "--limit") {
                    if (!(n = number(1)))
                        return kExitUsage;
                    options.limit = *n;
                } else if (a == "--dir" && options.command == "backup") {
                    options.dir = *v;
                } else if (options.command == "backup" && a == "--jobs") {
                    if (!(n = number(1, engine::kMaxJobs)))
                        return kExitUsage;
                    options.jobs = *n;
                } else if (options.command == "backup" &&
                           (a == "--timeout-ms" || a == "--busy-wait-ms")) {
                    if (!(n = number(1)))
                        return kExitUsage;
                    if (a == "--timeout-ms")
                        options.timeoutMs = *n;
                    else
                        options.busyWaitMs = *n;
                } else if (options.command == "backup" && a != "--dir") {
                    // Zero is allowed here; the ternary below chooses which field receives the
                    // number.
                    if (!(n = number(0)))
                        return kExitUsage;
                    (a == "--max-list-retries" ? options.maxListRetries : options.retryWaitMs) = *n;
                } else {
                    return usageError("unknown option for " + options.command + ": " + a);
                }
            } else if (options.command == "backup" && a == "--reset") {
                options.reset = true;
            } else if (options.command == "backup" && a == "--password-stdin") {
                options.passwordStdin = true;
            } else if (options.command == "backup" && a == "--no-remember") {
                options.remember = false;
            } else if (options.command == "verify" && a == "--repair") {
                options.repair = true;
            } else if (options.command == "log" && (a == "--downloaded" || a == "--failed")) {
                const auto filter =
                    a == "--downloaded" ? engine::LogFilter::Downloaded : engine::LogFilter::Failed;
                // Giving the same filter twice is accepted; only --downloaded together with
                // --failed is refused.
                if (options.filter != engine::LogFilter::Both && options.filter != filter)
                    return usageError("--downloaded and --failed exclude each other");
                options.filter = filter;
            } else {
                return usageError("unknown option for " + options.command + ": " + a);
            }
        } else if (a == "--home" || a == "--config") {
            const auto v = value();
            // An empty value is refused as well, because it would become an empty path.
            if (!v || v->empty())
                return usageError(a + " needs a value");
            (a == "--home" ? options.home : options.config) = fs::path(*v);
        } else if (a == "backup" || a == "log" || a == "search" || a == "verify") {
            options.command = a;
        } else {
            // rfind("-", 0) == 0 tests whether the argument starts with "-", which decides between
            // an unknown option and an unknown command.
            return usageError(a.rfind("-", 0) == 0 ? "unknown option: " + a
                                                   : "unknown command: " + a);
        }
    }

    if (options.command.empty())
        return usageError("no command given");
    // Exceptions from the commands, such as configuration loading or archive opening, become one
    // line on err and kExitError.
    try {
        if (options.login && options.login->empty())
            return usageError("--login needs a value");
        if (options.command == "backup")
            return backup(options);
        if (options.command == "search") {
            if (options.words.empty())
                return usageError("search needs the TEXT to look for");
            return search(options);
        }
        if (options.command == "verify")
            return verify(options);
        // Only log is left, since the loop accepts no other command word.
        return log(options);
    } catch (const std::exception& e) {
        m_terminal.err << "kelvara-backup: " << e.what() << '\n' << std::flush;
        return kExitError;
    }
}

// The steps run in order: environment, archive, login name, password, login check, backup run,
// viewer files and then the report. Each step that fails returns its own exit status before the
// next one starts.
int CommandLine::backup(const Options& options)
{
    const Environment env = prepare(options.home, options.config, m_executableDir);
    store::Archive archive(env.home / store::kArchiveFileName);
    if (options.busyWaitMs)
        archive.setBusyLimit(std::chrono::milliseconds(*options.busyWaitMs));
    // Without --login: the user who logged in last, as a scheduled run needs.
    std::string name;
    if (options.login) {
        name = *options.login;
    } else if (auto last = store::UserTable(archive).lastLoginName(); last && !last->empty()) {
        name = *last;
    } else {
        m_terminal.err << "kelvara-backup: no user has logged in yet: give --login NAME\n"
                       << std::flush;
        return kExitError;
    }

    std::string password;
    // Reads exactly one line. A trailing CR from CRLF input is dropped, and an empty line is
    // passed on as an empty password.
    if (options.passwordStdin) {
        std::getline(m_terminal.in, password);
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
    } else if (auto remembered =
                   store::UserTable(archive).rememberedHash(store::normalLoginName(name));
               remembered && !remembered->empty()) {
        // A login accepts the stored hash as typed.
        password = *remembered;
    } else {
        std::optional<std::string> typed;
        // readSecret may be unset, for example without a terminal; typed then stays nullopt and
        // the command ends with kExitError.
        if (m_terminal.readSecret)
            typed = m_terminal.readSecret("Password for " + name + ": ");
        if (!typed) {
            m_terminal.err << "kelvara-backup: no password for " << name
                           << ": none is remembered; use --password-stdin, or run on a terminal\n"
                           << std::flush;
            return kExitError;
        }
        password = *typed;
    }

    login::LoginService loginService(archive, env.config, env.home);
    // The stop predicate reads m_stopRequested, so a Ctrl-C during the login check comes back as
    // outcome.stopped.
    const auto outcome = loginService.login(name, password, options.remember,
                                            [this] { return m_stopRequested.load(); });
    // The order of these checks decides the exit status. An error gives 1, a stop gives 5, a
    // notice with a check failure gives 1, a notice alone gives 3 and a missing context gives 1.
    if (!outcome.error.empty()) {
        m_terminal.err << "kelvara-backup: " << outcome.error << '\n' << std::flush;
        return kExitError;
    }
    if (outcome.stopped) {
        m_terminal.err << "kelvara-backup: stopped on request during the login check\n"
                       << std::flush;
        return kExitStopped;
    }
    if (outcome.notice && !outcome.checkFailure.empty()) {
        // Not the service's refusal: a script must not take it for a wrong password.
        m_terminal.err << "kelvara-backup: the login check failed: " << outcome.checkFailure << '\n'
                       << std::flush;
        return kExitError;
    }
    if (outcome.notice) {
        m_terminal.err << noticeMessage(*outcome.notice) << '\n' << std::flush;
        return kExitLoginRefused;
    }
    if (!outcome.context) {
        m_terminal.err << "kelvara-backup: the login did not complete\n" << std::flush;
        return kExitError;
    }

    // A stop that arrives after the login succeeded ends the command before any run starts.
    if (m_stopRequested.load()) {
        m_terminal.err << "kelvara-backup: stopped on request\n" << std::flush;
        return kExitStopped;
    }

    const std::string& loginName = outcome.context->loginName;
    engine::RunOptions runOptions;
    // The stored folder is looked up by the context's login name, not the typed name. A relative
    // folder such as "b/./x", run from /home/u, becomes "/home/u/b/x"; an empty folder stays empty
    // for the run to judge.
    runOptions.folder = options.dir ? *options.dir : store::readSaveDirectory(env.home, loginName);
    if (!runOptions.folder.empty())
        runOptions.folder = fs::absolute(runOptions.folder).lexically_normal().string();
    runOptions.reset = options.reset;
    runOptions.maxListRetries = options.maxListRetries;
    runOptions.retryWaitScale = options.retryWaitMs;
    runOptions.timeoutMs = options.timeoutMs;
    // --jobs wins; otherwise the configuration's jobs value is used.
    runOptions.jobs = options.jobs.value_or(env.config.jobs);
    // Only the benchmark switches them off, to weigh what they cost in the same run.
    runOptions.ownFiles = std::getenv("KELVARA_BENCH_SKIP_OWN_FILES") == nullptr;

    // The host and the run share m_control, which is how requestStop's stopNow reaches a transfer
    // in progress.
    CliRunHost host(m_terminal.err, m_terminal.errIsTerminal, m_stopRequested, m_control);
    engine::BackupRun run(archive, env.config, env.home, host, m_control);
    const auto result = run.start(*outcome.context, runOptions);
    host.endLine();
    // After a refused run the viewer files are left alone.
    if (result.end != engine::RunEnd::Refused) {
        // The viewer page shows the backup from these files; a failure here loses nothing
        // of the backup itself, and the window writes them again when it opens.
        ignoreFailure(
            [&] { store::installLocalPages(store::dataFolder(m_executableDir), env.home); });
        try {
            ignoreFailure(
                [&] { engine::writeViewerData(archive, env.home, outcome.context->userIdReal); });
        } catch (const FatalError& e) {
            // Said, but the run's own end stands: the backup itself is not touched.
            m_terminal.err << "kelvara-backup: the viewer's data was not written: " << e.what()
                           << '\n';
        }
    }

    // Reported whatever way the run ended.
    if (!result.ownFilesError.empty())
        m_terminal.err << "kelvara-backup: " << result.ownFilesError << '\n' << std::flush;
    switch (result.end) {
    case engine::RunEnd::Refused:
        // The host has shown the notice; a cause the notice cannot hold follows it.
        if (!result.error.empty())
            m_terminal.err << "kelvara-backup: " << result.error << '\n' << std::flush;
        break;
    case engine::RunEnd::Failed:
        m_terminal.err << "kelvara-backup: " << result.error << '\n' << std::flush;
        break;
    case engine::RunEnd::Completed:
        m_terminal.out << withoutTrailingBlanks(result.summary) << '\n' << std::flush;
        // The last lines say what the backup lacks, so that a script learns more than
        // the exit status.
        for (const auto& line : gapLines(result))
            m_terminal.err << "kelvara-backup: " << line << '\n';
        m_terminal.err << std::flush;
        break;
    case engine::RunEnd::Stopped:
        m_terminal.out << withoutTrailingBlanks(result.summary) << '\n' << std::flush;
        // Only these three causes get a line of their own; any other cause leaves just the
        // summary. The list message quotes the --max-list-retries value in force.
        if (result.stopCause == engine::StopCause::ListGivenUp)
            m_terminal.err << "kelvara-backup: the article list could not be fetched after "
                           << options.maxListRetries << " attempts in a row; the run was stopped\n";
        else if (result.stopCause == engine::StopCause::DiskFull)
            m_terminal.err << "kelvara-backup: less than 1 MiB is free on the disk of "
                           << runOptions.folder << "; the run was stopped\n";
        else if (result.stopCause == engine::StopCause::Signal)
            m_terminal.err << "kelvara-backup: stopped on request\n";
        m_terminal.err << std::flush;
        break;
    }
    return exitStatus(result);
}

// Prints three tab-separated columns per row; --failed adds the reason through field, so that a
// reason with tabs or line breaks cannot split the row.
int CommandLine::log(const Options& options)
{
    const Environment env = prepare(options.home, options.config, m_executableDir);
    store::Archive archive(env.home / store::kArchiveFileName);

    const auto user = listedUser(archive, options.login);
    if (!user) {
        m_terminal.err << "kelvara-backup: " << noUserMessage(options.login) << '\n' << std::flush;
        return kExitError;
    }
    for (const auto& row : engine::logList(archive, *user, options.filter)) {
        m_terminal.out << row.articleId << '\t' << row.title << '\t' << row.saveTime;
        if (options.filter == engine::LogFilter::Failed)
            m_terminal.out << '\t' << field(row.reason);
        m_terminal.out << '\n';
    }
    m_terminal.out << std::flush;
    return kExitCompleted;
}

int CommandLine::search(const Options& options)
{
    const Environment env = prepare(options.home, options.config, m_executableDir);
    store::Archive archive(env.home / store::kArchiveFileName);
    const auto user = listedUser(archive, options.login);
    if (!user) {
        m_terminal.err << "kelvara-backup: " << noUserMessage(options.login) << '\n' << std::flush;
        return kExitError;
    }

    // A build shows its progress as the run shows its status: one line that changes on a
    // terminal, else where it begins and where it ends.
    bool lineOpen = false;
    // 101 is a value percent never takes (it runs 0 to 100), so the first call always draws the
    // line. With a total of 400, done 3 gives 0 percent and done 4 gives 1, which redraws it.
    std::size_t shownPercent = 101;
    bool stopped = false;
    const auto progress = [&](std::size_t done, std::size_t total) {
        // Returns false once a stop is requested. stopped records this, so the command returns
        // kExitStopped instead of printing hits.
        if (m_stopRequested.load()) {
            stopped = true;
            return false;
        }
        const std::string text = store::buildProgressText(done, total);
        if (m_terminal.errIsTerminal) {
            // An empty total counts as 100 percent, which also avoids a division by zero.
            const std::size_t percent = total == 0 ? 100 : done * 100 / total;
            if (percent != shownPercent || done == total) {
                m_terminal.err << '\r' << text << "\x1b[K" << std::flush;
                shownPercent = percent;
                lineOpen = true;
            }
        } else if (done == 0 || done == total) {
            m_terminal.err << text << '\n' << std::flush;
        }
        return true;
    };
    std::string query;
    // The words are joined by single blanks: ["old", "house"] gives "old house".
    for (const auto& word : options.words)
        query += (query.empty() ? "" : " ") + word;
    const auto hits = engine::searchArchive(archive, *user, query,
                                            static_cast<std::size_t>(options.limit), progress);
    // Closes the changing progress line so that the hits start on a line of their own.
    if (lineOpen)
        m_terminal.err << '\n' << std::flush;
    if (stopped) {
        m_terminal.err << "kelvara-backup: stopped on request\n" << std::flush;
        return kExitStopped;
    }
    for (const auto& hit : hits) {
        m_terminal.out << store::kindName(hit.kind) << '\t' << field(hit.id) << '\t'
                       << field(hit.title) << '\t' << field(hit.date) << '\t'
                       << field(bracketed(hit.excerpt)) << '\n';
    }
    m_terminal.out << std::flush;
    // No hits gives kExitNothingFound even though the search itself succeeded.
    return hits.empty() ? kExitNothingFound : kExitCompleted;
}

namespace {

// Like counted but for size_t counts: plural(0, "file", "files") gives "0 files".
std::string plural(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

int CommandLine::verify(const Options& options)
{
    const Environment env = prepare(options.home, options.config, m_executableDir);
    // The check runs SQLite's full check of the archive and reports what it finds; only a
    // repair, which writes, needs the archive refused first when it is damaged.
    store::Archive archive(env.home / store::kArchiveFileName,
                           options.repair ? store::Archive::Check::Quick
                                          : store::Archive::Check::SchemaOnly);
    const auto user = listedUser(archive, options.login);
    if (!user) {
        m_terminal.err << "kelvara-backup: " << noUserMessage(options.login) << '\n' << std::flush;
        return kExitError;
    }

    engine::CheckOptions check;
    check.repair = options.repair;
    bool lineOpen = false;
    if (m_terminal.errIsTerminal) {
        // Drawn only on a terminal. The lambda holds lineOpen by reference; lineOpen lives until
        // checkBackup has returned.
        check.progress = [this, &lineOpen](std::size_t done, std::size_t total) {
            m_terminal.err << "\r正在检查备份：" << done << "/" << total << " 个文件\x1b[K"
                           << std::flush;
            lineOpen = true;
        };
    }
    const engine::CheckReport report = engine::checkBackup(archive, *user, check);
    if (lineOpen)
        m_terminal.err << '\n' << std::flush;

    // One tab-separated problem line each on out, before the summary.
    for (const auto& p : report.problems)
        m_terminal.out << p.kind << '\t' << p.id << '\t' << p.path << '\t' << p.what << '\n';
    // For 2 articles, 1 essay, 0 diaries, 5 files and no problems this gives "checked 2 articles,
    // 1 essay, 0 diaries and 5 files: all well".
    std::string summary =
        "checked " + plural(report.articles, "article", "articles") + ", " +
        plural(report.essays, "essay", "essays") + ", " +
        plural(report.diaries, "diary", "diaries") + " and " +
        plural(report.files, "file", "files") + ": " +
        (report.problems.empty() ? std::string("all well")
                                 : plural(report.problems.size(), "problem", "problems"));
    // Added only when the report counts articles or pictures that the next backup will fetch
    // again.
    if (report.articlesToFetch > 0 || report.picturesToFetch > 0)
        summary += "; the next backup fetches again " +
                   plural(report.articlesToFetch, "article", "articles") + " and " +
                   plural(report.picturesToFetch, "picture", "pictures");
    m_terminal.out << summary << '\n' << std::flush;
    // Any problem gives kExitGaps (6), as the usage text states for verify.
    return report.problems.empty() ? kExitCompleted : kExitGaps;
}

} // namespace kelvara::app
