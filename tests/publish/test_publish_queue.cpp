#include "publish/publish_queue.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>

using namespace zendra;
using zendra::test_support::readBytes;
using zendra::test_support::TempDir;
using zendra::test_support::writeBytes;

namespace {

constexpr UnixSeconds kMinute = 60;
constexpr UnixSeconds kHour = 60 * kMinute;
constexpr UnixSeconds kDay = 24 * kHour;
// 2026-03-02 00:00, Beijing time.
constexpr UnixSeconds kMonday = 1772409600 - 8 * kHour;
constexpr UnixSeconds kNoon = kMonday + 12 * kHour;

class BeijingTime : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("TZ", "CST-8", 1);
        ::tzset();
    }
};
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new BeijingTime);

int lowest(int low, int)
{
    return low;
}

const QueuedSite kSite{"utf-8", "post.php",         "",  "ok",
                       "",      "http://site.test", "7", QueuedForm{"t=[标签:标题]\r\nc=[标签:栏目名称]", "新闻"}};

// Posts all day long, one every gap minutes, no spread.
PublishPace steady(int gapMinutes, int perDay = 100)
{
    PublishPace pace;
    pace.postsPerDay = perDay;
    pace.startMinute = pace.endMinute = 0;
    pace.minGapMinutes = gapMinutes;
    pace.spreadMinutes = 0;
    return pace;
}

struct QueueFile {
    TempDir dir;
    std::filesystem::path path = dir / "发布队列.db";
    std::unique_ptr<PublishQueue> queue = PublishQueue::Open(path);
};

std::vector<std::string> titles(const std::vector<QueueItem>& items)
{
    std::vector<std::string> result;
    for (const QueueItem& item : items) {
        result.push_back(item.title);
    }
    return result;
}

} // namespace

TEST(PublishQueue, KeepsItemsInOrderWithTheirSiteAndOnlyForItsOwner)
{
    QueueFile f;
    ASSERT_TRUE(f.queue);
    for (const char* title : {"一", "二", "三"}) {
        ASSERT_TRUE(f.queue->enqueue("甲", title, std::string("<p>") + title + "</p>", kSite, kNoon));
    }
    ASSERT_TRUE(f.queue->enqueue("乙", "别的", "x", kSite, kNoon));
    EXPECT_EQ(titles(f.queue->items("甲")), (std::vector<std::string>{"一", "二", "三"}));
    EXPECT_EQ(f.queue->tasks(), (std::vector<std::string>{"乙", "甲"}));
    const QueueItem first = *f.queue->item(f.queue->items("甲").front().id);
    EXPECT_EQ(first.site, kSite);
    EXPECT_EQ(first.article, "<p>一</p>");
    EXPECT_EQ(first.title, "一");
    EXPECT_EQ(first.state, QueueState::Waiting);

    const std::int64_t third = f.queue->items("甲").back().id;
    ASSERT_TRUE(f.queue->moveToFront(third));
    EXPECT_EQ(titles(f.queue->items("甲")), (std::vector<std::string>{"三", "一", "二"}));
    ASSERT_TRUE(f.queue->remove(first.id));
    EXPECT_EQ(titles(f.queue->items("甲")), (std::vector<std::string>{"三", "二"}));

    struct stat info {};
    ASSERT_EQ(::stat(f.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(PublishQueue, ClaimsFollowTheGapAndTheDailyCapCountsSuccesses)
{
    QueueFile f;
    PublishPace pace = steady(30, 2);
    pace.firstRetryMinutes = 45;
    ASSERT_TRUE(f.queue->setPace("甲", pace));
    for (const char* title : {"一", "二", "三", "四"}) {
        f.queue->enqueue("甲", title, "x", kSite, kNoon);
    }
    auto claimed = f.queue->claimDue("甲", kNoon, lowest);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->title, "一");
    EXPECT_EQ(claimed->state, QueueState::Posting);
    ASSERT_TRUE(f.queue->finishFailed(claimed->id, "服务器错误", kNoon));
    EXPECT_FALSE(f.queue->claimDue("甲", kNoon + 29 * kMinute, lowest)); // within the gap

    // The failed one waits for its retry; the next one goes.
    claimed = f.queue->claimDue("甲", kNoon + 30 * kMinute, lowest);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->title, "二");
    f.queue->finishPublished(claimed->id, "ok", kNoon + 30 * kMinute);
    claimed = f.queue->claimDue("甲", kNoon + 60 * kMinute, lowest);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->title, "一"); // its wait of 45 minutes is over, and it is at the front
    f.queue->finishPublished(claimed->id, "ok", kNoon + 60 * kMinute);
    EXPECT_EQ(f.queue->postsToday("甲", kNoon + 61 * kMinute), 2);
    // Two a day: nothing more today, the next one tomorrow.
    EXPECT_FALSE(f.queue->claimDue("甲", kNoon + 5 * kHour, lowest));
    claimed = f.queue->claimDue("甲", kNoon + kDay, lowest);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->title, "三");
}

TEST(PublishQueue, AFailingPostIsRetriedWithGrowingWaitsThenGivenUp)
{
    QueueFile f;
    PublishPace pace = steady(0);
    pace.maxTries = 3;
    pace.firstRetryMinutes = 10;
    f.queue->setPace("甲", pace);
    f.queue->enqueue("甲", "一", "x", kSite, kNoon);
    UnixSeconds now = kNoon;
    for (const UnixSeconds wait : {10 * kMinute, 20 * kMinute}) {
        const auto claimed = f.queue->claimDue("甲", now, lowest);
        ASSERT_TRUE(claimed);
        f.queue->finishFailed(claimed->id, "站点关闭", now);
        EXPECT_FALSE(f.queue->claimDue("甲", now + wait - 1, lowest));
        now += wait;
    }
    const auto last = f.queue->claimDue("甲", now, lowest);
    ASSERT_TRUE(last);
    f.queue->finishFailed(last->id, "站点关闭", now);
    QueueItem item = f.queue->items("甲").front();
    EXPECT_EQ(item.state, QueueState::Failed);
    EXPECT_EQ(item.tries, 3);
    EXPECT_EQ(item.lastAnswer, "站点关闭");
    EXPECT_FALSE(f.queue->claimDue("甲", now + kDay, lowest));

    ASSERT_TRUE(f.queue->retry(item.id));
    item = f.queue->items("甲").front();
    EXPECT_EQ(item.state, QueueState::Waiting);
    EXPECT_EQ(item.tries, 0);
    EXPECT_TRUE(f.queue->claimDue("甲", now + kDay, lowest));
}

TEST(PublishQueue, RandomOrderPublishNowAndStaleClaims)
{
    QueueFile f;
    PublishPace pace = steady(60);
    pace.randomOrder = true;
    f.queue->setPace("甲", pace);
    for (const char* title : {"一", "二", "三"}) {
        f.queue->enqueue("甲", title, "x", kSite, kNoon);
    }
    const auto picked = f.queue->claimDue("甲", kNoon, [](int, int high) { return high; });
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->title, "三");

    // The program posting it ended without a word: after the time allowed it waits again.
    EXPECT_EQ(f.queue->releaseStale(kNoon + 5 * kMinute, 30 * kMinute), 0);
    EXPECT_EQ(f.queue->releaseStale(kNoon + 31 * kMinute, 30 * kMinute), 1);

    // "Publish now" overrides the gap once.
    const std::int64_t two = f.queue->items("甲").at(1).id;
    EXPECT_FALSE(f.queue->claimDue("甲", kNoon + 31 * kMinute, lowest));
    ASSERT_TRUE(f.queue->publishNow(two));
    pace.randomOrder = false;
    f.queue->setPace("甲", pace);
    const auto now = f.queue->claimDue("甲", kNoon + 31 * kMinute, lowest);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->id, two);
}

TEST(PublishQueue, AClockSetBackDoesNotHoldTheTaskForDays)
{
    QueueFile f;
    f.queue->setPace("甲", steady(30));
    f.queue->enqueue("甲", "一", "x", kSite, kNoon);
    f.queue->enqueue("甲", "二", "x", kSite, kNoon);
    // Posted with a clock four days ahead, which was then corrected.
    const auto ahead = f.queue->claimDue("甲", kNoon + 4 * kDay, lowest);
    ASSERT_TRUE(ahead);
    f.queue->finishPublished(ahead->id, "ok", kNoon + 4 * kDay);
    EXPECT_FALSE(f.queue->claimDue("甲", kNoon, lowest));
    EXPECT_TRUE(f.queue->claimDue("甲", kNoon + 30 * kMinute, lowest));
}

TEST(PublishQueue, TwoConnectionsClaimEveryItemExactlyOnce)
{
    QueueFile f;
    f.queue->setPace("甲", steady(0, 1000));
    for (int i = 0; i < 50; ++i) {
        f.queue->enqueue("甲", "文章" + std::to_string(i), "x", kSite, kNoon);
    }
    std::vector<std::int64_t> claims[2];
    {
        std::jthread workers[2];
        for (int w = 0; w < 2; ++w) {
            workers[w] = std::jthread([&, w] {
                auto own = PublishQueue::Open(f.path);
                while (auto item = own->claimDue("甲", kNoon, lowest)) {
                    claims[w].push_back(item->id);
                    own->finishPublished(item->id, "ok", kNoon);
                }
            });
        }
    }
    std::set<std::int64_t> all(claims[0].begin(), claims[0].end());
    all.insert(claims[1].begin(), claims[1].end());
    EXPECT_EQ(claims[0].size() + claims[1].size(), 50u);
    EXPECT_EQ(all.size(), 50u);
    for (const QueueItem& item : f.queue->items("甲")) {
        EXPECT_EQ(item.state, QueueState::Published);
    }
}

TEST(PublishQueue, AnotherProgramsLockIsWaitedForAndNothingIsLost)
{
    QueueFile f;
    f.queue->setPace("甲", steady(0));
    // Another program holds the write lock for a moment, as a claim in progress does.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(f.path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::jthread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    const auto id = f.queue->enqueue("甲", "一", "x", kSite, kNoon);
    release.join();
    sqlite3_close(other);
    ASSERT_TRUE(id);
    const auto claimed = f.queue->claimDue("甲", kNoon, lowest);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->id, *id);
}

TEST(PublishQueue, ADamagedFileIsNamedAndLeftAlone)
{
    TempDir dir;
    const auto path = dir / "发布队列.db";
    const std::string garbage(4096, 'Z');
    writeBytes(path, garbage);
    std::string error;
    EXPECT_EQ(PublishQueue::Open(path, &error), nullptr);
    EXPECT_NE(error.find("发布队列文件无法使用"), std::string::npos) << error;
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    EXPECT_EQ(readBytes(path), garbage);
}
