#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/archive.h"

namespace kelvara::store {

// The login name as the rows know it: the typed text without leading and trailing blanks
// (every character up to " " counts as one). Every front end finds the user's row through it.
std::string normalLoginName(std::string_view typed);

// isRemeberPwd is a text column compared with the number 1, so "1", " 1" and "1.0" all
// remember the password; null, "0" and anything else do not.
bool remembersPassword(const Value& flag);

// The service's ids of a user as its row holds them; either may be null.
struct UserIds {
    Value userCode;
    Value userIdReal;
};

// What the first successful online login of a name stores.
struct NewUser {
    std::string loginName;
    std::string passwordHash;
    bool remember = false;
    std::string userCode;
    std::string userIdReal;
};

// T_user: one row per login name that ever logged in online; the one that logged in last
// has NowStatus "1". Every call throws kelvara::Error with SQLite's text when its statement
// fails. `loginName` is always the normal login name.
class UserTable {
public:
    explicit UserTable(Archive& archive) : m_archive(archive) {}

    // The login name whose NowStatus is "1"; nullopt when there is none.
    Value lastLoginName();
    // The UserIDReal of that row.
    Value lastUserIdReal();

    // The row's ids; nullopt without a row.
    std::optional<UserIds> ids(const std::string& loginName);
    // The stored password hash (null read as ""); nullopt without a row.
    std::optional<std::string> passwordHash(const std::string& loginName);
    // The stored hash when the row remembers the password, else nullopt.
    std::optional<std::string> rememberedHash(const std::string& loginName);
    // True when the name has a row.
    bool exists(const std::string& loginName);

    void insert(const NewUser& user);
    void setRemember(const std::string& loginName, bool remember);
    void setRememberAndHash(const std::string& loginName, bool remember, const std::string& hash);
    // NowStatus "1" for this name and "0" for every other.
    void markLastLogin(const std::string& loginName);
    // The save root of the user's last run.
    void setSavePath(const std::string& userIdReal, const std::string& saveRoot);
    // The "path" of the user's row: the save root of the last run, or "Default" before the
    // first one; nullopt without a row.
    Value savePath(const std::string& userIdReal);

private:
    Archive& m_archive;
};

} // namespace kelvara::store
