// The batch worker against a rewrite service on 127.0.0.1 (a stand-in for the replies the real
// service never gives, and once the real zendra-rewrited), with a real run directory and a real
// output folder.

#include "batch/batch_worker.h"
#include "rewrite/rewrite_client.h"
#include "rewrite/rewrite_job.h"
#include "rewrite/service_settings.h"
#include "service/service_process.h"
#include "store/file_kinds.h"
#include "store/run_directory.h"
#include "store/task_settings.h"
#include "support/stand_in_service.h"
#include "support/temp_dir.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace zendra;
using zendra::test_support::readBytes;
using zendra::test_support::ServiceProcess;
using zendra::test_support::StandInService;
using zendra::test_support::TempDir;
using zendra::test_support::writeBytes;

namespace fs = std::filesystem;

namespace {

const std::string kTask = "批量任务";
const std::string kFull = "（asasasasa）"; // full-width on both sides
const std::string kMixed = "（asasasasa)"; // full-width left, ASCII right

std::string closingLine(long long total)
{
    return "共完成" + std::to_string(total) + "个 ！\r\n";
}

// The names in a folder, sorted; none when it does not exist.
std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.push_back(PathToUtf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A reply that returns the request's own title in front of body.
StandInService::Reply titledReply(const std::string& marker, const std::string& body)
{
    return [marker, body](const std::string& request) -> std::optional<std::string> {
        return request.substr(0, request.find("(ASASASASA)")) + marker + body;
    };
}

// A run directory with one task, an output folder and a log that collects what the window
// would show.
class BatchWorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(*run.taskFolder(kTask));
        fs::create_directories(output);
        settings = LoadTaskSettings(run, kTask, 0);
        options.outputFolder = output;
    }

    fs::path taskFile(std::string_view name) const { return *run.taskFile(kTask, name); }

    std::string outputText(std::string_view name) const
    {
        return Gb18030ToUtf8(readBytes(output / PathFromUtf8(name)));
    }

    BatchHooks hooks()
    {
        BatchHooks hooks;
        hooks.log = [this](std::string_view text) { log += text; };
        hooks.counters = [this](long long succeeded, long long failed) { shown = {succeeded, failed}; };
        hooks.article = [this](const BatchArticleReport& report) {
            reports.push_back(report);
            if (onArticle) {
                onArticle(report);
            }
        };
        hooks.randomRow = [](std::size_t) { return std::size_t{1}; };
        hooks.serviceWaits = {std::chrono::milliseconds(20), std::chrono::milliseconds(80)};
        return hooks;
    }

    // One run through a client connected to the service at port (none: never connected).
    BatchRunResult runBatch(std::optional<int> port, const std::vector<BatchEntry>& entries, BatchCounters& useCounters,
                            std::stop_token stop = {})
    {
        RewriteClient client;
        client.initialise();
        if (port) {
            EXPECT_TRUE(client.connect(*port, "127.0.0.1"));
        }
        return RunBatch(run, settings, entries, options, ExchangeThrough(client), useCounters, hooks(), stop);
    }
    BatchRunResult runBatch(const StandInService& service, const std::vector<BatchEntry>& entries)
    {
        return runBatch(service.port(), entries, counters);
    }

    TempDir dir;
    RunDirectory run{dir.path() / "run"};
    fs::path output = dir.path() / "out";
    TaskSettings settings;
    BatchOptions options;
    BatchCounters counters;
    std::string log;
    std::pair<long long, long long> shown{-1, -1};
    std::vector<BatchArticleReport> reports;
    std::function<void(const BatchArticleReport&)> onArticle;
};

} // namespace

TEST(BatchEntryTitle, FolderAndEveryExactTxtRemoved)
{
    const struct {
        const char* fileName;
        const char* title;
    } cases[] = {
        {"a.txt", "a"},
        {"notes.TXT", "notes.TXT"},     // exact case
        {"a.txt.txt", "a"},             // every ".txt", not only the ending
        {"ab.txtc.txt", "abc"},         // inside the name too
        {"/home/me/文章/b.txt", "b"},   // folder removed
        {"D:\\文章\\新闻.txt", "新闻"}, // a path from Windows
        {"无扩展名", "无扩展名"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BatchEntryTitle(c.fileName), c.title) << c.fileName;
    }
}

TEST(DecodeUserFile, Utf8WhenValidOtherwiseGbk)
{
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"UTF-8", "中文ABC\r\n", "中文ABC\r\n"},
        {"UTF-8 with mark", "\xEF\xBB\xBF中文", "中文"},
        {"GBK", "\xD6\xD0\xCE\xC4\xA1\xA3", "中文。"},
        {"GBK with ASCII", "SEO\xD3\xC5\xBB\xAF", "SEO优化"},
        {"ASCII", "plain", "plain"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeUserFile(c.bytes), c.text) << c.name;
    }
}

TEST(ReadBatchEntry, TitleFromNameContentDecoded)
{
    TempDir dir;
    writeBytes(dir / "新闻.txt", "\xD6\xD0\xCE\xC4");
    writeBytes(dir / "b.txt.txt", "\xEF\xBB\xBF中文");

    const std::optional<BatchEntry> gbk = ReadBatchEntry(dir / "新闻.txt");
    ASSERT_TRUE(gbk);
    EXPECT_EQ(gbk->title, "新闻");
    EXPECT_EQ(gbk->content, "中文");

    const std::optional<BatchEntry> utf8 = ReadBatchEntry(dir / "b.txt.txt");
    ASSERT_TRUE(utf8);
    EXPECT_EQ(utf8->title, "b");
    EXPECT_EQ(utf8->content, "中文");

    EXPECT_FALSE(ReadBatchEntry(dir / "missing.txt"));
    EXPECT_FALSE(ReadBatchEntry(dir.path()));
}

TEST_F(BatchWorkerTest, RequestIsTitleMarkerAndContentReplacedOnlyWhenChecked)
{
    settings.replacements = {{"abc", "xyz"}};
    const struct {
        bool replace;
        const char* request;
    } cases[] = {
        {true, "abc标题(ASASASASA)内容xyz和xyz"},
        {false, "abc标题(ASASASASA)内容ABC和abc"},
    };
    for (const auto& c : cases) {
        StandInService service(titledReply(kFull, "正文"));
        options.replace = c.replace;
        runBatch(service, {{"abc标题", "内容ABC和abc"}});
        EXPECT_EQ(service.requests(), std::vector<std::string>{c.request}) << c.replace;
    }
}

TEST_F(BatchWorkerTest, ReturnedTitleNamesTheFileUnderEitherMarker)
{
    for (const std::string& marker : {kFull, kMixed}) {
        // The title also occurs in the body, once with the marker after it and once without.
        StandInService service([&](const std::string&) -> std::optional<std::string> {
            return "新标题" + marker + "中文新标题" + marker + "。新标题。";
        });
        fs::remove_all(output);
        fs::create_directories(output);
        log.clear();

        const BatchRunResult result = runBatch(service, {{"原标题", "内容"}});

        EXPECT_EQ(filesIn(output), std::vector<std::string>{"新标题.txt"}) << marker;
        EXPECT_EQ(outputText("新标题.txt"), "中文。新标题。") << marker;
        // GBK on disk: 中 D6D0, 文 CEC4, 。 A1A3.
        EXPECT_EQ(readBytes(output / PathFromUtf8("新标题.txt")).substr(0, 6), "\xD6\xD0\xCE\xC4\xA1\xA3") << marker;
        // 中文新标题 is the one run of five, and the content has none: all of it is new.
        EXPECT_EQ(log, "原标题   成功   原创度 100%\r\n" + closingLine(counters.succeeded + counters.failed)) << marker;
        EXPECT_EQ(result.succeeded, 1) << marker;
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().outputFile, output / PathFromUtf8("新标题.txt")) << marker;
    }
}

TEST_F(BatchWorkerTest, NoPlainReturnedTitleFallsBackToEntryTitle)
{
    const struct {
        const char* name;
        std::string reply;
    } cases[] = {
        {"no marker", "正文。"},
        {"empty title", kFull + "正文。"},
        {"slash", "上级/下级" + kFull + "正文。"},
        {"backslash", "上级\\下级" + kMixed + "正文。"},
        {"parent", ".." + kFull + "正文。"},
        {"dot", "." + kMixed + "正文。"},
        {"line break", "一行\r\n两行" + kFull + "正文。"},
    };
    for (const auto& c : cases) {
        const std::string reply = c.reply;
        StandInService service([reply](const std::string&) -> std::optional<std::string> { return reply; });
        fs::remove_all(output);
        fs::create_directories(output);

        const BatchRunResult result = runBatch(service, {{"原标题", "内容"}});

        EXPECT_EQ(result.succeeded, 1) << c.name;
        EXPECT_EQ(filesIn(output), std::vector<std::string>{"原标题.txt"}) << c.name;
        EXPECT_EQ(outputText("原标题.txt"), "正文。") << c.name;
        EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"out", "run"})) << c.name;
    }
}

TEST_F(BatchWorkerTest, CleaningRemovesLettersWhateverTheTaskFilter)
{
    settings.letterFilter = std::string(kFlagOff);
    StandInService service([](const std::string&) -> std::optional<std::string> {
        return "SEO标题" + kFull + "Hello中文，World\\好？吗liiianciiii1词liiianciiii2。";
    });

    runBatch(service, {{"原标题", "内容"}});

    // The title is split off before the letters go, so the file name keeps its letters.
    EXPECT_EQ(filesIn(output), std::vector<std::string>{"SEO标题.txt"});
    EXPECT_EQ(outputText("SEO标题.txt"), "中文，好吗。");
}

TEST_F(BatchWorkerTest, PicturesThenLinksAndTheSaverKeepsUsedAddressesUsed)
{
    WritePairListFile(taskFile(task_files::kKeywords), {{"http://k.example/a.html", "优化"}});
    WriteValueFile(taskFile(task_files::kImageCount), "1");
    WriteValueFile(taskFile(task_files::kKeywordCount), "1");
    const std::string reply = "标题" + kFull + "第一句.liiianciiii1优化liiianciiii2做优化第二句.";

    const struct {
        const char* name;
        bool checked;
        std::string text;
        LineList linksLeft;
    } cases[] = {
        // The picture's alternative text is the first keyword, the same word as the marked one;
        // the link goes after the word in the article, never inside the picture.
        {"checked",
         true,
         "第一句.<p style=\"text-align:center;\"><img src=\"http://img.example/1.jpg\"  alt=\"优化\" /></p>"
         "做优化<a href=\"http://k.example/a.html\">优化</a>第二句。",
         {"http://img.example/2.jpg", "http://img.example/3.jpg"}},
        {"unchecked",
         false,
         "第一句.做优化第二句.",
         {"http://img.example/1.jpg", "http://img.example/2.jpg", "http://img.example/3.jpg"}},
    };
    for (const auto& c : cases) {
        WriteLineListFile(taskFile(task_files::kImageLinks),
                          {"http://img.example/1.jpg", "http://img.example/2.jpg", "http://img.example/3.jpg"});
        settings = LoadTaskSettings(run, kTask, 0);
        options.images = c.checked;
        options.links = c.checked;
        StandInService service([&](const std::string&) -> std::optional<std::string> { return reply; });

        runBatch(service, {{"原标题", "内容"}});

        EXPECT_EQ(outputText("标题.txt"), c.text) << c.name;
        EXPECT_EQ(ReadLineListFile(taskFile(task_files::kImageLinks)), c.linksLeft) << c.name;
        EXPECT_EQ(settings.imageLinks, c.linksLeft) << c.name;
    }
}

TEST_F(BatchWorkerTest, WrittenArticlesLineCarriesItsOriginality)
{
    WritePairListFile(taskFile(task_files::kKeywords), {{"http://k.example/a.html", "优化"}});
    WriteValueFile(taskFile(task_files::kImageCount), "1");
    WriteLineListFile(taskFile(task_files::kImageLinks), {"http://img.example/1.jpg"});
    settings = LoadTaskSettings(run, kTask, 0);
    options.images = true;
    StandInService service([](const std::string& request) -> std::optional<std::string> {
        const std::string title = request.substr(0, request.find("(ASASASASA)"));
        return title + kFull + (title == "一" ? "今天天气很好。我们一起去公园散步。" : "正文。");
    });

    runBatch(service, {{"一", "今天天气很好。我们去公园散步吧。"}, {"二", "甲"}});

    // Of the article's 11 runs of five, 今天天气很 天天气很好 天气很好我 气很好我们 去公园散步 are the
    // content's; the 6 around 一起 are new: 6 / 11. The picture and its alternative text 优化 are
    // not words of the article. Three characters are too few for a figure.
    EXPECT_NE(outputText("一.txt").find("alt=\"优化\""), std::string::npos) << outputText("一.txt");
    // Its clauses of eight characters or more: 我们一起去公园散步 is not the content's.
    EXPECT_EQ(log, "一   成功   原创度 55%（句子 100%）\r\n二   成功\r\n" + closingLine(2));
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[0].originality, 55);
    EXPECT_EQ(reports[1].originality, std::nullopt);
}

TEST_F(BatchWorkerTest, ASaveThatFailsAfterTheRunIsLogged)
{
    // A folder where the word limits file goes: the saver cannot replace it.
    std::filesystem::remove(taskFile(task_files::kWordLimits));
    std::filesystem::create_directory(taskFile(task_files::kWordLimits));
    StandInService service([](const std::string& request) -> std::optional<std::string> {
        return request.substr(0, request.find("(ASASASASA)")) + kFull + "正文。";
    });
    const BatchRunResult result = runBatch(service, {{"一", "甲"}});
    EXPECT_NE(log.find("无法保存任务文件：字数限制.ini\r\n"), std::string::npos) << log;
    // The caller hears of it too, whatever the articles did.
    EXPECT_EQ(result.succeeded, 1);
    EXPECT_EQ(result.saveFailedFile, "字数限制.ini");
}

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A service that is down: nothing listens on its port, where the test may bring one back.
struct ServiceDown {
    ServiceSettings settings;
    RewriteClient client;
    RewriteExchange exchange;

    ServiceDown()
    {
        settings.primaryPort = settings.secondaryPort = freePort();
        client.initialise();
        exchange = ExchangeReconnecting(client, settings);
    }
    ServiceDown(const ServiceDown&) = delete;
    ServiceDown& operator=(const ServiceDown&) = delete;
};

// The service is down when the batch starts and comes back a little later: nothing fails, the
// log says that the run waits and when it goes on, and every entry is written once.
TEST_F(BatchWorkerTest, ALostServiceIsWaitedForAndTheRunGoesOnWhenItIsBack)
{
    ServiceDown service;
    std::mutex mutex;
    int waits = 0;
    BatchHooks watched = hooks();
    watched.log = [&](std::string_view text) {
        const std::lock_guard lock(mutex);
        log += text;
        waits += text.starts_with("改写服务连接不上") ? 1 : 0;
    };
    const std::string body = "很多人认为，做网站优化非常简单，但是实际上需要掌握很多方法。";
    const std::vector<BatchEntry> entries = {{"第一篇", body}, {"第二篇", body}};
    BatchRunResult result;
    std::stop_source stop;
    std::jthread batch([&] {
        result = RunBatch(run, settings, entries, options, service.exchange, counters, watched, stop.get_token());
    });
    const auto waitedThrice = [&] {
        const std::lock_guard lock(mutex);
        return waits >= 3;
    };
    for (int waited = 0; !waitedThrice() && waited < 3000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Another socket may hold the port for a moment: the service is started until it gets it.
    std::optional<ServiceProcess> back;
    for (int attempt = 0; attempt < 20 && (!back || back->port() == 0); ++attempt) {
        back.reset();
        back.emplace(std::vector<std::string>{"--seed", "1"}, service.settings.primaryPort);
    }
    if (back->port() == 0) {
        stop.request_stop();
    }
    batch.join();
    ASSERT_TRUE(waitedThrice()) << log;
    ASSERT_NE(back->port(), 0) << back->log();

    EXPECT_EQ(result.succeeded, 2);
    EXPECT_EQ(result.failed, 0);
    EXPECT_FALSE(result.stopped);
    EXPECT_TRUE(
        log.starts_with("改写服务连接不上，1 秒后重试（第 1 次）\r\n改写服务连接不上，1 秒后重试（第 2 次）\r\n"))
        << log;
    EXPECT_NE(log.find("改写服务已恢复，继续处理\r\n第一篇   成功"), std::string::npos) << log;
    EXPECT_EQ(filesIn(output).size(), 2U);
}

// Waiting for the service never keeps the user's stop waiting, however long the wait would be.
TEST_F(BatchWorkerTest, AStopEndsTheWaitForTheServiceAtOnce)
{
    ServiceDown service;
    std::atomic<bool> waiting{false};
    BatchHooks watched = hooks();
    watched.serviceWaits = {std::chrono::hours(1), std::chrono::hours(1)};
    watched.log = [&](std::string_view text) { waiting = waiting || text.starts_with("改写服务连接不上"); };
    std::stop_source stop;
    BatchRunResult result;
    std::jthread batch([&] {
        result = RunBatch(run, settings, {{"一", "内容"}, {"二", "内容"}}, options, service.exchange, counters, watched,
                          stop.get_token());
    });
    while (!waiting) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop.request_stop();
    batch.join(); // an hour's wait would end the test here by its time-out

    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.failed, 0);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(filesIn(output).empty());
}

// A refused key is not waited for: every entry would be refused the same way, so the run ends
// with the words that say where the key is set.
TEST_F(BatchWorkerTest, ARefusedKeyEndsTheRunAndSaysWhereTheKeyIsSet)
{
    ServiceProcess service({"--seed", "1", "--key", "the-service-key"});
    ASSERT_NE(service.port(), 0) << service.log();
    const BatchRunResult result = runBatch(service.port(), {{"一", "内容。"}, {"二", "内容。"}}, counters);

    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.stopReason, rewrite_messages::kKeyRefused);
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_NE(log.find(std::string(rewrite_messages::kKeyRefused)), std::string::npos) << log;
    EXPECT_NE(log.find("改写服务.ini"), std::string::npos);
}

TEST_F(BatchWorkerTest, CountersContinueAcrossRunsAndLogLinesAreExact)
{
    BatchCounters process;
    process.succeeded = 7;
    process.failed = 2;
    const long long succeededBefore = process.succeeded;
    const long long before = process.succeeded + process.failed;
    StandInService service(titledReply(kFull, "正文。"));

    const BatchRunResult first = runBatch(service.port(), {{"一", "甲"}, {"二", "乙"}, {"三", "丙"}}, process);
    EXPECT_EQ(first.succeeded, 3);
    EXPECT_EQ(log, "一   成功\r\n二   成功\r\n三   成功\r\n" + closingLine(before + 3));

    log.clear();
    const BatchRunResult second = runBatch(service.port(), {{"四", "丁"}, {"五", "戊"}}, process);
    EXPECT_EQ(second.succeeded, 2);
    EXPECT_FALSE(second.stopped);
    // The closing line ends its line: the next run's lines start on their own.
    EXPECT_EQ(log, "四   成功\r\n五   成功\r\n" + closingLine(before + 5));
    EXPECT_EQ(process.succeeded, succeededBefore + 5);
    EXPECT_EQ(shown.first, succeededBefore + 5);
    EXPECT_EQ(filesIn(output), (std::vector<std::string>{"一.txt", "三.txt", "二.txt", "五.txt", "四.txt"}));
}

TEST_F(BatchWorkerTest, EmptyListEndsAtOnceYetSavesAndCloses)
{
    // A malformed middle line is not loaded, so saving drops it from the file.
    WriteTextFile(taskFile(task_files::kKeywords), "http://a||甲\r\n坏行\r\nhttp://b||乙\r\n");
    settings = LoadTaskSettings(run, kTask, 0);
    counters.succeeded = 4;
    counters.failed = 1;

    // No service: an entry processed anyway would show up as a failure line.
    const BatchRunResult result = runBatch(std::nullopt, {}, counters);

    EXPECT_EQ(log, closingLine(5));
    EXPECT_EQ(result.succeeded + result.failed, 0);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(ReadTextFile(taskFile(task_files::kKeywords)), "http://a||甲\r\nhttp://b||乙\r\n");
}

TEST_F(BatchWorkerTest, StopDuringThirdOfFiveFinishesItAndSendsNoMore)
{
    const std::vector<BatchEntry> entries = {{"一", "甲"}, {"二", "乙"}, {"三", "丙"}, {"四", "丁"}, {"五", "戊"}};
    for (const bool fromCall : {true, false}) {
        std::stop_source stop;
        int calls = 0;
        // The stand-in answers one request at a time: the worker waits for each reply.
        StandInService service([&](const std::string& request) -> std::optional<std::string> {
            if (++calls == 3 && fromCall) {
                stop.request_stop();
            }
            return titledReply(kFull, "正文。")(request);
        });
        onArticle = [&](const BatchArticleReport& report) {
            if (report.number == 3 && !fromCall) {
                stop.request_stop();
            }
        };
        fs::remove_all(output);
        fs::create_directories(output);
        log.clear();
        reports.clear();
        BatchCounters fresh;

        const BatchRunResult result = runBatch(service.port(), entries, fresh, stop.get_token());

        EXPECT_TRUE(result.stopped) << fromCall;
        EXPECT_EQ(result.succeeded, 3) << fromCall;
        EXPECT_EQ(service.requests().size(), 3U) << fromCall;
        EXPECT_EQ(filesIn(output), (std::vector<std::string>{"一.txt", "三.txt", "二.txt"})) << fromCall;
        EXPECT_EQ(log, "一   成功\r\n二   成功\r\n三   成功\r\n" + closingLine(3)) << fromCall;
        ASSERT_EQ(reports.size(), 3U) << fromCall;
        EXPECT_EQ(reports.back().number, 3U);
        EXPECT_EQ(reports.back().total, 5U);
    }
}

TEST_F(BatchWorkerTest, FailuresAreCountedLoggedAndWriteNothing)
{
    WriteLineListFile(taskFile(task_files::kImageLinks), {"http://img.example/1.jpg", "http://img.example/2.jpg"});
    WriteValueFile(taskFile(task_files::kImageCount), "1");
    const fs::path missing = dir.path() / "nowhere";
    const struct {
        const char* name;
        std::optional<std::string> reply; // nothing: the stand-in answers 500
        bool connected;
        std::optional<fs::path> folder; // nothing: the usual output folder
        BatchArticleOutcome outcome;
        std::string reason; // on the log line and in the report, as zendra-cli prints it
    } cases[] = {
        {"timeout reply", std::string(kTimeoutReply), true, std::nullopt, BatchArticleOutcome::TimeoutReply,
         "网络超时请重试"},
        {"HTTP 500", std::nullopt, true, std::nullopt, BatchArticleOutcome::CallFailed, "改写服务出错"},
        // The picture was made, but an article that was never written uses no address.
        {"missing output folder", std::string("标题") + kFull + "正文。", true, missing,
         BatchArticleOutcome::WriteFailed, "文件无法写入"},
        {"empty output folder", std::string("标题") + kFull + "正文。", true, fs::path(),
         BatchArticleOutcome::WriteFailed, "没有选择文件保存地址"},
    };
    for (const auto& c : cases) {
        settings = LoadTaskSettings(run, kTask, 0);
        options.images = true;
        options.outputFolder = c.folder.value_or(output);
        // Only a service that is reached: one stopped before it ever listened might not stop.
        std::optional<StandInService> service;
        if (c.connected) {
            service.emplace([reply = c.reply](const std::string&) { return reply; });
        }
        log.clear();
        reports.clear();
        BatchCounters fresh;

        const BatchRunResult result =
            runBatch(service ? std::optional<int>(service->port()) : std::nullopt, {{"标题", "内容"}}, fresh);

        EXPECT_EQ(log, "标题   失败（" + c.reason + "）\r\n" + closingLine(1)) << c.name;
        EXPECT_EQ(result.failed, 1) << c.name;
        EXPECT_EQ(result.succeeded, 0) << c.name;
        EXPECT_EQ(fresh.failed, 1) << c.name;
        EXPECT_EQ(shown, std::make_pair(0LL, 1LL)) << c.name;
        ASSERT_EQ(reports.size(), 1U) << c.name;
        EXPECT_EQ(reports[0].outcome, c.outcome) << c.name;
        EXPECT_EQ(BatchOutcomeWords(reports[0].outcome, reports[0].failureReason), "失败（" + c.reason + "）")
            << c.name;
        EXPECT_TRUE(reports[0].outputFile.empty()) << c.name;
        EXPECT_TRUE(filesIn(output).empty()) << c.name;
        EXPECT_FALSE(fs::exists(missing)) << c.name;
        EXPECT_FALSE(fs::exists(PathFromUtf8("标题.txt"))) << c.name;
        EXPECT_EQ(ReadLineListFile(taskFile(task_files::kImageLinks)).size(), 2U) << c.name;
    }
}

TEST_F(BatchWorkerTest, RealServiceWritesTwoGbkArticles)
{
    ServiceProcess service({"--seed", "1"});
    ASSERT_NE(service.port(), 0) << service.log();
    const std::vector<BatchEntry> entries = {
        {"新手做网站优化的方法",
         "很多人认为，做网站优化非常简单，但是实际上需要掌握很多方法。首先，我们应该选择合适的关键词，"
         "因为关键词决定了网站的流量。\r\n访问 https://www.example.com/seo 了解更多。"},
        {"如何提高文章的质量", "写文章的时候，内容才是最重要的。此外，网站的打开速度也非常重要，用户往往不愿意等待。"},
    };

    const BatchRunResult result = runBatch(service.port(), entries, counters);

    EXPECT_EQ(result.succeeded, 2);
    // A rewrite by the service is long enough for a figure on each line.
    const std::regex lines("新手做网站优化的方法   成功   原创度 [0-9]{1,3}%（句子 [0-9]{1,3}%）\r\n"
                           "如何提高文章的质量   成功   原创度 [0-9]{1,3}%（句子 [0-9]{1,3}%）\r\n" +
                           closingLine(2));
    EXPECT_TRUE(std::regex_match(log, lines)) << log;
    const std::vector<std::string> files = filesIn(output);
    ASSERT_EQ(files.size(), 2U) << service.log();
    for (const std::string& name : files) {
        EXPECT_TRUE(name.ends_with(".txt")) << name;
        const std::string bytes = readBytes(output / PathFromUtf8(name));
        const std::string text = Gb18030ToUtf8(bytes);
        EXPECT_FALSE(IsValidUtf8(bytes)) << name;
        EXPECT_EQ(Utf8ToGb18030(text), bytes) << name;
        // What is left of a title marker once the letters are gone.
        EXPECT_EQ(text.find("（)"), std::string::npos) << name;
        EXPECT_EQ(text.find("（）"), std::string::npos) << name;
        EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char ch) {
            return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
        })) << name;
    }
}

// A service killed in the middle of the batch costs nothing: the batch waits, the client finds the
// secondary service by itself, and the article it held goes there with the rest.
TEST_F(BatchWorkerTest, AServiceKilledMidBatchIsWaitedForAndTheRestGoToTheSecondary)
{
    WriteLineListFile(taskFile(task_files::kImageLinks),
                      {"http://img.example/1.jpg", "http://img.example/2.jpg", "http://img.example/3.jpg"});
    WriteValueFile(taskFile(task_files::kImageCount), "1");
    settings = LoadTaskSettings(run, kTask, 0);
    options.images = true;
    ServiceProcess primary({"--seed", "1"});
    ServiceProcess secondary({"--seed", "1"});
    ASSERT_NE(primary.port(), 0) << primary.log();
    ASSERT_NE(secondary.port(), 0) << secondary.log();
    ServiceSettings service;
    service.primaryPort = primary.port();
    service.secondaryPort = secondary.port();
    const std::string body =
        "很多人认为，做网站优化非常简单，但是实际上需要掌握很多方法。首先，我们应该选择合适的关键词。";
    const std::vector<BatchEntry> entries = {{"第一篇", body}, {"第二篇", body}, {"第三篇", body}};

    RewriteClient client;
    client.initialise();
    ASSERT_TRUE(ConnectToService(client, service).connected);
    const RewriteExchange direct = ExchangeReconnecting(client, service);
    // The second request reaches the primary, which dies before reading it.
    int calls = 0;
    const RewriteExchange exchange = [&](std::string_view request, int timeoutMs, const CallOptions& asked) {
        if (++calls == 2) {
            primary.hold();
            std::optional<ExchangeResult> result;
            std::thread call([&] { result = direct(request, timeoutMs, asked); });
            while (!primary.requestWaiting()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            primary.killHard();
            call.join();
            return *result;
        }
        return direct(request, timeoutMs, asked);
    };
    const BatchRunResult result = RunBatch(run, settings, entries, options, exchange, counters, hooks(), {});

    EXPECT_EQ(result.succeeded, 3);
    EXPECT_EQ(result.failed, 0);
    ASSERT_EQ(reports.size(), 3U);
    EXPECT_EQ(reports[1].outcome, BatchArticleOutcome::Succeeded);
    EXPECT_NE(log.find("改写服务连接不上，1 秒后重试（第 1 次）\r\n改写服务已恢复，继续处理\r\n第二篇   成功"),
              std::string::npos)
        << log;
    EXPECT_EQ(filesIn(output).size(), 3U);
    // Three articles were written, so three pictures.
    EXPECT_TRUE(ReadLineListFile(taskFile(task_files::kImageLinks)).empty());
    EXPECT_TRUE(client.connected());
}

// Outputs land beside their sources under the same returned title: neither a source nor an
// article written earlier in the run is replaced. A blank entry is a failure with no file.
TEST_F(BatchWorkerTest, OutputsNeverReplaceASourceOrAnEarlierOutputAndBlankEntriesFail)
{
    writeBytes(output / PathFromUtf8("同题.txt"), "原文一。");
    writeBytes(output / PathFromUtf8("乙.txt"), "原文二。");
    writeBytes(output / PathFromUtf8("空.txt"), " \r\n\xE3\x80\x80\t");
    // Left by an earlier run: replaced as always.
    writeBytes(output / PathFromUtf8("同题(3).txt"), "old");
    std::vector<BatchEntry> entries;
    for (const char* name : {"同题.txt", "空.txt", "乙.txt"}) {
        std::optional<BatchEntry> entry = ReadBatchEntry(output / PathFromUtf8(name));
        ASSERT_TRUE(entry.has_value()) << name;
        entries.push_back(*entry);
    }
    // The output folder named another way than the sources' folder.
    options.outputFolder = dir.path() / "out" / "." / "";
    int calls = 0;
    StandInService service([&](const std::string&) -> std::optional<std::string> {
        ++calls;
        return std::string("同题") + kFull + "改写后的正文。";
    });
    const BatchRunResult result = runBatch(service.port(), entries, counters);
    const BatchRunResult again = runBatch(service.port(), {entries[0]}, counters);

    EXPECT_EQ(calls, 3); // never for the blank entry
    EXPECT_EQ(result.succeeded, 2);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(again.succeeded, 1);
    ASSERT_GE(reports.size(), 2U);
    EXPECT_EQ(reports[1].outcome, BatchArticleOutcome::EmptyEntry);
    EXPECT_EQ(readBytes(output / PathFromUtf8("同题.txt")), "原文一。");
    EXPECT_EQ(readBytes(output / PathFromUtf8("乙.txt")), "原文二。");
    EXPECT_EQ(readBytes(output / PathFromUtf8("空.txt")), " \r\n\xE3\x80\x80\t");
    EXPECT_EQ(outputText("同题(2).txt"), "改写后的正文。");
    EXPECT_EQ(outputText("同题(3).txt"), "改写后的正文。");
    EXPECT_EQ(filesIn(output),
              (std::vector<std::string>{"乙.txt", "同题(2).txt", "同题(3).txt", "同题.txt", "空.txt"}));
    EXPECT_NE(log.find("空   失败（文章是空的）\r\n"), std::string::npos) << log;
}
