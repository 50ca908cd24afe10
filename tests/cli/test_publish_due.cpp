// The publishing queue from the command line: "publish-due" and "queue" against a real queue file,
// a site on loopback and several programs at once.

#include "publish/publish_due.h"
#include "publish/publish_queue.h"
#include "store/publish_record.h"
#include "store/task_list.h"
#include "support/near_copies.h"
#include "support/raw_http_server.h"
#include "support/road_task.h"
#include "support/run_program.h"
#include "support/stand_in_service.h"
#include "support/temp_dir.h"
#include "text/fingerprint.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace zendra {
namespace {

using test_support::ProgramResult;
using test_support::RawExchange;
using test_support::RawHttpServer;
using test_support::RunProgram;
using test_support::TempDir;

const std::string kTask = "站点甲";

UnixSeconds now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Posts all day long, without a gap: every waiting item is due at once.
PublishPace noGap()
{
    PublishPace pace;
    pace.postsPerDay = 10'000;
    pace.startMinute = pace.endMinute = 0;
    pace.minGapMinutes = 0;
    pace.spreadMinutes = 0;
    return pace;
}

// A site that accepts every post and counts the titles it received.
struct CountingSite {
    std::mutex mutex;
    std::map<std::string, int> titles;
    RawHttpServer server{[this](const RawExchange& e) {
        const std::smatch found = [&] {
            std::smatch m;
            std::regex_search(e.request(), m, std::regex("title=([^&]*)&"));
            return m;
        }();
        {
            const std::lock_guard lock(mutex);
            ++titles[found.size() > 1 ? found[1].str() : std::string("?")];
        }
        e.send(test_support::SiteAnswer("<p>发布成功</p>"));
    }};
};

struct QueueFixture {
    TempDir dir;
    RunDirectory run{dir.path()};
    std::unique_ptr<PublishQueue> queue;

    explicit QueueFixture(const std::string& siteOrigin)
    {
        WriteTaskList(run.taskListFile(), {kTask});
        test_support::WriteRoadTask(run, kTask, siteOrigin);
        queue = PublishQueue::Open(run);
        queue->setPace(kTask, noGap());
    }

    QueuedSite site() const { return QueuedSiteOf(LoadTaskSettings(run, kTask)); }

    ProgramResult cli(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {ZENDRA_CLI_PATH, "--run-dir", dir.path().string()});
        return RunProgram(std::move(args));
    }
};

TEST(PublishDue, TwoProgramsAtOncePostEachOfFiftyItemsExactlyOnce)
{
    CountingSite site;
    QueueFixture f(site.server.origin());
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(f.queue->enqueue(kTask, "a" + std::to_string(i), "<p>正文</p>", f.site(), now()));
    }
    ProgramResult results[2];
    {
        std::jthread first([&] { results[0] = f.cli({"publish-due"}); });
        std::jthread second([&] { results[1] = f.cli({"publish-due", "--task", kTask}); });
    }
    std::size_t lines = 0;
    for (const ProgramResult& result : results) {
        EXPECT_EQ(result.exitCode, 0) << result.err;
        for (std::size_t at = result.out.find('\n'); at != std::string::npos; at = result.out.find('\n', at + 1)) {
            ++lines;
        }
    }
    EXPECT_EQ(lines, 50u);
    EXPECT_EQ(site.titles.size(), 50u);
    for (const auto& [title, posts] : site.titles) {
        EXPECT_EQ(posts, 1) << title;
    }
    for (const QueueItem& item : f.queue->items(kTask)) {
        EXPECT_EQ(item.state, QueueState::Published) << item.title;
    }
    EXPECT_EQ(ReadPublishRecord(f.run, kTask).size(), 50u);
}

// What "zendra-cli queue" or another program shows: "id state" per item.
std::map<std::int64_t, QueueState> peerList(const QueueFixture& f)
{
    const ProgramResult listed =
        RunProgram({QUEUE_PEER_PATH, (f.run.root() / PathFromUtf8(kPublishQueueFile)).string(), "list", kTask});
    std::map<std::int64_t, QueueState> states;
    std::istringstream lines(listed.out);
    std::int64_t id = 0;
    int state = 0;
    while (lines >> id >> state) {
        states[id] = static_cast<QueueState>(state);
    }
    return states;
}

std::map<std::int64_t, QueueState> ownList(PublishQueue& queue)
{
    std::map<std::int64_t, QueueState> states;
    for (const QueueItem& item : queue.items(kTask)) {
        states[item.id] = item.state;
    }
    return states;
}

// Descriptors of this process on a file that has been deleted, the queue's journal among them.
std::vector<std::string> deletedQueueFilesHeldOpen()
{
    std::vector<std::string> held;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (target.find(std::string(kPublishQueueFile)) != std::string::npos && target.ends_with(" (deleted)")) {
            held.push_back(target);
        }
    }
    return held;
}

// The window keeps its connection open for as long as it is shown, and opens the queue again for
// each look for due posts; meanwhile other programs remove, claim and post. Opening the queue once
// more must not drop the locks of the connection already open, or another program takes the file
// for unused, deletes its write-ahead log, and from then on the two see different queues.
TEST(PublishDue, AnOpenConnectionAndOtherProgramsSeeOneQueueRoundAfterRound)
{
    CountingSite site;
    QueueFixture f(site.server.origin());
    PublishQueue& window = *f.queue;
    std::set<std::string> posted;
    for (int round = 0; round < 50; ++round) {
        const std::string kept = "k" + std::to_string(round);
        const std::optional<std::int64_t> removed =
            window.enqueue(kTask, "r" + std::to_string(round), "<p>正文</p>", f.site(), now());
        const std::optional<std::int64_t> toPost = window.enqueue(kTask, kept, "<p>正文</p>", f.site(), now());
        ASSERT_TRUE(removed && toPost);
        // A look for due posts in the same process, as the main window makes one.
        ASSERT_NE(PublishQueue::Open(f.run), nullptr);
        ASSERT_EQ(peerList(f), ownList(window)) << "round " << round;

        const ProgramResult removing =
            RunProgram({QUEUE_PEER_PATH, (f.run.root() / PathFromUtf8(kPublishQueueFile)).string(), "remove",
                        std::to_string(*removed)});
        ASSERT_EQ(removing.exitCode, 0) << removing.err;
        ASSERT_EQ(ownList(window).count(*removed), 0u) << "round " << round;

        const ProgramResult due = f.cli({"publish-due", "--task", kTask});
        ASSERT_EQ(due.exitCode, 0) << due.err;
        const std::optional<QueueItem> item = window.item(*toPost);
        ASSERT_TRUE(item);
        ASSERT_EQ(item->state, QueueState::Published) << "round " << round;
        ASSERT_EQ(peerList(f), ownList(window)) << "round " << round;
        posted.insert(kept);
        ASSERT_TRUE(deletedQueueFilesHeldOpen().empty()) << deletedQueueFilesHeldOpen().front();
    }
    // The window's own later change lands in the file everyone reads.
    ASSERT_TRUE(window.remove(ownList(window).begin()->first));
    EXPECT_EQ(peerList(f), ownList(window));
    EXPECT_EQ(site.titles.size(), posted.size());
    for (const auto& [title, posts] : site.titles) {
        EXPECT_EQ(posts, 1) << title;
        EXPECT_EQ(posted.count(title), 1u) << title;
    }
}

// The open window looks at the queue in its own process (PublishDue on a worker) while a timer's
// zendra-cli run does the same: each item still goes out once.
TEST(PublishDue, TheWindowsLookAndACommandLineRunShareTheQueue)
{
    CountingSite site;
    QueueFixture f(site.server.origin());
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(f.queue->enqueue(kTask, "w" + std::to_string(i), "<p>正文</p>", f.site(), now()));
    }
    ProgramResult cli;
    DueRun window;
    {
        std::jthread command([&] { cli = f.cli({"publish-due"}); });
        std::jthread look([&] {
            const auto own = PublishQueue::Open(f.run); // the window opens its own connection
            window = PublishDue(f.run, *own, std::nullopt, now(), SeededRandom());
        });
    }
    EXPECT_EQ(cli.exitCode, 0) << cli.err;
    std::size_t cliLines = 0;
    for (char c : cli.out) {
        cliLines += c == '\n' ? 1 : 0;
    }
    EXPECT_EQ(cliLines + window.posts.size(), 50u);
    EXPECT_EQ(site.titles.size(), 50u);
    for (const auto& [title, posts] : site.titles) {
        EXPECT_EQ(posts, 1) << title;
    }
}

TEST(PublishDue, KeepsThePaceAndTheQueueCommandShowsIt)
{
    CountingSite site;
    QueueFixture f(site.server.origin());
    PublishPace pace = noGap();
    pace.minGapMinutes = 60;
    f.queue->setPace(kTask, pace);
    for (const char* title : {"first", "second"}) {
        f.queue->enqueue(kTask, title, "<p>正文</p>", f.site(), now());
    }
    const ProgramResult run = f.cli({"publish-due"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, kTask + "\tfirst\t发布成功\n");
    EXPECT_EQ(f.cli({"publish-due"}).out, ""); // the gap holds the second one

    const ProgramResult listed = f.cli({"queue", "--task", kTask});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_TRUE(listed.out.starts_with("编号")) << listed.out;
    EXPECT_NE(listed.out.find("second  等待发布"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("first   已发布"), std::string::npos) << listed.out;
    EXPECT_EQ(site.titles.size(), 1u);
}

TEST(PublishDue, ATitlePublishedBeforeAndADeletedTaskAreNeverPosted)
{
    CountingSite site;
    QueueFixture f(site.server.origin());
    ASSERT_TRUE(AppendPublishRecord(f.run, kTask, {"2026-01-01 08:00:00", "成功", "done", "http://x", "ok"}));
    f.queue->enqueue(kTask, "done", "<p>正文</p>", f.site(), now());
    f.queue->setPace("已删除", noGap());
    f.queue->enqueue("已删除", "orphan", "<p>正文</p>", f.site(), now());

    const ProgramResult run = f.cli({"publish-due"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, kTask + "\tdone\t已发布过，没有再次发布\n");
    EXPECT_NE(run.err.find("任务“已删除”已不存在"), std::string::npos) << run.err;
    EXPECT_TRUE(site.titles.empty());
    EXPECT_EQ(f.queue->items(kTask).front().state, QueueState::Duplicate);
    EXPECT_EQ(f.queue->items("已删除").front().state, QueueState::Waiting);
}

// The clock as a seam: PublishDue is asked every simulated minute, as the timer would.
TEST(PublishDue, ASiteDownForHoursKeepsTheQueueAndSpreadsItsAttempts)
{
    std::atomic<bool> down{true};
    std::mutex mutex;
    std::vector<std::string> received;
    RawHttpServer server([&](const RawExchange& e) {
        {
            const std::lock_guard lock(mutex);
            received.push_back(e.request());
        }
        e.send(down ? test_support::httpAnswer("HTTP/1.1 503 Service Unavailable", "Connection: close\r\n", "down")
                    : test_support::SiteAnswer("<p>发布成功</p>"));
    });
    QueueFixture f(server.origin());
    PublishPace pace = noGap();
    pace.minGapMinutes = 30;
    pace.maxTries = 2; // an outage must not spend them
    pace.firstRetryMinutes = 10;
    f.queue->setPace(kTask, pace);
    const UnixSeconds start = now();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(f.queue->enqueue(kTask, "a" + std::to_string(i), "<p>正文</p>", f.site(), start));
    }
    const auto noSpread = [](int low, int) { return low; };
    std::vector<UnixSeconds> attempts;
    std::vector<UnixSeconds> published;
    for (UnixSeconds minute = 0; minute < 15 * 60; ++minute) {
        const UnixSeconds at = start + minute * 60;
        down = minute < 6 * 60;
        for (const DuePost& post : PublishDue(f.run, *f.queue, std::nullopt, at, noSpread).posts) {
            attempts.push_back(minute);
            if (post.result == DuePost::Result::Published) {
                published.push_back(minute);
            } else {
                EXPECT_EQ(post.result, DuePost::Result::SiteDown) << minute;
            }
        }
    }
    // During the six hours: the gap, then waits of 10, 20, 40, 80, 160 minutes doubling past it.
    // The wait after the last (320 minutes) ends at 660; then the pace, without a burst.
    const std::vector<UnixSeconds> expected = {0, 30, 60, 100, 180, 340, 660, 690, 720, 750, 780};
    EXPECT_EQ(attempts, expected);
    EXPECT_EQ(published, (std::vector<UnixSeconds>{660, 690, 720, 750, 780}));
    for (const QueueItem& item : f.queue->items(kTask)) {
        EXPECT_EQ(item.state, QueueState::Published) << item.title;
        EXPECT_EQ(item.tries, 0) << item.title;
    }
    EXPECT_EQ(ReadPublishRecord(f.run, kTask).size(), 11u); // every attempt is in the record

    // A site that refuses the connection is down the same way, and its item waits at the front.
    QueueFixture refused("http://127.0.0.1:1");
    refused.queue->enqueue(kTask, "first", "<p>正文</p>", refused.site(), start);
    refused.queue->enqueue(kTask, "second", "<p>正文</p>", refused.site(), start);
    const DueRun run = PublishDue(refused.run, *refused.queue, std::nullopt, start, noSpread);
    ASSERT_EQ(run.posts.size(), 1u); // the task waits instead of trying the next one
    EXPECT_EQ(run.posts[0].result, DuePost::Result::SiteDown);
    const std::vector<QueueItem> items = refused.queue->items(kTask);
    EXPECT_EQ(items[0].title, "first");
    EXPECT_EQ(items[0].state, QueueState::Waiting);
    EXPECT_EQ(items[0].tries, 0);
    EXPECT_EQ(refused.queue->nextSlot(kTask, start), start + 10 * 60);
}

TEST(PublishDue, PaceCommandChangesOnlyWhatIsGiven)
{
    CountingSite site;
    QueueFixture f(site.server.origin());
    const ProgramResult set =
        f.cli({"pace", "--task", kTask, "--per-day=8", "--hours", "22:00-06:30", "--order", "random", "--tries", "2"});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_NE(set.out.find("发布时段  22:00-06:30\n"), std::string::npos) << set.out;
    PublishPace expected = noGap();
    expected.postsPerDay = 8;
    expected.startMinute = 22 * 60;
    expected.endMinute = 6 * 60 + 30;
    expected.randomOrder = true;
    expected.maxTries = 2;
    EXPECT_EQ(f.queue->pace(kTask), expected);

    for (const std::vector<std::string>& wrong :
         std::vector<std::vector<std::string>>{{"pace", "--task", kTask, "--hours", "25:00-06:00"},
                                               {"pace", "--task", kTask, "--tries", "0"},
                                               {"pace", "--task", kTask, "--order", "newest"},
                                               {"pace", "--per-day", "3"}}) {
        EXPECT_EQ(f.cli(wrong).exitCode, 1) << wrong.back();
    }
    EXPECT_EQ(f.queue->pace(kTask), expected);
    EXPECT_EQ(f.cli({"pace", "--task", "没有的任务"}).exitCode, 2);
}

TEST(PublishDue, BatchQueuesWhatItWritesAndPublishDuePostsIt)
{
    test_support::StandInService rewrited([](const std::string& request) -> std::optional<std::string> {
        const std::string title = request.substr(0, request.find("(ASASASASA)"));
        return "t" + std::to_string(title.size()) + "（asasasasa）正文" + title + "。";
    });
    CountingSite site;
    QueueFixture f(site.server.origin());
    TempDir files;
    TempDir out;
    test_support::writeBytes(files / "a.txt", "内容一\n");
    test_support::writeBytes(files / "bb.txt", "内容二\n");
    const ProgramResult batch =
        f.cli({"--service", "127.0.0.1:" + std::to_string(rewrited.port()), "batch", "--task", kTask, "--out",
               out.path().string(), "--queue", (files / "a.txt").string(), (files / "bb.txt").string()});
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    const std::vector<QueueItem> queued = f.queue->items(kTask);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].title, "t1");
    EXPECT_EQ(queued[1].title, "t2");
    EXPECT_EQ(f.queue->item(queued[0].id)->article, "正文。"); // the letter filter took the "a"
    EXPECT_TRUE(site.titles.empty());                          // the batch itself never posts

    const ProgramResult due = f.cli({"publish-due", "--task", kTask});
    EXPECT_EQ(due.exitCode, 0) << due.err;
    EXPECT_EQ(due.out, kTask + "\tt1\t发布成功\n" + kTask + "\tt2\t发布成功\n");
    EXPECT_EQ(site.titles.size(), 2u);
}

// The task's originality minimum holds for what a batch queues as for the window's auto-publish:
// a written article below it stays out of the queue, and the log says so.
TEST(PublishDue, BatchQueuesOnlyWhatTheOriginalityMinimumLets)
{
    const std::string copied = "网站优化是一项长期的工作，需要坚持更新原创内容。";
    test_support::StandInService rewrited([&copied](const std::string& request) -> std::optional<std::string> {
        const std::string title = request.substr(0, request.find("(ASASASASA)"));
        return title + "（asasasasa）" + (title == "a" ? copied : "完全不同的一段文字在这里讲述了别的事情。");
    });
    CountingSite site;
    QueueFixture f(site.server.origin());
    ASSERT_TRUE(WriteValueFile(*f.run.taskFile(kTask, "发布原创度下限.txt"), "60"));
    TempDir files;
    TempDir out;
    test_support::writeBytes(files / "a.txt", copied);
    test_support::writeBytes(files / "bb.txt", "另一篇文章的内容。");
    const ProgramResult batch =
        f.cli({"--service", "127.0.0.1:" + std::to_string(rewrited.port()), "batch", "--task", kTask, "--out",
               out.path().string(), "--queue", (files / "a.txt").string(), (files / "bb.txt").string()});
    EXPECT_EQ(batch.exitCode, 7) << batch.err;
    EXPECT_NE(batch.out.find("原创度 0% 低于发布下限 60%，文章没有发布\n"), std::string::npos) << batch.out;
    EXPECT_NE(batch.out.find("已加入发布队列 1 篇"), std::string::npos) << batch.out;
    const std::vector<QueueItem> queued = f.queue->items(kTask);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].title, "bb");
    // Both articles were written all the same: the minimum is about publishing.
    EXPECT_TRUE(std::filesystem::exists(out / "a.txt"));
}

// A batch holds back what is like an article the task published or queued in the guard's days,
// or like one this run queued before it, says so in the log, and queues the rest.
TEST(PublishDue, BatchHoldsNearCopiesOfRecentArticlesAndOfItsOwn)
{
    using namespace test_support;
    const std::map<std::string, std::string_view> replies = {{"苹果", kAppleHarvest},
                                                             {"地铁", kMetroLine},
                                                             {"苹果又丰收", kAppleHarvestReworded},
                                                             {"篮球", kBasketballFinalReworded}};
    StandInService rewrited([&](const std::string& request) -> std::optional<std::string> {
        const std::string title = request.substr(0, request.find("(ASASASASA)"));
        return title + "（asasasasa）" + std::string(replies.at(title));
    });
    CountingSite site;
    QueueFixture f(site.server.origin());
    // An earlier run's article, and one from before the guard's 180 days.
    ASSERT_TRUE(f.queue->recordArticle(kTask, "昨天的篮球", ArticleFingerprint(kBasketballFinal), now() - 86400));
    ASSERT_TRUE(f.queue->recordArticle(kTask, "去年的地铁", ArticleFingerprint(kMetroLine), now() - 200 * 86400));
    TempDir files;
    TempDir out;
    std::vector<std::string> args = {"--service",
                                     "127.0.0.1:" + std::to_string(rewrited.port()),
                                     "batch",
                                     "--task",
                                     kTask,
                                     "--out",
                                     out.path().string(),
                                     "--queue"};
    for (const char* title : {"苹果", "地铁", "苹果又丰收", "篮球"}) {
        writeBytes(files / (std::string(title) + ".txt"), std::string(replies.at(title)));
        args.push_back((files / (std::string(title) + ".txt")).string());
    }
    const ProgramResult batch = f.cli(args);
    EXPECT_EQ(batch.exitCode, 7) << batch.err;
    const auto figure = [](std::string_view article, std::string_view earlier) {
        return std::to_string(SimilarityPercent(ArticleFingerprint(article), ArticleFingerprint(earlier)));
    };
    EXPECT_NE(
        batch.out.find("与已发布的《苹果》相似度 " + figure(kAppleHarvestReworded, kAppleHarvest) + "%，没有发布\n"),
        std::string::npos)
        << batch.out;
    EXPECT_NE(batch.out.find("与已发布的《昨天的篮球》相似度 " + figure(kBasketballFinalReworded, kBasketballFinal) +
                             "%，没有发布\n"),
              std::string::npos)
        << batch.out;
    EXPECT_NE(batch.out.find("已加入发布队列 2 篇"), std::string::npos) << batch.out;
    std::set<std::string> queued;
    for (const QueueItem& item : f.queue->items(kTask)) {
        queued.insert(item.title);
    }
    EXPECT_EQ(queued, (std::set<std::string>{"苹果", "地铁"}));
    // Held back from the queue only: every article was written.
    EXPECT_TRUE(std::filesystem::exists(out / "苹果又丰收.txt"));
}

int lowest(int low, int)
{
    return low;
}

// What a site received, each request whole.
struct RecordingSite {
    RawHttpServer server{[](const RawExchange& e) { e.send(test_support::SiteAnswer("<p>发布成功</p>")); }};
};

// The item keeps the form and category of the module it was shaped under; the login and the account
// are the task's current ones.
TEST(PublishDue, AnItemPostsTheFormItWasQueuedWithAfterTheTaskMovesToAnotherModule)
{
    RecordingSite site;
    QueueFixture f(site.server.origin());
    SitePublishSettings moduleA = ReadSitePublishSettings(f.run, kTask);
    moduleA.module.formData = "a_title=[标签:标题]&a_cat=[标签:栏目名称]&a_pass=[标签:密码]";
    moduleA.categoryName = "甲栏目";
    moduleA.password = "old-pass";
    ASSERT_TRUE(SaveSitePublishSettings(f.run, kTask, moduleA));
    ASSERT_TRUE(f.queue->enqueue(kTask, "标题", "<p>正文</p>", f.site(), now()));

    SitePublishSettings moduleB = moduleA;
    moduleB.module.formData = "b_title=[标签:标题]&b_cat=[标签:栏目名称]";
    moduleB.categoryName = "乙栏目";
    moduleB.cookie = "sid=2";
    moduleB.password = "new-pass";
    ASSERT_TRUE(SaveSitePublishSettings(f.run, kTask, moduleB));

    const DueRun run = PublishDue(f.run, *f.queue, kTask, now(), lowest);
    ASSERT_EQ(run.posts.size(), 1U);
    EXPECT_EQ(run.posts[0].result, DuePost::Result::Published) << run.posts[0].log;
    const std::vector<std::string> requests = site.server.requests();
    ASSERT_EQ(requests.size(), 1U);
    const std::string& request = requests[0];
    EXPECT_TRUE(
        request.ends_with("\r\n\r\na_title=%E6%A0%87%E9%A2%98&a_cat=%E7%94%B2%E6%A0%8F%E7%9B%AE&a_pass=new-pass"))
        << request;
    EXPECT_NE(request.find("\r\nCookie: sid=2\r\n"), std::string::npos) << request;
}

// A queue file written before items kept their form (and before tasks counted outages): it opens,
// its rows stay, and they post with the task's current form.
TEST(PublishDue, AQueueFileFromBeforeFormsWereKeptOpensAndItsItemsPost)
{
    RecordingSite site;
    TempDir dir;
    const RunDirectory run(dir.path());
    WriteTaskList(run.taskListFile(), {kTask});
    test_support::WriteRoadTask(run, kTask, site.server.origin());
    const std::filesystem::path file = run.root() / PathFromUtf8(kPublishQueueFile);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        const std::string sql =
            // Every queue file the program wrote is in write-ahead logging.
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE items(id INTEGER PRIMARY KEY, task TEXT NOT NULL, title TEXT NOT NULL, "
            "article TEXT NOT NULL, site_encoding TEXT NOT NULL, publish_page TEXT NOT NULL, referrer TEXT NOT NULL, "
            "success_marker TEXT NOT NULL, failure_marker TEXT NOT NULL, site_address TEXT NOT NULL, "
            "category_id TEXT NOT NULL, state INTEGER NOT NULL, position INTEGER NOT NULL, "
            "queued_at INTEGER NOT NULL, not_before INTEGER NOT NULL DEFAULT 0, tries INTEGER NOT NULL DEFAULT 0, "
            "last_answer TEXT NOT NULL DEFAULT '', claimed_at INTEGER, posted_at INTEGER);"
            "CREATE TABLE tasks(task TEXT PRIMARY KEY, posts_per_day INTEGER, start_minute INTEGER, "
            "end_minute INTEGER, min_gap INTEGER, spread INTEGER, random_order INTEGER, max_tries INTEGER, "
            "first_retry INTEGER, next_slot INTEGER NOT NULL DEFAULT 0, last_post INTEGER);"
            "CREATE TABLE posts(task TEXT NOT NULL, at INTEGER NOT NULL);"
            "INSERT INTO items(task, title, article, site_encoding, publish_page, referrer, success_marker, "
            "failure_marker, site_address, category_id, state, position, queued_at) VALUES('" +
            kTask +
            "', 'old', '<p>x</p>', 'utf8', '/post.php?fid=[标签:分类栏目id]', '/new.php', '发布成功', '错误', '" +
            site.server.origin() + "', '9', 0, 1, 1);";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Four programs open the old file at once: each adds what is missing or finds it added, none
    // fails, and every one sees the old row.
    std::vector<ProgramResult> peers(4);
    {
        std::vector<std::thread> running;
        for (ProgramResult& peer : peers) {
            running.emplace_back([&peer, &file] {
                peer = RunProgram({QUEUE_PEER_PATH, file.string(), "list", kTask});
            });
        }
        for (std::thread& t : running) {
            t.join();
        }
    }
    for (const ProgramResult& peer : peers) {
        EXPECT_EQ(peer.exitCode, 0) << peer.err;
        EXPECT_EQ(peer.out, "1 0\n") << peer.err;
    }
    std::string error;
    std::unique_ptr<PublishQueue> queue = PublishQueue::Open(run, &error);
    ASSERT_TRUE(queue) << error;
    ASSERT_TRUE(PublishQueue::Open(run, &error)) << "a second open of the migrated file: " << error;
    // The table of fingerprints came with the migration.
    EXPECT_TRUE(queue->recordArticle(kTask, "old", ArticleFingerprint(test_support::kAppleHarvest), now()));
    const std::vector<QueueItem> items = queue->items(kTask);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].title, "old");
    EXPECT_FALSE(items[0].site.form.has_value());
    ASSERT_TRUE(queue->setPace(kTask, noGap()));

    const DueRun due = PublishDue(run, *queue, kTask, now(), lowest);
    ASSERT_EQ(due.posts.size(), 1U);
    EXPECT_EQ(due.posts[0].result, DuePost::Result::Published) << due.posts[0].log;
    const std::vector<std::string> requests = site.server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_TRUE(requests[0].starts_with("POST /post.php?fid=9 ")) << requests[0];
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\ntitle=old&body=%3Cp%3Ex%3C%2Fp%3E&fid=9")) << requests[0];
    EXPECT_EQ(queue->item(items[0].id)->state, QueueState::Published);
    // Items queued now keep their form in the migrated file.
    const std::optional<std::int64_t> fresh =
        queue->enqueue(kTask, "new", "x", QueuedSiteOf(LoadTaskSettings(run, kTask)), now());
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(queue->item(*fresh)->site.form.has_value());
    EXPECT_EQ(queue->item(*fresh)->site.form->formData, "title=[标签:标题]&body=[标签:内容]&fid=[标签:栏目id]");
}

TEST(PublishDue, ADamagedQueueFileIsNamedAndTheRestStillWorks)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    WriteTaskList(run.taskListFile(), {kTask});
    std::filesystem::create_directories(*run.taskFolder(kTask));
    test_support::writeBytes(dir / "发布队列.db", std::string(4096, 'Z'));
    const auto cli = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {ZENDRA_CLI_PATH, "--run-dir", dir.path().string()});
        return RunProgram(std::move(args));
    };
    const ProgramResult due = cli({"publish-due"});
    EXPECT_EQ(due.exitCode, 8);
    EXPECT_NE(due.err.find("发布队列文件无法使用：" + (dir / "发布队列.db").string()), std::string::npos) << due.err;
    EXPECT_EQ(cli({"history", "--task", kTask}).exitCode, 0);
}

} // namespace
} // namespace zendra
