/*
 * Turns a clock instant into local calendar fields plus a millisecond stamp, and formats the
 * result as text. The formatters work from the stored fields alone, so texts made from one moment
 * agree with each other.
 */
#include "text/date_time.h"

#include <ctime>

namespace zendra {

PublishMoment PublishMomentAt(std::chrono::system_clock::time_point when)
{
    PublishMoment moment;
    moment.millisecondsSinceEpoch =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
#ifdef _WIN32
    // The two platforms take these arguments in opposite order; both fill the caller's struct
    // instead of a shared static one.
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    // The C library counts years from 1900 and months from 0, so 113 and 5 become 2013 and June.
    moment.year = local.tm_year + 1900;
    moment.month = local.tm_mon + 1;
    moment.day = local.tm_mday;
    moment.hour = local.tm_hour;
    moment.minute = local.tm_min;
    moment.second = local.tm_sec;
    return moment;
}

PublishMoment CurrentPublishMoment()
{
    return PublishMomentAt(std::chrono::system_clock::now());
}

std::string ZeroPad(long long number, int width)
{
    std::string digits = std::to_string(number);
    // A negative width counts as 0, which leaves an empty string.
    const auto w = static_cast<std::size_t>(width < 0 ? 0 : width);
    if (digits.size() < w) {
        digits.insert(0, w - digits.size(), '0');
    } else if (digits.size() > w) {
        // Keeps the low-order digits: 2013 at width 2 gives "13", while 7 is padded to "07".
        digits.erase(0, digits.size() - w);
    }
    return digits;
}

std::string ScriptTimestamp(const PublishMoment& moment)
{
    return std::to_string(moment.millisecondsSinceEpoch);
}

std::string DateTimeText(const PublishMoment& moment)
{
    return ZeroPad(moment.year, 4) + "-" + ZeroPad(moment.month, 2) + "-" + ZeroPad(moment.day, 2) + " " +
           ZeroPad(moment.hour, 2) + ":" + ZeroPad(moment.minute, 2) + ":" + ZeroPad(moment.second, 2);
}

std::string ChineseDateTimeText(const PublishMoment& moment)
{
    return std::to_string(moment.year) + "年" + std::to_string(moment.month) + "月" + std::to_string(moment.day) +
           "日" + std::to_string(moment.hour) + "时" + std::to_string(moment.minute) + "分" +
           std::to_string(moment.second) + "秒";
}

} // namespace zendra
