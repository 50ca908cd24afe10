/*
 * Decides when a task's queue may post, from a pace, a stored slot and the current time. The queue
 * stores what NextSlotAfter returns at each claim, and later looks pass that slot through
 * CheckedSlot and MayPostNow before another item is claimed. PlannedPostTimes runs the same rules
 * forward to forecast times for display. Moments are converted to local time for windows and daily
 * counts, so results depend on the process's time zone. Apart from the generator SeededRandom
 * hands out, nothing is remembered between calls.
 */
#include "publish/publish_pace.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <random>

namespace zendra {

namespace {

constexpr UnixSeconds kMinute = 60;
constexpr UnixSeconds kDay = 24 * 60 * kMinute;
constexpr int kMinutesPerDay = 24 * 60;

// Minute of the local day.
int minuteOfDay(UnixSeconds moment)
{
    const std::time_t t = static_cast<std::time_t>(moment);
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_hour * 60 + local.tm_min;
}

bool wholeDay(const PublishPace& pace)
{
    return pace.startMinute == pace.endMinute;
}

bool minuteInWindow(const PublishPace& pace, int minute)
{
    if (wholeDay(pace)) {
        return true;
    }
    if (pace.startMinute < pace.endMinute) {
        return minute >= pace.startMinute && minute < pace.endMinute;
    }
    // Window across midnight: with start 1320 and end 360, minutes 1380 and 300 are inside, 720 is
    // outside.
    return minute >= pace.startMinute || minute < pace.endMinute;
}

} // namespace

UnixSeconds UnixSecondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::function<int(int low, int high)> SeededRandom()
{
    // Held by shared pointer so that copies of the returned function advance one sequence instead
    // of repeating each other's numbers.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    return [engine](int low, int high) { return std::uniform_int_distribution<int>(low, high)(*engine); };
}

bool IsValidPace(const PublishPace& pace)
{
    // 1440 is refused, so a window lasting until midnight has end 0, which minuteInWindow treats
    // as wrapping.
    const auto minuteOk = [](int m) { return m >= 0 && m < kMinutesPerDay; };
    return pace.postsPerDay >= 0 && pace.postsPerDay <= 10'000 && minuteOk(pace.startMinute) &&
           minuteOk(pace.endMinute) && pace.minGapMinutes >= 0 && pace.minGapMinutes <= kMinutesPerDay &&
           pace.spreadMinutes >= 0 && pace.spreadMinutes <= kMinutesPerDay && pace.maxTries >= 1 &&
           pace.maxTries <= 100 && pace.firstRetryMinutes >= 1 && pace.firstRetryMinutes <= kMinutesPerDay;
}

bool InPublishWindow(const PublishPace& pace, UnixSeconds moment)
{
    return minuteInWindow(pace, minuteOfDay(moment));
}

UnixSeconds LocalDayStart(UnixSeconds moment)
{
    const std::time_t t = static_cast<std::time_t>(moment);
    std::tm local{};
    localtime_r(&t, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Lets mktime work out daylight saving for midnight itself; on a changeover day the flag of
    // the given moment can differ and would shift the result by an hour.
    local.tm_isdst = -1;
    return static_cast<UnixSeconds>(std::mktime(&local));
}

UnixSeconds NextWindowOpening(const PublishPace& pace, UnixSeconds from)
{
    if (InPublishWindow(pace, from)) {
        return from;
    }
    // Minute by minute would be simple but slow for a scheduler asked thousands of times; the
    // opening is the start minute of this day or the next (a daylight-saving change moves it by
    // the hour at most, which the check below absorbs).
    for (UnixSeconds day = LocalDayStart(from); day <= from + kDay; day = LocalDayStart(day + kDay + kDay / 2)) {
        const UnixSeconds opening = day + pace.startMinute * kMinute;
        if (opening >= from && InPublishWindow(pace, opening)) {
            return opening;
        }
    }
    return from + kDay;
}

UnixSeconds NextSlotAfter(const PublishPace& pace, std::optional<UnixSeconds> lastPost,
                          const std::function<int(int low, int high)>& random)
{
    if (!lastPost) {
        // Zero lies in the past for any real clock, so the slot counts as already come.
        return 0;
    }
    const int spread = pace.spreadMinutes > 0 && random ? random(0, pace.spreadMinutes) : 0;
    return NextWindowOpening(pace, *lastPost + (pace.minGapMinutes + spread) * kMinute);
}

UnixSeconds CheckedSlot(const PublishPace& pace, UnixSeconds slot, UnixSeconds now)
{
    // The furthest a slot can lie ahead: a whole gap and spread, then waiting for the window to
    // open again (at most a day).
    const UnixSeconds reach = (pace.minGapMinutes + pace.spreadMinutes) * kMinute + kDay;
    if (slot - now > reach) {
        return NextWindowOpening(pace, now + pace.minGapMinutes * kMinute);
    }
    return slot;
}

bool MayPostNow(const PublishPace& pace, UnixSeconds slot, int postsToday, UnixSeconds now)
{
    // The window is tested again because a slot only says "not before": one at 17:50 first looked
    // at at 20:00 has come, yet the window has closed.
    return postsToday < pace.postsPerDay && now >= CheckedSlot(pace, slot, now) && InPublishWindow(pace, now);
}

UnixSeconds RetryDelaySeconds(const PublishPace& pace, int tries)
{
    UnixSeconds delay = pace.firstRetryMinutes * kMinute;
    // With a first wait of 10 minutes the delays run 600, 1200, 2400 and so on; the ninth would be
    // 153600 and is cut to 86400. Stopping at a day also keeps a large count from overflowing.
    for (int i = 1; i < tries && delay < kDay; ++i) {
        delay *= 2;
    }
    return std::min(delay, kDay);
}

std::vector<std::optional<UnixSeconds>> PlannedPostTimes(const PublishPace& pace, UnixSeconds slot, int postsToday,
                                                         UnixSeconds now, const std::vector<UnixSeconds>& notBefore)
{
    std::vector<std::optional<UnixSeconds>> planned(notBefore.size());
    // Also keeps the day loop below from running forever, since no day could ever take a post.
    if (pace.postsPerDay <= 0) {
        return planned;
    }
    UnixSeconds next = std::max(now, CheckedSlot(pace, slot, now));
    UnixSeconds day = LocalDayStart(now);
    int postsOnDay = postsToday;
    for (std::size_t i = 0; i < notBefore.size(); ++i) {
        UnixSeconds at = NextWindowOpening(pace, std::max(next, notBefore[i]));
        // A full day sends the rest to the next day's window, as often as it takes.
        for (;;) {
            if (LocalDayStart(at) != day) {
                day = LocalDayStart(at);
                postsOnDay = 0;
            }
            if (postsOnDay < pace.postsPerDay) {
                break;
            }
            // 36 hours past midnight falls near the middle of the next day even when a day has 23
            // or 25 hours. With 2 posts a day, 1 already out, a 9:00 to 18:00 window and a 30
            // minute gap, three items at 10:00 get 10:00, then 9:00 and 9:30 tomorrow.
            at = NextWindowOpening(pace, LocalDayStart(day + kDay + kDay / 2));
        }
        planned[i] = at;
        ++postsOnDay;
        next = at + pace.minGapMinutes * kMinute;
    }
    return planned;
}

} // namespace zendra
