// Several services behind nginx, as deploy/nginx/zendra-rewrited.conf sets them up: a real nginx
// from that file in front of two real zendra-rewrited, and zendra-cli's batch through it while
// one of the services dies.

#include "rewrite/service_settings.h"
#include "service/service_process.h"
#include "store/run_directory.h"
#include "store/task_list.h"
#include "support/nginx_front.h"
#include "support/road_task.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <set>

namespace zendra {
namespace {

using test_support::NginxFront;
using test_support::ProgramResult;
using test_support::ServiceProcess;
using test_support::TempDir;

namespace fs = std::filesystem;

const std::string kTask = "站点甲";
const std::string kKey = "k3y-shared-by-every-service";
constexpr int kArticles = 1500;

std::string articleNumber(int number)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04d", number);
    return text;
}

// Numbers are never rewritten, and the article's only number finds it in the output.
std::string article(int number)
{
    return "很多站长认为，做网站优化需要长期坚持，不能只看一时的排名。这篇笔记的编号是 " + articleNumber(number) +
           "。\n内容质量决定了用户体验，所以我们应该认真写好每一篇文章，并且及时更新网站的内容。\n";
}

std::size_t filesIn(const fs::path& folder)
{
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        ++count;
    }
    return count;
}

// The last lines of a long output, for a failure message.
std::string tail(const std::string& text)
{
    const std::size_t from = text.size() > 2000 ? text.find('\n', text.size() - 2000) : std::string::npos;
    return from == std::string::npos ? text : text.substr(from + 1);
}

std::size_t count(const std::string& text, const std::regex& pattern)
{
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

TEST(NginxFront, BatchLosesNoArticleWhenAServiceDiesHoldingACall)
{
    if (!test_support::NginxAvailable()) {
        GTEST_SKIP() << test_support::kNginxPath << " is not installed";
    }
    TempDir keys;
    const fs::path keyFile = keys / "rewrited.key";
    test_support::writeBytes(keyFile, kKey + "\n");
    fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write);
    ServiceProcess doomed({"--key-file", keyFile.string()});
    ServiceProcess survivor({"--key-file", keyFile.string()});
    ASSERT_GT(doomed.port(), 0) << doomed.log();
    ASSERT_GT(survivor.port(), 0) << survivor.log();
    NginxFront front({doomed.port(), survivor.port()});
    ASSERT_GT(front.port(), 0) << front.error();

    // The client knows only the front end, as primary and secondary host, and the key.
    TempDir runDir;
    const RunDirectory run(runDir.path());
    WriteTaskList(run.taskListFile(), {kTask});
    test_support::WriteRoadTask(run, kTask, "http://127.0.0.1:1");
    ServiceSettings service;
    service.primaryPort = front.port();
    service.secondaryPort = front.port();
    service.key = kKey;
    ASSERT_TRUE(WriteServiceSettings(run, service));

    TempDir input;
    TempDir out;
    std::vector<std::string> args = {ZENDRA_CLI_PATH, "--run-dir", runDir.path().string(), "batch", "--task",
                                     kTask,           "--out",     out.path().string()};
    for (int i = 0; i < kArticles; ++i) {
        const fs::path file = input / ("网站优化笔记" + articleNumber(i) + ".txt");
        test_support::writeBytes(file, article(i));
        args.push_back(file.string());
    }

    ProgramResult result;
    std::atomic<bool> finished{false};
    std::jthread batch([&] {
        result = test_support::RunProgram(args);
        finished = true;
    });
    // A third of the way in, one service stops where it is; the next call nginx gives it sits
    // unread, and the service is killed with it.
    while (!finished && filesIn(out.path()) < kArticles / 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(finished) << "the batch ended before a service could be killed:\n" << result.err;
    doomed.hold();
    for (int i = 0; i < 500 && !doomed.requestWaiting(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    doomed.killHard();
    batch.join();

    EXPECT_EQ(result.exitCode, 0) << tail(result.err);
    EXPECT_TRUE(result.out.ends_with("成功：1500\n失败：0\n")) << tail(result.out);
    // Every article is there once, found by its number.
    std::set<std::string> numbers;
    for (const auto& entry : fs::directory_iterator(out.path())) {
        const std::string text = Gb18030ToUtf8(test_support::readBytes(entry.path()));
        std::smatch match;
        if (std::regex_search(text, match, std::regex("[0-9]{4}"))) {
            numbers.insert(match.str());
        }
    }
    EXPECT_EQ(filesIn(out.path()), static_cast<std::size_t>(kArticles));
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kArticles));

    // Both services took calls, so the one that died held its share.
    const std::regex rewritten("POST /rewrite 200");
    EXPECT_GT(count(doomed.log(), rewritten), 0U);
    EXPECT_GT(count(survivor.log(), rewritten), 0U);

    front.stop();
    const std::string accessLog = front.accessLog();
    // nginx answered each call with 200, and passed at least one on to the second service after
    // the first failed it.
    EXPECT_EQ(count(accessLog, std::regex("\"POST /rewrite HTTP/1.1\" 200 ")), static_cast<std::size_t>(kArticles));
    EXPECT_EQ(count(accessLog, std::regex("\"POST /rewrite HTTP/1.1\" ")), static_cast<std::size_t>(kArticles));
    EXPECT_GT(count(accessLog, std::regex("upstream=127\\.0\\.0\\.1:[0-9]+, 127\\.0\\.0\\.1:[0-9]+ ")), 0U);
    // The key went through to the services (they answer 401 without it) and into no log.
    EXPECT_EQ(accessLog.find(kKey), std::string::npos);
    EXPECT_EQ(front.errorLog().find(kKey), std::string::npos);
}

} // namespace
} // namespace zendra
