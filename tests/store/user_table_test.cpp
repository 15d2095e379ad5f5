// The rules about a user's row: the login name it is found by, the remembered flag, and
// which row is the last login.
#include "store/user_table.h"
#include "temp_dir_fixture.h"

#include <gtest/gtest.h>

namespace {

using kelvara::store::Archive;
using kelvara::store::normalLoginName;
using kelvara::store::remembersPassword;
using kelvara::store::UserTable;
using kelvara::store::Value;

// Whitespace, including tab, CR, LF and the control byte 0x01, is stripped only at the ends. Inner
// spaces and other characters are kept.
TEST(LoginName, LosesBlanksAtBothEndsOnly)
{
    const struct {
        const char* typed;
        const char* normal;
    } cases[] = {
        {"13800000000", "13800000000"},
        {"  reader@kelvara.localhost\t", "reader@kelvara.localhost"},
        {"\r\n张三 a+b \n", "张三 a+b"},
        {" \t\x01", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalLoginName(c.typed), c.normal) << c.typed;
}

// The flag is read as a number, so "01", "1.0", "1e0" and padded "1" count as one. Text that is
// not wholly a number, and a null value, count as not remembered.
TEST(RememberedFlag, IsATextComparedWithTheNumberOne)
{
    const struct {
        Value flag;
        bool remembered;
    } cases[] = {
        {"1", true},    {" 1", true}, {"1.0", true}, {"1 ", true},
        {"0", false},   {"2", false}, {"", false},   {"1x", false},
        {"yes", false}, {"01", true}, {"1e0", true}, {std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remembersPassword(c.flag), c.remembered) << c.flag.value_or("<null>");
}

class UserTableTest : public TempDirTest {};

TEST_F(UserTableTest, OneLastLoginAndTheRememberedHash)
{
    Archive archive(m_dir / kelvara::store::kArchiveFileName);
    UserTable users(archive);
    EXPECT_FALSE(users.lastLoginName());
    users.insert({"a", "hash-a", true, "UC-a", "1"});
    users.insert({"b", "hash-b", false, "UC-b", "2"});
    EXPECT_TRUE(users.exists("a"));
    // Lookup uses the stored name exactly, without trimming.
    EXPECT_FALSE(users.exists(" a"));

    users.markLastLogin("a");
    // Only one row is the last login: marking "b" takes the mark from "a".
    users.markLastLogin("b");
    EXPECT_EQ(users.lastLoginName(), "b");
    EXPECT_EQ(users.lastUserIdReal(), "2");

    // rememberedHash gives the hash only while the remember flag is set. passwordHash gives it
    // regardless of the flag.
    EXPECT_EQ(users.rememberedHash("a"), "hash-a");
    EXPECT_FALSE(users.rememberedHash("b"));
    users.setRememberAndHash("b", true, "hash-b2");
    EXPECT_EQ(users.rememberedHash("b"), "hash-b2");
    users.setRemember("a", false);
    EXPECT_FALSE(users.rememberedHash("a"));
    EXPECT_EQ(users.passwordHash("a"), "hash-a");
    EXPECT_FALSE(users.passwordHash("c"));

    const auto ids = users.ids("a");
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->userCode, "UC-a");
    EXPECT_EQ(ids->userIdReal, "1");
    EXPECT_FALSE(users.ids("c"));
}

} // namespace
