#include "login/login_service.h"

#include <charconv>

#include "service/article_docs.h"
#include "service/http_client.h"
#include "text/encoding.h"
#include "text/error.h"
#include "text/helpers.h"

namespace kelvara::login {

namespace {

// Releases the in-flight mark however the attempt ends.
class InFlightGuard {
public:
    explicit InFlightGuard(std::atomic<bool>& flag) : m_flag(flag) {}
    ~InFlightGuard() { m_flag.store(false); }
    InFlightGuard(const InFlightGuard&) = delete;
    InFlightGuard& operator=(const InFlightGuard&) = delete;

private:
    std::atomic<bool>& m_flag;
};

bool isBlank(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

std::string trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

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

// The remembered flag is a text column compared with the number 1, so "1", " 1" and
// "1.0" all count.
bool equalsOne(const store::Value& value)
{
    if (!value)
        return false;
    const std::string t = trimmed(*value);
    double number = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), number);
    return ec == std::errc() && end == t.data() + t.size() && number == 1.0;
}

// A port the proxy test may use: decimal digits only, 1 to 65535.
std::optional<long> decimalPort(const std::string& text)
{
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    long port = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

LoginOutcome noticeOutcome(Notice notice)
{
    LoginOutcome outcome;
    outcome.notice = notice;
    return outcome;
}

} // namespace

std::string passwordHash(const std::string& password)
{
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
        const store::Value last =
            m_archive.scalar("select UserID from T_user where NowStatus=:now", {{"now", "1"}});
        if (last)
            proposal.loginName = *last;
        const std::string name = trimmed(proposal.loginName);
        const store::Value remembered =
            m_archive.scalar("select isRemeberPwd from T_user where UserId=:uid", {{"uid", name}});
        if (equalsOne(remembered)) {
            const store::Rows rows =
                m_archive.query("select userPWD from T_user where UserID=:uid", {{"uid", name}});
            if (!rows.empty()) {
                proposal.password = rows.front().front().value_or("");
                proposal.focus = StartupProposal::Focus::RememberBox;
            }
        } else {
            proposal.password.clear();
            proposal.focus = StartupProposal::Focus::Password;
        }
        if (proposal.loginName.empty())
            proposal.focus = StartupProposal::Focus::LoginName;
    } catch (const Error&) {
        // An unreadable archive proposes nobody; the window still opens.
        proposal = StartupProposal{};
    }
    proposal.proxy = store::readProxySettings(m_home, trimmed(proposal.loginName));
    return proposal;
}

LoginOutcome LoginService::login(const std::string& nameField, const std::string& passwordField,
                                 bool remember)
{
    bool idle = false;
    if (!m_inFlight.compare_exchange_strong(idle, true)) {
        LoginOutcome outcome;
        outcome.busy = true;
        return outcome;
    }
    InFlightGuard guard(m_inFlight);

    const std::string loginName = trimmed(nameField);
    if (loginName.empty())
        return noticeOutcome(Notice::TForm7);
    if (passwordField.empty())
        return noticeOutcome(Notice::TForm4);

    const std::string lowered = asciiLower(passwordField);
    const std::string rememberFlag = remember ? "1" : "0";
    const store::Params byName{{"uid", loginName}};

    LoginOutcome outcome;
    LoginContext context;
    context.loginName = loginName;
    try {
        bool offline = false;
        const store::Rows stored =
            m_archive.query("select UserPWD from T_user where UserID=:uid", byName);
        if (!stored.empty()) {
            const store::Rows ids =
                m_archive.query("select UserIDReal,usercode from T_user where UserID=:uid", byName);
            if (!ids.empty()) {
                context.userIdReal = ids.front()[0].value_or("");
                context.userCode = ids.front()[1].value_or("");
            }
            const std::string storedHash = stored.front().front().value_or("");
            offline = !storedHash.empty() &&
                      (storedHash == lowered || storedHash == passwordHash(passwordField));
        }

        if (offline) {
            m_archive.exec("update  T_User set isRemeberPwd=:rem where userid=:uid",
                           {{"rem", rememberFlag}, {"uid", loginName}});
        } else {
            const std::string hash = passwordHash(passwordField);
            std::string answer;
            try {
                service::HttpClient client(service::HttpClient::Kind::Request, m_config.articleHost,
                                           "", m_timeoutMs);
                answer = client.get(
                    service::loginCheckUrl(m_config, service::UrlEncode(loginName), hash));
            } catch (const std::exception&) {
                // No network, a time-out or an error status all read as a refusal.
                return noticeOutcome(Notice::TForm6);
            }
            answer = removeCrLf(text::GbkToUtf8(answer));
            if (answer.find("<status>0</status>") != std::string::npos)
                return noticeOutcome(Notice::TForm6);
            const std::string userCode = service::tagSlice(answer, "<userCode>", "</userCode>");
            const std::string userId = service::tagSlice(answer, "<userid>", "</userid>");
            // A page without a user id (a captive portal, a proxy's error page) is not
            // the service's acceptance.
            if (userId.empty())
                return noticeOutcome(Notice::TForm6);
            context.userCode = userCode;
            context.userIdReal = userId;

            const store::Rows existing =
                m_archive.query("select UserKey from T_user where UserID=:uid", byName);
            if (existing.empty()) {
                m_archive.exec("insert into T_User "
                               "(UserID,UserPWD,path,NowStatus,isRemeberPwd,salt,usercode,"
                               "UserIDReal) values(:uid,:pwd,:path,:now,:rem,:salt,:code,:uidr)",
                               {{"uid", loginName},
                                {"pwd", hash},
                                {"path", "Default"},
                                {"now", "0"},
                                {"rem", rememberFlag},
                                {"salt", ""},
                                {"code", userCode},
                                {"uidr", userId}});
            } else {
                m_archive.exec("update T_User set isRemeberPwd=:rem,UserPWD=:pwd where userid=:uid",
                               {{"rem", rememberFlag}, {"pwd", hash}, {"uid", loginName}});
            }
        }

        m_archive.exec("update  T_user set NowStatus=:now", {{"now", "0"}});
        m_archive.exec("update  T_user set NowStatus=:now where userid=:uid",
                       {{"now", "1"}, {"uid", loginName}});
        outcome.offline = offline;
    } catch (const Error& e) {
        outcome.error = e.what();
        return outcome;
    }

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
    const std::optional<long> port = decimalPort(form.port);
    if (!port)
        return Notice::TForm15;
    try {
        service::HttpClient client(service::HttpClient::Kind::Request, m_config.articleHost, "",
                                   m_timeoutMs);
        client.setProxy({form.host, *port, form.user, form.password});
        client.get(
            service::loginCheckUrl(m_config, m_config.proxyTestLogin, m_config.proxyTestPassword));
    } catch (const std::exception&) {
        return Notice::TForm15;
    }
    return Notice::TForm16;
}

} // namespace kelvara::login
