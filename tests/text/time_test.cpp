/*
 * Tests local-time helpers under chosen time zones. TimeZoneTest sets TZ and calls tzset, saving
 * the earlier TZ once and restoring it in TearDown. The cases cover LocalDateTextAt's unpadded
 * dates and ClientTimestampAt, which shifts a millisecond instant by the local offset minus eight
 * hours. They also cover EpochToLocalText, which formats seconds or milliseconds with the standard
 * offset and throws on non-numbers.
 */
#include "text/error.h"
#include "text/helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using kelvara::text::ClientTimestampAt;
using kelvara::text::EpochToLocalText;
using kelvara::text::LocalDateTextAt;

namespace {

// Puts the process into one time zone for the test and restores the old one after.
class TimeZoneTest : public ::testing::Test {
protected:
    // TearDown runs even after failed expectations. When no value was saved, TZ is removed instead
    // of being set to an empty string.
    void TearDown() override
    {
        if (m_saved)
            ::setenv("TZ", m_saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    void useZone(const char* zone)
    {
        // Only the first call saves, so several useZone calls in one test still restore the value
        // from before the test.
        if (!m_touched) {
            // The pointer from getenv can be invalidated by the setenv below, so the value is
            // copied into m_saved at once.
            const char* old = std::getenv("TZ");
            if (old)
                m_saved = old;
            m_touched = true;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

private:
    bool m_touched = false;
    std::optional<std::string> m_saved;
};

// 8 × 3600 × 1000 = 28 800 000 ms.
constexpr std::int64_t kEightHoursMs = 8LL * 3600 * 1000;

TEST_F(TimeZoneTest, LocalDateHasNoLeadingZerosAndFollowsTheZone)
{
    struct Case {
        const char* zone;
        std::int64_t seconds;
        const char* date;
    };
    // 2024-01-05 23:30 UTC and 2024-12-01 03:00 UTC.
    for (const Case& c :
         {Case{"UTC", 1704497400, "2024-1-5"}, Case{"Asia/Shanghai", 1704497400, "2024-1-6"},
          Case{"UTC", 1733022000, "2024-12-1"},
          Case{"America/New_York", 1733022000, "2024-11-30"}}) {
        // tzset after setenv makes the C library reread the zone, so each loop iteration really
        // switches.
        useZone(c.zone);
        // 1704497400 is 2024-01-05 23:30 UTC; Shanghai at UTC+8 reads 07:30 on Jan 6, and the
        // month and day carry no leading zeros.
        EXPECT_EQ(LocalDateTextAt(c.seconds), c.date) << c.zone << " " << c.seconds;
    }
}

TEST_F(TimeZoneTest, ClientTimestampReadsLocalTimeAsUtcPlusEight)
{
    useZone("Asia/Shanghai");
    // In Shanghai the local offset is already +8 h, so the shift is zero and every value passes
    // through unchanged.
    EXPECT_EQ(ClientTimestampAt(0), "0");
    EXPECT_EQ(ClientTimestampAt(1), "1");
    EXPECT_EQ(ClientTimestampAt(1700000000123), "1700000000123");

    useZone("UTC");
    // Local 1970-01-01 08:00:00.000 is the instant eight hours after the epoch here.
    EXPECT_EQ(ClientTimestampAt(kEightHoursMs), "0");
    EXPECT_EQ(ClientTimestampAt(kEightHoursMs + 1), "1");
    // In UTC, instant 0 reads as local midnight, which taken as UTC+8 is 0 − 28 800 000 = −28 800
    // 000.
    EXPECT_EQ(ClientTimestampAt(0), "-28800000");
    EXPECT_EQ(ClientTimestampAt(-1), "-28800001");
}

TEST_F(TimeZoneTest, ClientTimestampUsesTheCurrentOffsetWithDaylightSaving)
{
    useZone("Europe/Berlin");
    const std::int64_t summer = 1719835200000; // 2024-07-01 12:00 UTC, local UTC+2
    const std::int64_t winter = 1704110400000; // 2024-01-01 12:00 UTC, local UTC+1
    // The offset in effect at that instant is used: summer gives t + 7 200 000 − 28 800 000, and
    // winter gives t + 3 600 000 − 28 800 000.
    EXPECT_EQ(ClientTimestampAt(summer), std::to_string(summer + 2 * 3600000 - kEightHoursMs));
    EXPECT_EQ(ClientTimestampAt(winter), std::to_string(winter + 1 * 3600000 - kEightHoursMs));
}

struct EpochCase {
    const char* zone;
    const char* input;
    const char* expected;
};

class EpochToLocal : public TimeZoneTest, public ::testing::WithParamInterface<EpochCase> {};

TEST_P(EpochToLocal, FormatsWithTheStandardOffset)
{
    useZone(GetParam().zone);
    EXPECT_EQ(EpochToLocalText(GetParam().input), GetParam().expected);
}

// 13-digit inputs are read as milliseconds and cut to whole seconds, so 1700000000123 prints the
// same as 1700000000. Negative values count back from the epoch.
INSTANTIATE_TEST_SUITE_P(
    Cases, EpochToLocal,
    ::testing::Values(EpochCase{"Asia/Shanghai", "0", "1970-01-01 08:00:00"},
                      EpochCase{"UTC", "0", "1970-01-01 00:00:00"},
                      EpochCase{"Asia/Shanghai", "1700000000", "2023-11-15 06:13:20"},
                      EpochCase{"Asia/Shanghai", "1700000000123", "2023-11-15 06:13:20"},
                      EpochCase{"UTC", "1700000000999", "2023-11-14 22:13:20"},
                      EpochCase{"UTC", "-86400", "1969-12-31 00:00:00"},
                      // No daylight saving: July in Berlin still shows UTC+1.
                      EpochCase{"Europe/Berlin", "1719835200", "2024-07-01 13:00:00"}));

TEST_F(TimeZoneTest, EpochToLocalTextRefusesNonNumbers)
{
    useZone("UTC");
    // Empty input, a lone space, letters inside digits and a decimal point all throw
    // kelvara::Error.
    for (const char* bad : {"abc", "", "12a4", " ", "1.5"})
        EXPECT_THROW(EpochToLocalText(bad), kelvara::Error) << '"' << bad << '"';
}

} // namespace
