#include "publish/publish_pace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <vector>

using namespace zendra;

namespace {

constexpr UnixSeconds kMinute = 60;
constexpr UnixSeconds kHour = 60 * kMinute;
constexpr UnixSeconds kDay = 24 * kHour;
// 2026-03-02 00:00 in the zone the tests set (Beijing time, no daylight saving).
constexpr UnixSeconds kMonday = 1772409600 - 8 * kHour;

// The tests read local days in Beijing time whatever the machine says.
class BeijingTime : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("TZ", "CST-8", 1);
        ::tzset();
    }
};
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new BeijingTime);

int highest(int, int high)
{
    return high;
}

// A task with more articles than it can post, publishing minute by minute as a scheduler run every
// minute would: the times of its posts, all succeeding.
std::vector<UnixSeconds> simulate(const PublishPace& pace, UnixSeconds from, UnixSeconds to,
                                  std::optional<UnixSeconds> lastPost = std::nullopt)
{
    std::vector<UnixSeconds> posts;
    UnixSeconds slot = NextSlotAfter(pace, lastPost, highest);
    for (UnixSeconds now = from; now < to; now += kMinute) {
        int today = 0;
        for (UnixSeconds post : posts) {
            today += LocalDayStart(post) == LocalDayStart(now) ? 1 : 0;
        }
        if (MayPostNow(pace, slot, today, now)) {
            posts.push_back(now);
            slot = NextSlotAfter(pace, now, highest);
        }
    }
    return posts;
}

} // namespace

TEST(PublishPace, ASimulatedDayKeepsTheWindowTheGapAndTheCap)
{
    PublishPace pace;
    pace.postsPerDay = 5;
    pace.startMinute = 9 * 60;
    pace.endMinute = 12 * 60;
    pace.minGapMinutes = 30;
    pace.spreadMinutes = 10;
    const std::vector<UnixSeconds> posts = simulate(pace, kMonday, kMonday + 2 * kDay);
    // 9:00, then every 40 minutes (gap and the highest spread) until the cap of five; the same
    // the next day.
    const std::vector<UnixSeconds> expected = {
        kMonday + 9 * kHour,
        kMonday + 9 * kHour + 40 * kMinute,
        kMonday + 10 * kHour + 20 * kMinute,
        kMonday + 11 * kHour,
        kMonday + 11 * kHour + 40 * kMinute,
        kDay + kMonday + 9 * kHour,
        kDay + kMonday + 9 * kHour + 40 * kMinute,
        kDay + kMonday + 10 * kHour + 20 * kMinute,
        kDay + kMonday + 11 * kHour,
        kDay + kMonday + 11 * kHour + 40 * kMinute,
    };
    EXPECT_EQ(posts, expected);
}

TEST(PublishPace, WindowsAcrossMidnightAndTheWholeDay)
{
    PublishPace night;
    night.startMinute = 22 * 60;
    night.endMinute = 6 * 60;
    const struct {
        UnixSeconds at;
        bool inside;
    } cases[] = {{kMonday + 23 * kHour, true},
                 {kMonday + 5 * kHour + 59 * kMinute, true},
                 {kMonday + 6 * kHour, false},
                 {kMonday + 21 * kHour + 59 * kMinute, false},
                 {kMonday + 22 * kHour, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(InPublishWindow(night, c.at), c.inside) << (c.at - kMonday) / kMinute;
    }
    EXPECT_EQ(NextWindowOpening(night, kMonday + 7 * kHour), kMonday + 22 * kHour);
    EXPECT_EQ(NextWindowOpening(night, kMonday + 23 * kHour), kMonday + 23 * kHour);

    PublishPace always;
    always.startMinute = always.endMinute = 0;
    EXPECT_TRUE(InPublishWindow(always, kMonday + 13 * kHour + 7 * kMinute));
    EXPECT_EQ(NextWindowOpening(always, kMonday + 5), kMonday + 5);
}

TEST(PublishPace, CatchingUpAfterAPauseKeepsThePace)
{
    PublishPace pace;
    pace.postsPerDay = 20;
    pace.startMinute = 8 * 60;
    pace.endMinute = 20 * 60;
    pace.minGapMinutes = 30;
    pace.spreadMinutes = 0;
    // The last post was on Monday at 10:00; the machine was off until Wednesday 11:00.
    const UnixSeconds back = kMonday + 2 * kDay + 11 * kHour;
    const std::vector<UnixSeconds> posts = simulate(pace, back, back + 2 * kHour, kMonday + 10 * kHour);
    const std::vector<UnixSeconds> expected = {back, back + 30 * kMinute, back + 60 * kMinute, back + 90 * kMinute};
    EXPECT_EQ(posts, expected);
}

TEST(PublishPace, AClockSetBackDoesNotStopATaskForDays)
{
    PublishPace pace;
    pace.startMinute = pace.endMinute = 0;
    pace.minGapMinutes = 30;
    pace.spreadMinutes = 10;
    const UnixSeconds now = kMonday + 12 * kHour;
    // A slot planned from a post "on Friday", read on Monday after the clock was corrected.
    const UnixSeconds planned = NextSlotAfter(pace, now + 4 * kDay, highest);
    const UnixSeconds replanned = CheckedSlot(pace, planned, now);
    EXPECT_EQ(replanned, now + 30 * kMinute);
    EXPECT_FALSE(MayPostNow(pace, planned, 0, now));
    // The queue keeps the slot planned again, and the task posts a gap later.
    EXPECT_TRUE(MayPostNow(pace, replanned, 0, now + 30 * kMinute));
    // A slot a normal gap ahead is kept as it is.
    const UnixSeconds normal = NextSlotAfter(pace, now, highest);
    EXPECT_EQ(CheckedSlot(pace, normal, now), normal);
}

TEST(PublishPace, RetriesWaitLongerEachTimeUpToADay)
{
    PublishPace pace;
    pace.firstRetryMinutes = 10;
    const struct {
        int tries;
        UnixSeconds minutes;
    } cases[] = {{1, 10}, {2, 20}, {3, 40}, {4, 80}, {8, 1280}, {9, 1440}, {50, 1440}};
    for (const auto& c : cases) {
        EXPECT_EQ(RetryDelaySeconds(pace, c.tries), c.minutes * kMinute) << c.tries;
    }
}

TEST(PublishPace, CapOfZeroStopsAndInvalidPacesAreRecognised)
{
    PublishPace stopped;
    stopped.postsPerDay = 0;
    stopped.startMinute = stopped.endMinute = 0;
    EXPECT_FALSE(MayPostNow(stopped, 0, 0, kMonday));
    EXPECT_TRUE(IsValidPace(PublishPace{}));
    PublishPace bad;
    bad.endMinute = 24 * 60;
    EXPECT_FALSE(IsValidPace(bad));
    bad = PublishPace{};
    bad.maxTries = 0;
    EXPECT_FALSE(IsValidPace(bad));
}

TEST(PublishPace, PlannedTimesAreWhenASchedulerWouldPost)
{
    PublishPace pace;
    pace.postsPerDay = 5;
    pace.startMinute = 22 * 60; // across midnight, so the cap's calendar day and the window differ
    pace.endMinute = 2 * 60;
    pace.minGapMinutes = 40;
    pace.spreadMinutes = 0;
    const UnixSeconds from = kMonday + 8 * kHour;
    const std::vector<UnixSeconds> posts = simulate(pace, from, from + 3 * kDay);
    ASSERT_GE(posts.size(), 12u);
    const std::vector<std::optional<UnixSeconds>> planned =
        PlannedPostTimes(pace, 0, 0, from, std::vector<UnixSeconds>(12, 0));
    for (std::size_t i = 0; i < planned.size(); ++i) {
        EXPECT_EQ(planned[i], posts[i]) << i;
    }

    // A retry's wait holds its item back; the ones behind keep the gap after it. Posts already made
    // today count against the cap.
    pace.startMinute = pace.endMinute = 0;
    pace.postsPerDay = 3;
    const UnixSeconds noon = kMonday + 12 * kHour;
    const std::vector<std::optional<UnixSeconds>> held =
        PlannedPostTimes(pace, noon + 10 * kMinute, 1, noon, {noon + 2 * kHour, 0, 0});
    EXPECT_EQ(held[0], noon + 2 * kHour);
    EXPECT_EQ(held[1], noon + 2 * kHour + 40 * kMinute);
    EXPECT_EQ(held[2], kMonday + kDay); // two today already: the third waits for midnight

    pace.postsPerDay = 0;
    EXPECT_EQ(PlannedPostTimes(pace, 0, 0, noon, {0, 0}), (std::vector<std::optional<UnixSeconds>>(2)));
}
