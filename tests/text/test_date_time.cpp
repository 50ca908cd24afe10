/*
 * Checks the texts built from a publish moment and the splitting of a clock time into local
 * calendar fields.
 */
#include "text/date_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace zendra {
namespace {

PublishMoment june5()
{
    PublishMoment m;
    m.millisecondsSinceEpoch = 1370394487123;
    m.year = 2013;
    m.month = 6;
    m.day = 5;
    m.hour = 9;
    m.minute = 8;
    m.second = 7;
    return m;
}

TEST(DateTime, ZeroPadPadsOrKeepsTheLastDigits)
{
    EXPECT_EQ(ZeroPad(7, 2), "07");
    EXPECT_EQ(ZeroPad(2013, 4), "2013");
    EXPECT_EQ(ZeroPad(345, 2), "45");
    EXPECT_EQ(ZeroPad(0, 2), "00");
}

TEST(DateTime, TextsOfOneMoment)
{
    EXPECT_EQ(DateTimeText(june5()), "2013-06-05 09:08:07");
    EXPECT_EQ(ChineseDateTimeText(june5()), "2013年6月5日9时8分7秒");
    EXPECT_EQ(ScriptTimestamp(june5()), "1370394487123");
}

TEST(DateTime, MomentUsesTheLocalTimeZone)
{
    const char* saved = std::getenv("TZ");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    // POSIX offsets count westwards, so CST-8 is eight hours ahead of UTC and 01:08:07 UTC reads
    // as 09:08:07.
    const PublishMoment m =
        PublishMomentAt(std::chrono::system_clock::time_point(std::chrono::milliseconds(1370394487123)));
    // A variable that was unset is removed again, since an empty TZ is a different setting.
    saved != nullptr ? ::setenv("TZ", previous.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(DateTimeText(m), "2013-06-05 09:08:07");
    EXPECT_EQ(m.millisecondsSinceEpoch, 1370394487123);
}

} // namespace
} // namespace zendra
