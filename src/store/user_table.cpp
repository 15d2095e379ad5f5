/*
 * Reads and writes T_user rows through the archive's bound statements, keyed by login name or
 * UserIDReal. normalLoginName trims typed names so every lookup finds the same row, and
 * remembersPassword turns the text flag into yes or no. markLastLogin sets NowStatus, which
 * lastLoginName and lastUserIdReal read back.
 */
#include "store/user_table.h"

#include <charconv>

namespace kelvara::store {

namespace {

bool isBlank(char c)
{
    // The unsigned comparison keeps UTF-8 bytes of 0x80 and up from counting as blank, while tabs
    // and newlines do count.
    return static_cast<unsigned char>(c) <= ' ';
}

const char* flag(bool on)
{
    return on ? "1" : "0";
}

} // namespace

std::string normalLoginName(std::string_view typed)
{
    std::size_t begin = 0;
    std::size_t end = typed.size();
    // For example, "\t alice \n" gives "alice", and an all-blank name gives "".
    while (begin < end && isBlank(typed[begin]))
        ++begin;
    while (end > begin && isBlank(typed[end - 1]))
        --end;
    return std::string(typed.substr(begin, end - begin));
}

bool remembersPassword(const Value& flag)
{
    if (!flag)
        return false;
    // from_chars refuses leading blanks, so " 1 " is trimmed to "1" first.
    const std::string t = normalLoginName(*flag);
    double number = 0;
    // The whole text must parse to exactly 1, so "1.0" and "1e0" pass, while "", "1x" and "2"
    // fail.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), number);
    return ec == std::errc() && end == t.data() + t.size() && number == 1.0;
}

Value UserTable::lastLoginName()
{
    return m_archive.scalar("select UserID from T_user where NowStatus=:now", {{"now", "1"}});
}

Value UserTable::lastUserIdReal()
{
    return m_archive.scalar("select UserIDReal from T_user where NowStatus=:now", {{"now", "1"}});
}

std::optional<UserIds> UserTable::ids(const std::string& loginName)
{
    const Rows rows = m_archive.query("select UserCode,UserIDReal from T_user where UserID=:uid",
                                      {{"uid", loginName}});
    // When several rows share the name, only the first is read.
    if (rows.empty() || rows.front().size() < 2)
        return std::nullopt;
    return UserIds{rows.front()[0], rows.front()[1]};
}

std::optional<std::string> UserTable::passwordHash(const std::string& loginName)
{
    const Rows rows =
        m_archive.query("select UserPWD from T_user where UserID=:uid", {{"uid", loginName}});
    if (rows.empty())
        return std::nullopt;
    // A null UserPWD reads as "", so only nullopt means there is no row.
    return rows.front().front().value_or("");
}

std::optional<std::string> UserTable::rememberedHash(const std::string& loginName)
{
    // The flag is checked first, and the hash is read only when it says remember.
    if (!remembersPassword(m_archive.scalar("select isRemeberPwd from T_user where UserId=:uid",
                                            {{"uid", loginName}})))
        return std::nullopt;
    const Rows rows =
        m_archive.query("select userPWD from T_user where UserID=:uid", {{"uid", loginName}});
    if (rows.empty())
        return std::nullopt;
    return rows.front().front().value_or("");
}

bool UserTable::exists(const std::string& loginName)
{
    return !m_archive.query("select UserKey from T_user where UserID=:uid", {{"uid", loginName}})
                .empty();
}

void UserTable::insert(const NewUser& user)
{
    // New rows get path "Default", which savePath reports before the first run, and NowStatus "0"
    // until markLastLogin.
    m_archive.exec("insert into T_User "
                   "(UserID,UserPWD,path,NowStatus,isRemeberPwd,salt,usercode,"
                   "UserIDReal) values(:uid,:pwd,:path,:now,:rem,:salt,:code,:uidr)",
                   {{"uid", user.loginName},
                    {"pwd", user.passwordHash},
                    {"path", "Default"},
                    {"now", "0"},
                    {"rem", flag(user.remember)},
                    {"salt", ""},
                    {"code", user.userCode},
                    {"uidr", user.userIdReal}});
}

void UserTable::setRemember(const std::string& loginName, bool remember)
{
    m_archive.exec("update  T_User set isRemeberPwd=:rem where userid=:uid",
                   {{"rem", flag(remember)}, {"uid", loginName}});
}

void UserTable::setRememberAndHash(const std::string& loginName, bool remember,
                                   const std::string& hash)
{
    m_archive.exec("update T_User set isRemeberPwd=:rem,UserPWD=:pwd where userid=:uid",
                   {{"rem", flag(remember)}, {"pwd", hash}, {"uid", loginName}});
}

void UserTable::markLastLogin(const std::string& loginName)
{
    // Clearing every row before setting this name leaves only its rows at "1". A name without a
    // row leaves none marked.
    m_archive.exec("update  T_user set NowStatus=:now", {{"now", "0"}});
    m_archive.exec("update  T_user set NowStatus=:now where userid=:uid",
                   {{"now", "1"}, {"uid", loginName}});
}

void UserTable::setSavePath(const std::string& userIdReal, const std::string& saveRoot)
{
    m_archive.exec("update T_user set path=:path where UserIDReal=:uidreal",
                   {{"path", saveRoot}, {"uidreal", userIdReal}});
}

Value UserTable::savePath(const std::string& userIdReal)
{
    return m_archive.scalar("select path from T_user where UserIDReal=:uidreal limit 1",
                            {{"uidreal", userIdReal}});
}

} // namespace kelvara::store
