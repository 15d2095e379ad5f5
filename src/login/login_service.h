#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "login/login_context.h"
#include "service/config.h"
#include "store/archive.h"
#include "store/settings_files.h"
#include "text/notice.h"

namespace kelvara::login {

// What the login window shows when it opens.
struct StartupProposal {
    enum class Focus { LoginName, Password, RememberBox };
    std::string loginName; // the user whose NowStatus is "1", or ""
    std::string password;  // the stored hash when remembered, else ""
    Focus focus = Focus::LoginName;
    std::optional<store::ProxySettings> proxy; // settings file of that login name
};

// The result of one login attempt: a context, or a notice, or a store error to show.
struct LoginOutcome {
    std::optional<LoginContext> context;
    std::optional<Notice> notice; // TForm7, TForm4 or TForm6
    std::string error;            // a failed statement's text (shown in an error box)
    // With TForm6: empty when the service refused the name or password; else why the check
    // could not be made (the host not reached, a time-out, an answer that is not the
    // service's), for the command line, which tells the two apart.
    std::string checkFailure;
    bool stopped = false; // the check was ended by the abort of login()
    bool offline = false;
    bool busy = false; // a check was already in flight: nothing was done
};

// What the proxy section holds when the test is asked for.
struct ProxyForm {
    std::string host;
    std::string port;
    std::string user;
    std::string password;
};

// The login decision, GUI-free: the window and the command line both call it.
// Safe to call from a worker thread; one attempt at a time (a second concurrent call
// returns busy without doing anything).
class LoginService {
public:
    LoginService(store::Archive& archive, const service::Config& config, std::filesystem::path home,
                 long timeoutMs = 20000);

    // The remembered user and its proxy settings; an unreadable archive proposes nobody.
    StartupProposal startup();

    // nameField and passwordField as typed; remember = the check box. A failed statement
    // ends the attempt with `error`; any failure of the online check reads as TForm6 (with
    // `checkFailure` saying why), and only an answer naming a user id is an acceptance.
    // `abort` (may be empty) is asked while the check waits; true ends it at once as a
    // failed check with `stopped` set. The user row is created and updated atomically, so
    // that two logins at once leave one row.
    LoginOutcome login(const std::string& nameField, const std::string& passwordField,
                       bool remember, const std::function<bool()>& abort = {});

    // TForm13 / TForm14 without traffic; TForm15 on failure or a port that is not a
    // number; TForm16 when the proxied login check answers 2xx.
    Notice proxyTest(const ProxyForm& form);

private:
    store::Archive& m_archive;
    const service::Config& m_config;
    std::filesystem::path m_home;
    long m_timeoutMs;
    std::atomic<bool> m_inFlight{false};
};

// Lower-cases ASCII letters, encodes as GBK, MD5 as 32 lower-case hex digits.
std::string passwordHash(const std::string& password);

} // namespace kelvara::login
