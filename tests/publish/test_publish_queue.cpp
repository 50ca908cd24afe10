/*
 * Drives the SQLite-backed publishing queue through the life of a post: enqueue stores an article
 * with its site, claimDue hands out an item whose time has come and marks it Posting, and
 * finishPublished or finishFailed ends the claim. The tests pass in the current time and a picker
 * function in place of chance, so gaps, caps and retry waits can be checked to the second. Daily
 * counts follow the local day, which a global test environment fixes to Beijing time. The rest
 * covers several connections on one file, a damaged file, a file with older tables, and the
 * fingerprints used to find similar articles.
 */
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
// Midday leaves room on both sides: a test can add five hours and still be on the same local day,
// which the daily cap depends on.
constexpr UnixSeconds kNoon = kMonday + 12 * kHour;

class BeijingTime : public ::testing::Environment {
public:
    // In a POSIX TZ value the sign is reversed, so "CST-8" means eight hours ahead of UTC. tzset
    // makes the C library take up the new value.
    void SetUp() override
    {
        ::setenv("TZ", "CST-8", 1);
        ::tzset();
    }
};
// Runs while globals are initialised, so the environment is registered before the tests start.
// Googletest takes ownership of the pointer and deletes it.
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new BeijingTime);

// A picker receives the ends of a range and returns a number from it. This one removes chance by
// taking the low end.
int lowest(int low, int)
{
    return low;
}

// The values are matched to fields by position, so a field added in the middle of QueuedSite would
// shift them. The form text holds a CRLF, which the queue has to give back unchanged.
const QueuedSite kSite{"utf-8", "post.php",         "",  "ok",
                       "",      "http://site.test", "7", QueuedForm{"t=[标签:标题]\r\nc=[标签:栏目名称]", "新闻"}};

// Posts all day long, one every gap minutes, no spread.
PublishPace steady(int gapMinutes, int perDay = 100)
{
    PublishPace pace;
    pace.postsPerDay = perDay;
    // Equal start and end minutes mean the whole day, not an empty window.
    pace.startMinute = pace.endMinute = 0;
    pace.minGapMinutes = gapMinutes;
    pace.spreadMinutes = 0;
    return pace;
}

struct QueueFile {
    // The order of the members matters: path needs dir, and queue needs path. Destruction runs the
    // other way, so the database is closed before the directory object goes.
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
    // The tasks come sorted, not in the order of queueing: 甲 was queued first, but the UTF-8 bytes
    // of 乙 (E4 ...) are lower than those of 甲 (E7 ...).
    EXPECT_EQ(f.queue->tasks(), (std::vector<std::string>{"乙", "甲"}));
    const QueueItem first = *f.queue->item(f.queue->items("甲").front().id);
    EXPECT_EQ(first.site, kSite);
    EXPECT_EQ(first.article, "<p>一</p>");
    EXPECT_EQ(first.title, "一");
    EXPECT_EQ(first.state, QueueState::Waiting);

    const std::int64_t third = f.queue->items("甲").back().id;
    // Only the moved item changes its place; the others keep their order behind it.
    ASSERT_TRUE(f.queue->moveToFront(third));
    EXPECT_EQ(titles(f.queue->items("甲")), (std::vector<std::string>{"三", "一", "二"}));
    ASSERT_TRUE(f.queue->remove(first.id));
    EXPECT_EQ(titles(f.queue->items("甲")), (std::vector<std::string>{"三", "二"}));

    struct stat info {};
    ASSERT_EQ(::stat(f.path.c_str(), &info), 0);
    // SQLite by itself creates a database with mode 0644 less the umask, so the tighter mode has
    // to come from PublishQueue.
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
    // A failed try uses up the slot as well: at 12:29 nothing is due, although 二 has no wait of
    // its own. The failed item itself may go again from 12:45.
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
    // Three tries were made, at 12:00, 12:30 and 13:00, but the first failed, so two count against
    // the cap of 2.
    EXPECT_EQ(f.queue->postsToday("甲", kNoon + 61 * kMinute), 2);
    // Two a day: nothing more today, the next one tomorrow.
    EXPECT_FALSE(f.queue->claimDue("甲", kNoon + 5 * kHour, lowest));
    // Noon on the next day falls on a new local day, so the count starts again from zero.
    claimed = f.queue->claimDue("甲", kNoon + kDay, lowest);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->title, "三");
}

TEST(PublishQueue, AFailingPostIsRetriedWithGrowingWaitsThenGivenUp)
{
    QueueFile f;
    // With no gap between posts, the retry wait is the only thing that can hold the item back.
    PublishPace pace = steady(0);
    pace.maxTries = 3;
    pace.firstRetryMinutes = 10;
    f.queue->setPace("甲", pace);
    f.queue->enqueue("甲", "一", "x", kSite, kNoon);
    UnixSeconds now = kNoon;
    // The wait doubles after each failure: the try at 12:00 is followed by 10 minutes, the one at
    // 12:10 by 20, so the third and last try falls at 12:30.
    for (const UnixSeconds wait : {10 * kMinute, 20 * kMinute}) {
        const auto claimed = f.queue->claimDue("甲", now, lowest);
        ASSERT_TRUE(claimed);
        f.queue->finishFailed(claimed->id, "站点关闭", now);
        // One second before the wait ends is still too early; the next claim comes exactly at its
        // end and must succeed.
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
    // With no gap and a cap of 100, the pace cannot be what stops this claim; a Failed item is no
    // longer handed out.
    EXPECT_FALSE(f.queue->claimDue("甲", now + kDay, lowest));

    ASSERT_TRUE(f.queue->retry(item.id));
    item = f.queue->items("甲").front();
    EXPECT_EQ(item.state, QueueState::Waiting);
    // Retrying by hand also clears the count. Left at 3, it would already stand at maxTries.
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
    // The picker chooses among the waiting items, and its high end is the last of them, 三.
    const auto picked = f.queue->claimDue("甲", kNoon, [](int, int high) { return high; });
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->title, "三");

    // The program posting it ended without a word: after the time allowed it waits again.
    EXPECT_EQ(f.queue->releaseStale(kNoon + 5 * kMinute, 30 * kMinute), 0);
    // The claim was made at 12:00. At 12:05 it is younger than the 30 minutes allowed, at 12:31 it
    // is older; the result is the number of items released.
    EXPECT_EQ(f.queue->releaseStale(kNoon + 31 * kMinute, 30 * kMinute), 1);

    // "Publish now" overrides the gap once.
    const std::int64_t two = f.queue->items("甲").at(1).id;
    // The gap of 60 minutes runs from the claim at 12:00, although that post was never reported as
    // finished. Losing a program does not open the way for an early post.
    EXPECT_FALSE(f.queue->claimDue("甲", kNoon + 31 * kMinute, lowest));
    ASSERT_TRUE(f.queue->publishNow(two));
    // With random order off, the front item 一 would be the normal choice, so getting 二 below can
    // only come from publishNow.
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
    // This refused claim also does work: it finds the stored slot days ahead and plans it again
    // for 12:30. Without that being saved, the claim at 12:30 would find the far slot again and be
    // refused too.
    EXPECT_FALSE(f.queue->claimDue("甲", kNoon, lowest));
    EXPECT_TRUE(f.queue->claimDue("甲", kNoon + 30 * kMinute, lowest));
}

TEST(PublishQueue, TwoConnectionsClaimEveryItemExactlyOnce)
{
    QueueFile f;
    // No gap and a cap far above 50 mean that the pace never refuses a claim, so a worker's loop
    // ends when no item is left.
    f.queue->setPace("甲", steady(0, 1000));
    for (int i = 0; i < 50; ++i) {
        f.queue->enqueue("甲", "文章" + std::to_string(i), "x", kSite, kNoon);
    }
    std::vector<std::int64_t> claims[2];
    {
        // The inner block is there for its end: the jthreads join when they are destroyed, so the
        // claims are complete before they are read below.
        std::jthread workers[2];
        for (int w = 0; w < 2; ++w) {
            // w is captured by value because the loop goes on changing it. Each worker fills its
            // own vector, so the two need no lock between them.
            workers[w] = std::jthread([&, w] {
                // Each worker opens its own connection, as two separate programs would, so the
                // claims must be kept apart by the database itself.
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
    // Both checks are needed: a total of 50 could hide one item lost and another claimed twice,
    // and 50 distinct ids alone could hide a repeat.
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
    // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would wait until the first write
    // and block nobody here.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::jthread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    // Runs while the lock is still held for about half a second. A connection that gave up at once
    // on a busy database would return no id.
    const auto id = f.queue->enqueue("甲", "一", "x", kSite, kNoon);
    // The thread uses the other connection until its COMMIT is done, so it must be joined before
    // that connection is closed.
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
    // Open must not put a fresh database in place of a file it cannot read, so the bytes have to
    // be the same afterwards.
    EXPECT_EQ(readBytes(path), garbage);
}

namespace {

// Articles long enough to fingerprint, told apart by their subject.
std::string story(std::string_view subject)
{
    std::string text;
    // Only the subject and the paragraph number vary, so stories on two subjects are alike without
    // being copies.
    for (int i = 0; i < 6; ++i) {
        text += std::string(subject) + "的第" + std::to_string(i) + "段：今年的产量比去年多了三成，价格却没有下降。";
    }
    return text;
}

} // namespace

TEST(PublishQueue, KeepsTheFingerprintsOfQueuedAndRecordedArticlesByTaskAndTime)
{
    QueueFile f;
    ASSERT_TRUE(f.queue);
    const Fingerprint apples = ArticleFingerprint(story("苹果"));
    const Fingerprint pears = ArticleFingerprint(story("梨子"));
    ASSERT_TRUE(f.queue->enqueue("甲", "苹果", story("苹果"), kSite, kNoon - 200 * kDay, apples));
    // Queued without a fingerprint, this item stays out of the records below even though its text
    // is the same as that of the first.
    ASSERT_TRUE(f.queue->enqueue("甲", "没有指纹", story("苹果"), kSite, kNoon));
    ASSERT_TRUE(f.queue->recordArticle("甲", "梨子", pears, kNoon - kDay));
    ASSERT_TRUE(f.queue->recordArticle("乙", "别的任务的苹果", apples, kNoon));

    std::vector<std::string> seen;
    const auto collect = [&](std::string&& title, const Fingerprint&) { seen.push_back(std::move(title)); };
    ASSERT_TRUE(f.queue->recordedArticles("甲", 0, collect));
    EXPECT_EQ(seen, (std::vector<std::string>{"苹果", "梨子"}));
    seen.clear();
    // The cut at 180 days drops 苹果, queued 200 days before, and keeps 梨子 from the day before.
    ASSERT_TRUE(f.queue->recordedArticles("甲", kNoon - 180 * kDay, collect));
    EXPECT_EQ(seen, (std::vector<std::string>{"梨子"}));

    // The nearest is the copy, wherever it stands; the task's own records only.
    const PublishQueue::NearestRecorded nearest = f.queue->nearestRecorded("甲", ArticleFingerprint(story("苹果")), 0);
    ASSERT_TRUE(nearest.read);
    ASSERT_TRUE(nearest.nearest);
    EXPECT_EQ(nearest.nearest->title, "苹果");
    EXPECT_EQ(nearest.nearest->similarity, 100);
    // With the copy out of the period, the nearest record is still returned although it is a
    // different story. The caller has to judge by the similarity, not by whether there is a
    // result.
    const PublishQueue::NearestRecorded recent =
        f.queue->nearestRecorded("甲", ArticleFingerprint(story("苹果")), kNoon - 180 * kDay);
    ASSERT_TRUE(recent.read && recent.nearest);
    EXPECT_EQ(recent.nearest->title, "梨子");
    EXPECT_LT(recent.nearest->similarity, 100);
    // A task without records gives read as true and no nearest, which keeps "nothing recorded"
    // apart from records that could not be read.
    const PublishQueue::NearestRecorded none = f.queue->nearestRecorded("丙", apples, 0);
    EXPECT_TRUE(none.read);
    EXPECT_FALSE(none.nearest);

    // Another program sees them.
    const auto other = PublishQueue::Open(f.path);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->nearestRecorded("乙", apples, 0).nearest, (SimilarArticle{"别的任务的苹果", 100}));
}

TEST(PublishQueue, AQueueFileFromBeforeTheFingerprintsOpensAndKeepsThem)
{
    TempDir dir;
    const auto path = dir / "发布队列.db";
    {
        // The first queue's tables: no forms, no count of outages, no fingerprints.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        const char* old = R"SQL(
PRAGMA journal_mode=WAL;
CREATE TABLE items(id INTEGER PRIMARY KEY, task TEXT NOT NULL, title TEXT NOT NULL, article TEXT NOT NULL,
    site_encoding TEXT NOT NULL, publish_page TEXT NOT NULL, referrer TEXT NOT NULL,
    success_marker TEXT NOT NULL, failure_marker TEXT NOT NULL, site_address TEXT NOT NULL,
    category_id TEXT NOT NULL, state INTEGER NOT NULL, position INTEGER NOT NULL, queued_at INTEGER NOT NULL,
    not_before INTEGER NOT NULL DEFAULT 0, tries INTEGER NOT NULL DEFAULT 0, last_answer TEXT NOT NULL DEFAULT '',
    claimed_at INTEGER, posted_at INTEGER);
CREATE TABLE tasks(task TEXT PRIMARY KEY, posts_per_day INTEGER, start_minute INTEGER, end_minute INTEGER,
    min_gap INTEGER, spread INTEGER, random_order INTEGER, max_tries INTEGER, first_retry INTEGER,
    next_slot INTEGER NOT NULL DEFAULT 0, last_post INTEGER);
CREATE TABLE posts(task TEXT NOT NULL, at INTEGER NOT NULL);
INSERT INTO items(task, title, article, site_encoding, publish_page, referrer, success_marker, failure_marker,
    site_address, category_id, state, position, queued_at) VALUES('甲', '旧文章', '<p>旧</p>', 'utf-8', 'post.php',
    '', 'ok', '', 'http://site.test', '7', 0, 1, 100);
)SQL";
        ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK);
        // Closed before the queues open the file, so that they compete only with each other for
        // it.
        sqlite3_close(db);
    }
    // Two programs at once: the table is added once.
    std::unique_ptr<PublishQueue> first;
    std::unique_ptr<PublishQueue> second;
    std::thread other([&] { second = PublishQueue::Open(path); });
    first = PublishQueue::Open(path);
    // second is written by the other thread, so it may be looked at only after this join.
    other.join();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(titles(first->items("甲")), (std::vector<std::string>{"旧文章"}));
    const Fingerprint apples = ArticleFingerprint(story("苹果"));
    ASSERT_TRUE(first->recordArticle("甲", "苹果", apples, kNoon));
    // The site of this item carries a form, which the old tables had no column for, so storing it
    // also needs the upgraded items table.
    ASSERT_TRUE(second->enqueue("甲", "新文章", "<p>新</p>", kSite, kNoon, ArticleFingerprint(story("梨子"))));
    // The record was written through one connection and is found through the other. The old
    // article has no fingerprint and takes no part.
    EXPECT_EQ(second->nearestRecorded("甲", apples, 0).nearest, (SimilarArticle{"苹果", 100}));
    // The old row holds position 1, and new items must be placed after it.
    EXPECT_EQ(titles(first->items("甲")), (std::vector<std::string>{"旧文章", "新文章"}));
}
