/*
 * Decides logins and proxy tests without any window code. login() admits one attempt at a time
 * through the atomic m_inFlight flag and an InFlightGuard that clears it however the attempt ends.
 * A user whose stored hash matches logs in offline; otherwise an HTTP login check is made against
 * the article host, and only an answer naming a user id is taken as acceptance. The user row is
 * then inserted or updated and marked as the last login inside one archive transaction. startup()
 * reads the last login and its remembered hash for the window, and proxyTest() runs the same login
 * check through a proxy.
 */
#include "login/login_service.h"

#include "service/article_docs.h"
#include "service/http_client.h"
#include "store/user_table.h"
#include "text/encoding.h"
#include "text/error.h"
#include "text/helpers.h"

namespace kelvara::login {

namespace {

// Releases the in-flight mark however the attempt ends.
class InFlightGuard {
public:
    // Holds a reference, so the flag must outlive the guard; the LoginService member does.
    explicit InFlightGuard(std::atomic<bool>& flag) : m_flag(flag) {}
    ~InFlightGuard() { m_flag.store(false); }
    InFlightGuard(const InFlightGuard&) = delete;
    InFlightGuard& operator=(const InFlightGuard&) = delete;

private:
    std::atomic<bool>& m_flag;
};

// Only A to Z change; bytes of multi-byte UTF-8 characters are left as they are.
std::string asciiLower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string removeCrLf(std::string text)
{
    return text::ReplaceAll(std::move(text), "\r\n", "");
}

// A port the proxy test may use: decimal digits only, 1 to 65535.
std::optional<long> decimalPort(const std::string& text)
{
    // At most five digits, so the running value never exceeds 99999 and cannot overflow a long.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    long port = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + (c - '0');
    }
    // "0" and "65536" are refused; leading zeros pass, so "00080" gives 80.
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// An outcome with only the notice set: no context, no error, not offline.
LoginOutcome noticeOutcome(Notice notice)
{
    LoginOutcome outcome;
    outcome.notice = notice;
    return outcome;
}

} // namespace

std::string passwordHash(const std::string& password)
{
    // Lower-casing comes before the GBK encoding, so "Secret" and "secret" give the same 32-digit
    // hash.
    return text::Md5Hex(text::Utf8ToGbk(asciiLower(password)));
}

LoginService::LoginService(store::Archive& archive, const service::Config& config,
                           std::filesystem::path home, long timeoutMs)
    : m_archive(archive), m_config(config), m_home(std::move(home)), m_timeoutMs(timeoutMs)
{
}

StartupProposal LoginService::startup()
{
    StartupProposal proposal;
    try {
        store::UserTable users(m_archive);
        // The proposal stays empty when no row is marked as the last login.
        if (const store::Value last = users.lastLoginName())
            proposal.loginName = *last;
        if (auto hash = users.rememberedHash(store::normalLoginName(proposal.loginName))) {
            proposal.password = std::move(*hash);
            proposal.focus = StartupProposal::Focus::RememberBox;
        } else {
            proposal.password.clear();
            proposal.focus = StartupProposal::Focus::Password;
        }
        // With no name at all the focus goes to the name field, whatever the remembered-hash check
        // set.
        if (proposal.loginName.empty())
            proposal.focus = StartupProposal::Focus::LoginName;
    } catch (const Error&) {
        // An unreadable archive proposes nobody; the window still opens.
        proposal = StartupProposal{};
    }
    // Read even when the archive failed; the name is then empty and is normalized like any other.
    proposal.proxy = store::readProxySettings(m_home, store::normalLoginName(proposal.loginName));
    return proposal;
}

LoginOutcome LoginService::login(const std::string& nameField, const std::string& passwordField,
                                 bool remember, const std::function<bool()>& abort)
{
    bool idle = false;
    // Succeeds only when the flag was false, setting it to true in the same step; a caller that
    // finds it true returns busy at once.
    if (!m_inFlight.compare_exchange_strong(idle, true)) {
        LoginOutcome outcome;
        outcome.busy = true;
        return outcome;
    }
    // Made only after the flag was won, so a busy caller never clears the mark of the attempt in
    // flight.
    InFlightGuard guard(m_inFlight);

    const std::string loginName = store::normalLoginName(nameField);
    if (loginName.empty())
        return noticeOutcome(Notice::TForm7);
    if (passwordField.empty())
        return noticeOutcome(Notice::TForm4);

    // Compared directly with the stored hash, so a field holding that stored value itself, as
    // startup() proposes for a remembered user, also matches.
    const std::string lowered = asciiLower(passwordField);

    LoginOutcome outcome;
    LoginContext context;
    context.loginName = loginName;
    try {
        store::UserTable users(m_archive);
        bool offline = false;
        // An unknown name, or a stored hash that is empty or does not match, falls through to the
        // online check.
        if (const auto storedHash = users.passwordHash(loginName)) {
            if (const auto ids = users.ids(loginName)) {
                context.userIdReal = ids->userIdReal.value_or("");
                context.userCode = ids->userCode.value_or("");
            }
            // The ids from the archive are kept only on the offline path; the online path replaces
            // them with the service's answer.
            offline = !storedHash->empty() &&
                      (*storedHash == lowered || *storedHash == passwordHash(passwordField));
        }

        std::string hash;
        if (!offline) {
            // Computed from the field as typed and sent to the service; it becomes the stored hash
            // when the check succeeds.
            hash = passwordHash(passwordField);
            std::string answer;
            try {
                service::HttpClient client(service::HttpClient::Kind::Request, m_config.articleHost,
                                           "", m_timeoutMs);
                client.setAbort(abort);
                // The name is URL-encoded here, because loginCheckUrl() inserts its arguments as
                // given.
                answer = client.get(
                    service::loginCheckUrl(m_config, service::UrlEncode(loginName), hash));
            } catch (const std::exception& e) {
                // No network, a time-out or an error status all read as a refusal.
                LoginOutcome failed = noticeOutcome(Notice::TForm6);
                failed.checkFailure = e.what();
                // An empty abort counts as not stopped; otherwise abort is asked once more to tell
                // a user's stop from another failure.
                failed.stopped = abort && abort();
                return failed;
            }
            // The answer arrives in GBK; it is converted to UTF-8 and its CR LF pairs are removed
            // before the tags are searched.
            answer = removeCrLf(text::GbkToUtf8(answer));
            // An explicit status 0 is the service's refusal, so checkFailure stays empty.
            if (answer.find("<status>0</status>") != std::string::npos)
                return noticeOutcome(Notice::TForm6);
            // The user code may be empty; only the user id decides acceptance.
            const std::string userCode = service::tagSlice(answer, "<userCode>", "</userCode>");
            const std::string userId = service::tagSlice(answer, "<userid>", "</userid>");
            // A page without a user id (a captive portal, a proxy's error page) is not
            // the service's acceptance.
            if (userId.empty()) {
                LoginOutcome failed = noticeOutcome(Notice::TForm6);
                failed.checkFailure = "the answer of " + m_config.articleHost +
                                      " to the login check names no user; is it the service?";
                return failed;
            }
            // Only the service's answer fills the ids on this path, replacing any read from the
            // archive.
            context.userCode = userCode;
            context.userIdReal = userId;
        }

        // The look-up and the insert in one write transaction: a second login of the same
        // name at the same moment waits for it and then finds the row.
        store::Archive::CommitOnExit transaction(m_archive);
        // Offline, the stored hash is left as it is and only the remember choice changes.
        if (offline) {
            users.setRemember(loginName, remember);
        } else {
            // A known name whose check went online has its hash replaced by the one the service
            // just accepted.
            if (!users.exists(loginName))
                users.insert({loginName, hash, remember, context.userCode, context.userIdReal});
            else
                users.setRememberAndHash(loginName, remember, hash);
        }

        // Inside the same transaction as the insert or update, so the last-login mark never names
        // a user without a row.
        users.markLastLogin(loginName);
        outcome.offline = offline;
    } catch (const Error& e) {
        outcome.error = e.what();
        return outcome;
    }

    // Reached only after a successful transaction; a store error has already returned with `error`
    // set.
    store::deleteProxySettings(m_home, loginName);
    outcome.context = std::move(context);
    return outcome;
}

Notice LoginService::proxyTest(const ProxyForm& form)
{
    if (form.host.empty())
        return Notice::TForm13;
    if (form.port.empty())
        return Notice::TForm14;
    // Runs after the two emptiness checks, so an empty port still gives TForm14, not TForm15.
    const std::optional<long> port = decimalPort(form.port);
    if (!port)
        return Notice::TForm15;
    try {
        service::HttpClient client(service::HttpClient::Kind::Request, m_config.articleHost, "",
                                   m_timeoutMs);
        client.setProxy({form.host, *port, form.user, form.password});
        // The answer body is not read; any exception, including an error status, gives TForm15.
        client.get(
            service::loginCheckUrl(m_config, m_config.proxyTestLogin, m_config.proxyTestPassword));
    } catch (const std::exception&) {
        return Notice::TForm15;
    }
    return Notice::TForm16;
}

} // namespace kelvara::login
