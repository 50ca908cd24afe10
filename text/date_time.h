#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace zendra {

// One instant as the time stamp and the local calendar time: the publisher fills its forms' time
// tags with it, and image collection names its folders by its day.
struct PublishMoment {
    std::int64_t millisecondsSinceEpoch = 0;
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The clock seam of the publisher; the default reads the system clock and the local time zone.
using PublishClock = std::function<PublishMoment()>;
PublishMoment CurrentPublishMoment();
PublishMoment PublishMomentAt(std::chrono::system_clock::time_point when);

// The number's decimal digits, padded with "0" to width or cut to its last width characters.
std::string ZeroPad(long long number, int width);
// The time in milliseconds since 1970-01-01 00:00 UTC, in decimal digits.
std::string ScriptTimestamp(const PublishMoment& moment);
// "YYYY-MM-DD HH:MM:SS".
std::string DateTimeText(const PublishMoment& moment);
// "2013年6月5日9时8分7秒": no leading zeros.
std::string ChineseDateTimeText(const PublishMoment& moment);

} // namespace zendra
