// The login decision against a real archive file and the stand-in service on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "login/login_service.h"
#include "service/config.h"
#include "standin.h"
#include "store/archive.h"
#include "store/settings_files.h"
#include "temp_dir.h"
#include "text/helpers.h"

namespace {

using kelvara::Notice;
using kelvara::login::LoginOutcome;
using kelvara::login::LoginService;
using kelvara::login::passwordHash;
using kelvara::login::StartupProposal;
using kelvara::store::Archive;
using kelvara::testsupport::StandIn;
using kelvara::testsupport::TempDir;
using nlohmann::json;

// Passed to every LoginService as its timeout in milliseconds.
constexpr long kTestTimeoutMs = 5000;

json account(const std::string& name, const std::string& password, const std::string& userId)
{
    return {{"login",
             {{"name", name},
              {"password", password},
              {"usercode", "uc " + userId},
              {"userid", userId}}}};
}

class LoginTest : public ::testing::Test {
protected:
    // Members are built in declaration order (home, service, archive, config), so the archive file
    // can be placed under home even though the init list names service first.
    explicit LoginTest(json accounts = {{"accounts",
                                         {account("13800000000", "Secret", "100001"),
                                          account("second@kelvara.localhost", "Other", "100002")}}})
        : service(accounts, {}), archive(home / "Kelvaralog.mdb")
    {
        service.writeConfig(home / "kelvara.ini");
        config = kelvara::service::loadConfig(home / "kelvara.ini");
    }

    // Each call makes a separate LoginService over the same archive and home, so anything one
    // login leaves for the next has to be in the archive or the home folder.
    LoginService newService() { return LoginService(archive, config, home.path(), kTestTimeoutMs); }

    // Every user row, every column, so that "unchanged" means unchanged.
    kelvara::store::Rows userRows()
    {
        // Reading every column in UserID order lets two snapshots be compared directly as vectors.
        return archive.query("select UserID,UserPWD,path,NowStatus,isRemeberPwd,salt,usercode,"
                             "UserIDReal from T_user order by UserID");
    }

    std::string column(const std::string& name, const std::string& user)
    {
        // The column name is pasted into the SQL and the user is bound as a parameter. A missing
        // row or a NULL value both read as "<null>".
        return archive.scalar("select " + name + " from T_user where UserID=:u", {{"u", user}})
            .value_or("<null>");
    }

    TempDir home;
    StandIn service;
    Archive archive;
    kelvara::service::Config config;
};

TEST(PasswordHash, LowersAsciiOnlyAndDigestsGbkBytes)
{
    const struct {
        const char* password;
        const char* hash;
    } cases[] = {
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"Secret", "5eb65d433a752f20d1da4eb86c784c8a"},
        {"SECRET", "5eb65d433a752f20d1da4eb86c784c8a"},
        // 密码 as GBK C3 DC C2 EB, then "ab".
        {"密码Ab", "f51ea0814790c1cc78f293f6a88d02bf"},
        // Full-width capitals are not ASCII: they keep their GBK bytes A3 C1 A3 C2.
        {"ＡＢc", "a3abb921f5fec32c6ed4144d4233cde4"},
    };
    // Each failure message names the password that produced the wrong hash.
    for (const auto& c : cases)
        EXPECT_EQ(passwordHash(c.password), c.hash) << c.password;
}

TEST_F(LoginTest, FirstLoginIsCheckedOnlineAndRecordsTheUser)
{
    LoginService login = newService();
    // The spaces around the name are trimmed, as the stored name shows, and "SECRET" is accepted
    // because ASCII letters are lowered before hashing.
    const LoginOutcome outcome = login.login("  13800000000 ", "SECRET", true);

    ASSERT_TRUE(outcome.context) << outcome.error;
    EXPECT_FALSE(outcome.offline);
    EXPECT_EQ(outcome.context->loginName, "13800000000");
    EXPECT_EQ(outcome.context->userIdReal, "100001");
    EXPECT_EQ(outcome.context->userCode, "uc 100001");

    const kelvara::store::Rows rows = userRows();
    ASSERT_EQ(rows.size(), 1u);
    // The stored row holds the hash of the lowered password, a path of "Default", NowStatus and
    // isRemeberPwd both "1", an empty salt, and the usercode and user id from the service's
    // answer.
    const kelvara::store::Row expected{
        "13800000000", "5eb65d433a752f20d1da4eb86c784c8a", "Default", "1", "1", "", "uc 100001",
        "100001"};
    EXPECT_EQ(rows.front(), expected);
}

TEST_F(LoginTest, LoginCheckRequestIsExact)
{
    LoginService login = newService();
    // With the remember flag off, the check is still exactly one request.
    login.login("13800000000", "Secret", false);

    const json requests = service.requests("login");
    ASSERT_EQ(requests.size(), 1u);
    const json& r = requests.front();
    // The query sends the hash, not the password, and asks for a single item over a date range
    // that ends on today's local date.
    EXPECT_EQ(r["path"], "/downloadtools/getDownloadListNew.aspx");
    // The date range ends today.
    EXPECT_EQ(r["query"], "LoginName=13800000000&Pwd=5eb65d433a752f20d1da4eb86c784c8a"
                          "&StartDate=2000-1-1&EndDate=" +
                              kelvara::text::LocalDateText() +
                              "&StartSN=0&GetNumber=1&Encoding=gb2312");
    EXPECT_EQ(r["host"], service.articleHost());
    EXPECT_EQ(r["headers"]["User-Agent"], "Kelvararidoduzazor9 vemrosa/");
    // The Referer is built from the same article host the request goes to.
    EXPECT_EQ(r["headers"]["Referer"], "http://" + service.articleHost() + "/vemrosa/");
}

TEST_F(LoginTest, RememberedUserLogsInOfflineWithTheServiceDown)
{
    // This online login stores the hash with the remember flag set; once the service is stopped,
    // the next login can succeed only offline.
    ASSERT_TRUE(newService().login("13800000000", "Secret", true).context);
    service.stop();

    LoginService login = newService();
    // The remember flag is "1", so the proposal carries the stored hash as the password and puts
    // the focus on the remember box.
    const StartupProposal proposal = login.startup();
    EXPECT_EQ(proposal.loginName, "13800000000");
    EXPECT_EQ(proposal.password, "5eb65d433a752f20d1da4eb86c784c8a");
    EXPECT_EQ(proposal.focus, StartupProposal::Focus::RememberBox);

    // The masked hash as proposed, the hash typed in capitals, and the password in
    // another ASCII case all match offline.
    for (const std::string& password :
         {proposal.password, std::string("5EF50BDFAEBA5BE9DABDC9804099A663"),
          std::string("sEcReT")}) {
        // The proposed hash typed back, the same hash in capitals, and the password in another
        // ASCII case all match the stored row without the service.
        const LoginOutcome outcome = login.login(proposal.loginName, password, true);
        ASSERT_TRUE(outcome.context) << password << ": " << outcome.error;
        EXPECT_TRUE(outcome.offline);
        EXPECT_EQ(outcome.context->userIdReal, "100001");
    }
    // The offline logins leave this user marked as the current one.
    EXPECT_EQ(column("NowStatus", "13800000000"), "1");
}

TEST_F(LoginTest, ChangedPasswordNeedsTheServiceAndReplacesTheHash)
{
    // The row holds the hash of an old password; the service knows "Secret".
    archive.exec("insert into T_user (UserID,UserPWD,path,NowStatus,isRemeberPwd,salt,usercode,"
                 "UserIDReal) values ('13800000000', :pwd, 'D:/x', '0', '0', '', 'uc 100001', "
                 "'100001')",
                 {{"pwd", passwordHash("old password")}});
    {
        // With the service answering 503, the login is refused with TForm6, and the old hash is
        // kept rather than replaced by the untried password.
        service.setFaults({{"login", {{"status", 503}}}});
        const LoginOutcome refused = newService().login("13800000000", "Secret", true);
        EXPECT_EQ(refused.notice, Notice::TForm6);
        EXPECT_EQ(column("UserPWD", "13800000000"), passwordHash("old password"));
        // Clearing the faults lets the next login reach a working service.
        service.setFaults(json::object());
    }
    const LoginOutcome outcome = newService().login("13800000000", "Secret", true);
    ASSERT_TRUE(outcome.context) << outcome.error;
    EXPECT_FALSE(outcome.offline);
    // A successful online check replaces the hash and sets the remember flag, keeps the existing
    // path, and updates the row in place instead of adding a second one.
    EXPECT_EQ(column("UserPWD", "13800000000"), passwordHash("Secret"));
    EXPECT_EQ(column("isRemeberPwd", "13800000000"), "1");
    EXPECT_EQ(column("path", "13800000000"), "D:/x");
    EXPECT_EQ(userRows().size(), 1u);
}

TEST_F(LoginTest, WrongPasswordLeavesTheRowUnchanged)
{
    ASSERT_TRUE(newService().login("13800000000", "Secret", false).context);
    const kelvara::store::Rows before = userRows();

    // "wrong" does not match the stored hash, so it is checked online and refused. The two
    // requests in total show that the refusal came from the service.
    const LoginOutcome outcome = newService().login("13800000000", "wrong", true);
    EXPECT_EQ(outcome.notice, Notice::TForm6);
    EXPECT_FALSE(outcome.context);
    EXPECT_EQ(userRows(), before);
    EXPECT_EQ(service.requests("login").size(), 2u);
}

TEST_F(LoginTest, EmptyFieldsAreRefusedWithoutTraffic)
{
    const struct {
        const char* name;
        const char* password;
        std::optional<Notice> notice;
    } cases[] = {
        {"", "Secret", Notice::TForm7},
        {" \t ", "Secret", Notice::TForm7},
        {"13800000000", "", Notice::TForm4},
    };
    LoginService login = newService();
    for (const auto& c : cases) {
        // A name that is empty or only whitespace gives TForm7, and an empty password gives
        // TForm4. Neither sends a request or writes a row.
        const LoginOutcome outcome = login.login(c.name, c.password, true);
        EXPECT_EQ(outcome.notice, c.notice) << "[" << c.name << "] [" << c.password << "]";
        EXPECT_FALSE(outcome.context);
    }
    EXPECT_TRUE(service.requests("login").empty());
    EXPECT_TRUE(userRows().empty());

    // Blanks are a password: it is checked (and refused) online.
    EXPECT_EQ(login.login("13800000000", "   ", true).notice, Notice::TForm6);
    EXPECT_EQ(service.requests("login").size(), 1u);
}

TEST_F(LoginTest, AnswersThatAreNotAnAcceptanceLogNobodyIn)
{
    const struct {
        const char* what;
        json fault;
    } cases[] = {
        {"service refuses", {{"body", "<root><status>0</status><userid>1</userid></root>"}}},
        {"captive portal page", {{"body", "<html><body>Welcome, please sign in</body></html>"}}},
        {"accepted without user id",
         {{"body", "<root><status>1</status><userCode>x</userCode>"
                   "</root>"}}},
        {"error status", {{"status", 500}}},
        {"redirect", {{"redirects", 1}}},
        {"cut answer", {{"cut", true}}},
    };
    // Each case replaces the previous fault, and the archive stays empty through all of them, so
    // none of these answers is treated as an acceptance.
    for (const auto& c : cases) {
        service.setFaults({{"login", c.fault}});
        const LoginOutcome outcome = newService().login("13800000000", "Secret", true);
        EXPECT_EQ(outcome.notice, Notice::TForm6) << c.what;
        EXPECT_FALSE(outcome.context) << c.what;
        EXPECT_TRUE(userRows().empty()) << c.what;
    }
}

TEST_F(LoginTest, NonAsciiNameAndPasswordAreSentAsTheServiceExpects)
{
    StandIn other(account("张三 a+b", "密码Ab", "100009"), {});
    other.writeConfig(home / "other.ini");
    const kelvara::service::Config otherConfig = kelvara::service::loadConfig(home / "other.ini");
    LoginService login(archive, otherConfig, home.path(), kTestTimeoutMs);

    // "密码aB" differs from the account's "密码Ab" only in ASCII case, so both lower to the same bytes
    // before hashing and the login succeeds.
    const LoginOutcome outcome = login.login("张三 a+b", "密码aB", true);
    ASSERT_TRUE(outcome.context) << outcome.error;
    EXPECT_EQ(outcome.context->userIdReal, "100009");
    const json requests = other.requests("login");
    ASSERT_EQ(requests.size(), 1u);
    // The first 55 characters are "LoginName=" (10), the encoded name (24, with the space as "+"
    // and the plus sign as "%2B"), "&Pwd=" (5) and the first 16 hex digits of the hash from the
    // GBK case above.
    EXPECT_EQ(requests[0]["query"].get<std::string>().substr(0, 55),
              "LoginName=%E5%BC%A0%E4%B8%89+a%2Bb&Pwd=f51ea0814790c1cc");
}

TEST_F(LoginTest, TheLastUserIsProposedAndTheRememberBoxDecidesThePassword)
{
    ASSERT_TRUE(newService().login("13800000000", "Secret", true).context);
    // The second login is the most recent one, and it does not remember the password.
    ASSERT_TRUE(newService().login("second@kelvara.localhost", "Other", false).context);

    const StartupProposal proposal = newService().startup();
    EXPECT_EQ(proposal.loginName, "second@kelvara.localhost");
    // The last user is proposed, but with no password because its remember flag is off, so the
    // focus goes to the password field.
    EXPECT_EQ(proposal.password, "");
    EXPECT_EQ(proposal.focus, StartupProposal::Focus::Password);
    // The earlier user's NowStatus drops back to "0" once someone else logs in.
    EXPECT_EQ(column("NowStatus", "13800000000"), "0");
    EXPECT_EQ(column("NowStatus", "second@kelvara.localhost"), "1");

    // A remembered flag written as "1.0" still compares equal to the number 1.
    archive.exec("update T_user set isRemeberPwd='1.0'");
    // The remember flag is compared as a number, so "1.0" counts as set.
    EXPECT_EQ(newService().startup().focus, StartupProposal::Focus::RememberBox);
}

TEST_F(LoginTest, StartupWithNobodyRememberedFocusesTheName)
{
    // With no user rows there is nothing to propose: empty fields, focus on the login name, and no
    // proxy settings.
    const StartupProposal proposal = newService().startup();
    EXPECT_EQ(proposal.loginName, "");
    EXPECT_EQ(proposal.password, "");
    EXPECT_EQ(proposal.focus, StartupProposal::Focus::LoginName);
    EXPECT_FALSE(proposal.proxy);
}

TEST_F(LoginTest, ProxySettingsAreProposedAndDeletedByTheLogin)
{
    ASSERT_TRUE(newService().login("13800000000", "Secret", true).context);
    // The file name is the login name followed by "SettingProxy.txt". Its fields, split on "|",
    // are user, password, host and port; the "Null" password comes out as an empty string.
    const auto file = home.writeFile("13800000000SettingProxy.txt", "pu|Null|proxy.lan|3128|\r\n");

    const StartupProposal proposal = newService().startup();
    ASSERT_TRUE(proposal.proxy);
    EXPECT_EQ(proposal.proxy->user, "pu");
    EXPECT_EQ(proposal.proxy->password, "");
    EXPECT_EQ(proposal.proxy->host, "proxy.lan");
    EXPECT_EQ(proposal.proxy->port, "3128");

    // The next login removes the proxy file, so the settings are proposed only once.
    ASSERT_TRUE(newService().login("13800000000", "Secret", true).context);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(LoginTest, StoreErrorsAreReportedAndStartupProposesNobody)
{
    ASSERT_TRUE(newService().login("13800000000", "Secret", true).context);
    {
        // A second handle on the same file drops the table, and the scope closes that handle
        // before the service under test opens the archive.
        Archive other(home / "Kelvaralog.mdb");
        other.exec("drop table T_user");
    }
    // When the user table cannot be read, startup proposes nobody instead of failing.
    const StartupProposal proposal = newService().startup();
    EXPECT_EQ(proposal.loginName, "");
    EXPECT_EQ(proposal.focus, StartupProposal::Focus::LoginName);

    const LoginOutcome outcome = newService().login("13800000000", "Secret", true);
    EXPECT_FALSE(outcome.context);
    // A store error comes back as error text naming the table, with no user notice.
    EXPECT_FALSE(outcome.notice);
    EXPECT_NE(outcome.error.find("T_user"), std::string::npos) << outcome.error;
}

TEST_F(LoginTest, SecondLoginDuringACheckIsBusy)
{
    // The 1500 ms delay holds the first check open at the service long enough for a second call to
    // overlap it.
    service.setFaults({{"login", {{"delay_ms", 1500}}}});
    LoginService login = newService();
    auto first =
        std::async(std::launch::async, [&] { return login.login("13800000000", "Secret", true); });

    // Wait (bounded) until the first check has reached the service.
    for (int i = 0; i < 100 && service.requests("login").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(service.requests("login").size(), 1u);

    // A second call on the same LoginService while the first is still running returns busy at
    // once. It sends nothing, as the unchanged request count below shows.
    const LoginOutcome second = login.login("13800000000", "Secret", true);
    EXPECT_TRUE(second.busy);
    EXPECT_FALSE(second.context);
    EXPECT_FALSE(second.notice);

    const LoginOutcome done = first.get();
    EXPECT_TRUE(done.context) << done.error;
    EXPECT_EQ(service.requests("login").size(), 1u);
    // Once the first check has finished, the same instance accepts logins again.
    EXPECT_FALSE(login.login("13800000000", "Secret", true).busy);
}

} // namespace
