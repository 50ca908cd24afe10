// zendra-cli as a user runs it: a run directory on disk, a rewrite service and a site on
// loopback, the program's output streams and exit status.

#include "publish/modules.h"
#include "publish/publish_queue.h"
#include "rewrite/rewrite_job.h"
#include "rewrite/service_settings.h"
#include "service/service_process.h"
#include "store/file_kinds.h"
#include "store/run_directory.h"
#include "store/task_files.h"
#include "store/task_list.h"
#include "support/near_copies.h"
#include "support/raw_http_server.h"
#include "support/road_task.h"
#include "support/run_program.h"
#include "support/stand_in_service.h"
#include "support/temp_dir.h"
#include "text/encoding.h"
#include "text/fingerprint.h"
#include "text/text_helpers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

namespace zendra {
namespace {

using test_support::ProgramResult;
using test_support::RawExchange;
using test_support::RawHttpServer;
using test_support::RunProgram;
using test_support::StandInService;
using test_support::TempDir;

// The name is not ASCII, so the command line argument, the task list entry and the task's files
// are all exercised with multi-byte UTF-8 text.
const std::string kTask = "站点甲";

// A task with every switch on: replacement, keyword links, two pictures, auto-publish to site.
struct TaskFixture {
    // The order of these two members matters: members are built in the order of declaration, and
    // run takes its path from dir. Swapping them would read dir before it exists.
    TempDir dir;
    RunDirectory run{dir.path()};

    // With listed set to false the task's files are written but the task list is not, which gives
    // a task known only by its folder. The site origin goes into the task's publishing settings,
    // so a local server has to be running before the fixture is built if its address is wanted
    // there.
    explicit TaskFixture(const std::string& siteOrigin, bool listed = true)
    {
        if (listed) {
            WriteTaskList(run.taskListFile(), {kTask});
        }
        test_support::WriteRoadTask(run, kTask, siteOrigin);
    }

    // The result of taskFile is dereferenced without a check, so call this only with file names
    // that are valid inside a task.
    std::filesystem::path file(std::string_view name) const { return *run.taskFile(kTask, name); }

    // Runs the program to its end and returns its exit status and both streams. The program path
    // and the run directory are put in front of args, so callers start with further global options
    // such as --service, or with the command itself. args is a copy, which lets a caller build a
    // vector once and pass it again. The input text becomes the program's standard input, the
    // source of the article when no --article is given.
    ProgramResult cli(std::vector<std::string> args, std::string_view input = {}) const
    {
        args.insert(args.begin(), {ZENDRA_CLI_PATH, "--run-dir", dir.path().string()});
        return RunProgram(std::move(args), input);
    }
};

std::string service(int port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// Used for articles at the length limit: repeat("字字\n", 666) is 666 lines of three characters,
// 1998 in all, and two more characters on a last line make exactly 2000.
std::string repeat(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text.append(piece);
    }
    return text;
}

// The one test that takes an article through the real service and on to a site. The exact wording
// of the rewrite belongs to the service, so the checks look at what must hold for any wording:
// valid encoding, the places of pictures and links, the headers of the post, and that the site got
// the same text as standard output.
TEST(Cli, WholeRoadWithTheRealServiceAndSite)
{
    test_support::ServiceProcess rewrited({"--seed", "1"});
    // A port of zero or less means the service did not come up. Stopping here keeps the later
    // checks from failing with misleading messages.
    ASSERT_GT(rewrited.port(), 0);
    RawHttpServer site([](const RawExchange& exchange) { exchange.send(test_support::SiteAnswer("<p>发布成功</p>")); });
    const TaskFixture task(site.origin());

    const std::string article = "网站优化是一项长期的工作。很多站长在做网站的时候，总是希望排名能够快速提升。"
                                "但是搜索引擎的算法在不断变化，所以我们需要坚持更新原创内容。\n"
                                "第二段也很重要，内容质量决定了用户体验。\n";
    const ProgramResult result = task.cli(
        {"--service", service(rewrited.port()), "rewrite", "--task", kTask, "--title", "网站优化的方法"}, article);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const std::string& html = result.out;
    EXPECT_TRUE(IsValidUtf8(html));
    // Two pictures after the first two sentences, their addresses intact, the sentence's own
    // full stop before each.
    EXPECT_NE(
        html.find(
            "。<p style=\"text-align:center;\"><img src=\"http://img.example.com/1.jpg\"  alt=\"网站优化\" /></p>"),
        std::string::npos)
        << html;
    EXPECT_NE(html.find("<img src=\"http://img.example.com/2.jpg\""), std::string::npos);
    // The task asks for two pictures and its list holds three addresses, so the third must stay
    // out of the article and, as checked below, remain in the list.
    EXPECT_EQ(html.find("3.jpg"), std::string::npos);
    EXPECT_NE(html.find("<a href=\"http://k.example.com/"), std::string::npos) << html;
    EXPECT_NE(html.find("</p>第二段"), std::string::npos) << html; // the line break
    EXPECT_EQ(html.find('\n'), std::string::npos);
    EXPECT_NE(result.err.find("title: "), std::string::npos);

    // The pictures used their addresses up; the switches of this rewrite are recorded.
    EXPECT_EQ(ReadLineListFile(task.file("图片链接地址.txt")), LineList{"http://img.example.com/3.jpg"});
    EXPECT_EQ(ReadTextFile(task.file("记录选择3.txt")), "真");

    // One post, with the site's cookie, carrying exactly the printed article.
    const std::vector<std::string> posts = site.requests();
    // Asserted, not merely expected, because the lines below index posts[0].
    ASSERT_EQ(posts.size(), 1U);
    EXPECT_TRUE(posts[0].starts_with("POST /post.php?fid=7 HTTP/1.1\r\n")) << posts[0];
    EXPECT_NE(posts[0].find("\r\nCookie: sid=1\r\n"), std::string::npos);
    EXPECT_NE(posts[0].find("\r\nReferer: " + site.origin() + "/new.php\r\n"), std::string::npos);
    // The four bytes skipped are the blank line, CR LF CR LF, that ends the HTTP headers. What is
    // left is the form body alone.
    const std::string body = posts[0].substr(posts[0].find("\r\n\r\n") + 4);
    // The site reads UTF-8: the article's bytes percent-encoded, as its form parser reads them back.
    EXPECT_NE(body.find("&body=" + PercentEncode(html) + "&fid=7"), std::string::npos) << body;
    EXPECT_NE(result.err.find(site.origin() + "  发送成功\n"), std::string::npos) << result.err;
}

// Each row runs the program once against a fresh service, site and task. The rows pin the exit
// statuses: 0 for success, 3 when the service fails the call, 4 for its timeout text, 5 for an
// article refused before it is sent, and 6 when the site does not confirm the post.
TEST(Cli, RewriteOutcomesWithCraftedReplies)
{
    const std::string timeout = "网络超时请重试";
    const struct {
        const char* name;
        std::optional<std::string> reply; // nothing: the service fails the call
        std::string siteBody;
        std::string article;
        int exitCode;
        std::string message;
        bool sent;      // the service received the article
        bool published; // the site received a post
        // The list starts with three addresses and one picture goes after a sentence, up to two.
        // The reply 好文章。第二句。 has two sentences and leaves 1, while 好文章。 has one and leaves 2.
        // Where no article is finished, 3 remain. A refused post still costs its picture, as the
        // site error row shows.
        std::size_t imagesLeft;
    } cases[] = {
        {"rewritten and published", "好文章。第二句。", "发布成功", "文章", 0, "  发送成功", true, true, 1},
        {"timeout answer is not published", timeout, "发布成功", "文章", 4, timeout, true, false, 3},
        {"failed call is not published", std::nullopt, "发布成功", "文章", 3, "改写服务处理这篇文章时出错", true, false,
         3},
        {"site reports an error", "好文章。", "错误", "文章", 6, "发送失败", true, true, 2},
        {"empty article", "好文章。", "发布成功", "\n", 5, "请先输入内容", false, false, 3},
        {"white space only", "好文章。", "发布成功", " 　\t\n\r\n　\n", 5, "请先输入内容", false, false, 3},
        {"2001 characters", "好文章。", "发布成功", std::string(2001, 'x'), 5, "内容已超出限制请删除部分内容!", false,
         false, 3},
        // Each line break is one character, although the article goes out with CR LF.
        {"2000 characters over 667 lines", "好文章。", "发布成功", repeat("字字\n", 666) + "字字", 0, "  发送成功",
         true, true, 2},
        {"2001 characters over 667 lines", "好文章。", "发布成功", repeat("字字\n", 666) + "字字字", 5,
         "内容已超出限制请删除部分内容!", false, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandInService rewrited([&c](const std::string&) { return c.reply; });
        const std::string siteBody = c.siteBody;
        RawHttpServer site(
            [&siteBody](const RawExchange& exchange) { exchange.send(test_support::SiteAnswer(siteBody)); });
        const TaskFixture task(site.origin());

        const ProgramResult result =
            task.cli({"--service", service(rewrited.port()), "rewrite", "--task", kTask}, c.article);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // A count of zero proves that an empty or overlong article is turned away before the
        // service is contacted, and a count of one that a failed call is not repeated.
        EXPECT_EQ(rewrited.requests().size(), c.sent ? 1U : 0U);
        EXPECT_EQ(site.requests().size(), c.published ? 1U : 0U);
        EXPECT_EQ(ReadLineListFile(task.file("图片链接地址.txt")).size(), c.imagesLeft);
        // The article is printed whenever there is one, also when the site refused it.
        EXPECT_EQ(!result.out.empty(), c.exitCode == 0 || c.exitCode == 6);
    }
}

TEST(Cli, RequestCarriesTitleAndReplacedText)
{
    // The reply carries title and article in one string, split at a marker in brackets. Here the
    // marker is in small letters and its opening bracket is full width while the closing one is
    // not, so the split has to accept that mixture.
    StandInService rewrited([](const std::string&) { return std::optional<std::string>("新标题（asasasasa)正文。"); });
    const TaskFixture task("http://127.0.0.1:1");
    // With these two switches off no picture is added and nothing is posted, so the output can be
    // compared whole with 正文。 The replacement switch stays on, since replacement is what this test
    // looks at.
    WriteFlagFile(task.file("记录选择2.txt"), false);
    WriteFlagFile(task.file("记录选择3.txt"), false);

    TempDir input;
    WriteFileAtomically(input / "article.txt", Utf8ToGb18030("abc 和 ABC\r\n"));
    const ProgramResult result = task.cli({"--service", service(rewrited.port()), "rewrite", "--task", kTask, "--title",
                                           "旧标题 abc", "--article", (input / "article.txt").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // A GBK file is read as such; the rule applies to title and article alike, letter case ignored.
    EXPECT_EQ(rewrited.requests(), std::vector<std::string>{"旧标题 xyz(ASASASASA)xyz 和 xyz"});
    EXPECT_NE(result.err.find("title: 新标题\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "正文。");
}

// The task's keep-title choice goes with each rewrite and batch; --keep-title asks for it for one run.
TEST(Cli, KeepTitleFromTheTaskOrTheOption)
{
    StandInService rewrited([](const std::string&) { return std::optional<std::string>("新标题（asasasasa)正文。"); });
    const TaskFixture task("http://127.0.0.1:1");
    WriteFlagFile(task.file("记录选择2.txt"), false);
    WriteFlagFile(task.file("记录选择3.txt"), false);
    TempDir input;
    WriteFileAtomically(input / "文章.txt", "正文\n");
    // Appends extra to a fixed command line, so the runs differ only in the option given and in
    // the state of the task's keep-title file at that moment.
    const auto rewrite = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{
            "--service", service(rewrited.port()),     "rewrite", "--task", kTask, "--title", "旧标题",
            "--article", (input / "文章.txt").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProgramResult result = task.cli(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
    };
    rewrite({});
    rewrite({"--keep-title"});
    // Has to be read before the next line writes the file. Afterwards it could no longer show
    // whether the option had been stored in the task.
    EXPECT_FALSE(ReadFlagFile(task.file("保留标题.txt"), false)) << "the option holds for its run only";
    WriteFlagFile(task.file("保留标题.txt"), true);
    rewrite({});
    TempDir out;
    const ProgramResult batch = task.cli({"--service", service(rewrited.port()), "batch", "--task", kTask, "--out",
                                          out.path().string(), (input / "文章.txt").string()});
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    // The requests come in the order of the runs: 0 without the choice, 1 with the option, 2 with
    // the task's file set, 3 from the batch. The header is absent when the title need not be kept,
    // not sent with another value.
    ASSERT_EQ(rewrited.requests().size(), 4u);
    const std::optional<std::string> kept("1");
    EXPECT_EQ(rewrited.header(0, "X-Zendra-Keep-Title"), std::nullopt);
    EXPECT_EQ(rewrited.header(1, "X-Zendra-Keep-Title"), kept);
    EXPECT_EQ(rewrited.header(2, "X-Zendra-Keep-Title"), kept);
    EXPECT_EQ(rewrited.header(3, "X-Zendra-Keep-Title"), kept);
}

// The task's protected words file: the service sees placeholders, the article gets the words back;
// a reply without one exits 10 and publishes nothing.
TEST(Cli, ProtectedWordsOfTheTaskFile)
{
    // These three bytes are U+E000 in UTF-8, the first code point of the private use area, which
    // ordinary text does not contain. It stands in the request where the protected word was.
    const std::string first = "\xEE\x80\x80";
    StandInService rewrited([](const std::string& request) {
        // The marker is 11 bytes long: nine letters and two brackets. Adding 11 to its position
        // leaves the article without the title.
        const std::string article = request.substr(request.find("(ASASASASA)") + 11);
        return std::optional<std::string>(article.find("丢") != std::string::npos ? std::string("没有了。")
                                                                                  : "改写后" + article);
    });
    RawHttpServer site([](const RawExchange& e) { e.send(test_support::SiteAnswer("<p>发布成功</p>")); });
    const TaskFixture task(site.origin());
    // Links, replacement and pictures are off, so both the request and the printed article can be
    // compared exactly. Publishing stays on, because the second run has to show that nothing is
    // posted.
    WriteFlagFile(task.file("记录选择.txt"), false);
    WriteFlagFile(task.file("记录选择1.txt"), false);
    WriteFlagFile(task.file("记录选择2.txt"), false);
    // The file ends with an empty line, which must not count as a protected word.
    WriteValueFile(task.file("保护词.txt"), "光刻机\r\n\r\n");

    const ProgramResult kept = task.cli(
        {"--service", service(rewrited.port()), "rewrite", "--task", kTask, "--title", "标题"}, "国产光刻机。");
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(rewrited.requests().back(), "标题(ASASASASA)国产" + first + "。");
    EXPECT_EQ(kept.out, "改写后国产光刻机。");

    // The first run has already posted, so the second is measured against this count and not
    // against zero.
    const std::size_t posts = site.requests().size();
    const ProgramResult lost = task.cli(
        {"--service", service(rewrited.port()), "rewrite", "--task", kTask, "--title", "标题"}, "丢了光刻机。");
    EXPECT_EQ(lost.exitCode, 10);
    EXPECT_NE(lost.err.find("改写结果中少了保护词“光刻机”"), std::string::npos) << lost.err;
    EXPECT_EQ(lost.out, "");
    EXPECT_EQ(site.requests().size(), posts);
}

TEST(Cli, ASaveThatFailsNamesTheFileAndExitsEight)
{
    StandInService rewrited([](const std::string&) { return std::optional<std::string>("改写好的文章。"); });
    const TaskFixture task("http://127.0.0.1:1");
    WriteFlagFile(task.file("记录选择3.txt"), false);
    // A folder where the word limits file goes: the atomic write cannot replace it.
    std::filesystem::remove(task.file("字数限制.ini"));
    // The file has to be removed first, since a directory cannot be created under a name that a
    // file holds. The failure then does not depend on permissions, so it also happens when the
    // tests run as root.
    std::filesystem::create_directory(task.file("字数限制.ini"));
    const ProgramResult result = task.cli({"--service", service(rewrited.port()), "rewrite", "--task", kTask}, "文章");
    EXPECT_EQ(result.exitCode, 8) << result.err;
    EXPECT_NE(result.err.find("无法保存任务文件：字数限制.ini"), std::string::npos) << result.err;
    // The article is still printed: the rewrite itself worked.
    EXPECT_FALSE(result.out.empty());
}

TEST(Cli, RewritePrintsTheOriginalityOfTheFinishedArticle)
{
    const std::string article = "今天天气很好。我们去公园散步吧。\n";
    const struct {
        const char* name;
        std::string reply;
        // The expected text starts and ends with a line break, so it matches a full line of
        // standard error and 0% cannot be found inside a longer figure such as 10%.
        std::string line; // empty: no figure
    } cases[] = {
        // Of the reply's 11 runs of five, 今天天气很 天天气很好 天气很好我 气很好我们 去公园散步 are the
        // article's; the 6 around 一起 are new: 6 / 11.
        {"rewritten", "今天天气很好。我们一起去公园散步。", "\noriginality: 55%\n"},
        // The pictures put after the full stops, alternative text included, are no words of the rewrite.
        {"copied", "今天天气很好。我们去公园散步吧。", "\noriginality: 0%\n"},
        {"under five characters", "好文章。", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = c.reply;
        StandInService rewrited([&reply](const std::string&) { return std::optional<std::string>(reply); });
        const TaskFixture task("http://127.0.0.1:1");
        WriteFlagFile(task.file("记录选择3.txt"), false);

        const ProgramResult result =
            task.cli({"--service", service(rewrited.port()), "rewrite", "--task", kTask}, article);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // Shows that pictures really were added in this run. Without that, a figure of 0% for the
        // copied reply would not prove that their markup is left out of the count.
        EXPECT_NE(result.out.find("<img src=\"http://img.example.com/1.jpg\""), std::string::npos) << result.out;
        if (c.line.empty()) {
            EXPECT_EQ(result.err.find("originality"), std::string::npos) << result.err;
        } else {
            EXPECT_NE(result.err.find(c.line), std::string::npos) << result.err;
        }
    }
}

TEST(Cli, TasksServiceAndUsageErrors)
{
    StandInService rewrited([](const std::string&) { return std::optional<std::string>("好。"); });
    // No task list is written for this fixture, so the first run below can succeed only by finding
    // the task's folder.
    const TaskFixture unlisted("http://127.0.0.1:1", false);
    WriteFlagFile(unlisted.file("记录选择3.txt"), false);
    const std::string up = service(rewrited.port());

    // A task folder copied by hand works without a task list entry.
    EXPECT_EQ(unlisted.cli({"--service", up, "rewrite", "--task", kTask}, "文章").exitCode, 0);

    const ProgramResult unknown = unlisted.cli({"--service", up, "rewrite", "--task", "站点乙"}, "文章");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("没有这个任务：站点乙"), std::string::npos);
    // A name that leads out of the tasks' folder gets the same exit status as an unknown task,
    // instead of being followed as a path.
    EXPECT_EQ(unlisted.cli({"--service", up, "rewrite", "--task", "../wenjian"}, "文章").exitCode, 2);

    // Neither host answers: the client's settings file names two refusing ports.
    test_support::RefusingPort primary;
    test_support::RefusingPort secondary;
    ServiceSettings settings;
    settings.primaryPort = primary.port();
    settings.secondaryPort = secondary.port();
    WriteServiceSettings(unlisted.run, settings);
    // There is no --service here: the addresses have to come from the settings file just written.
    const ProgramResult down = unlisted.cli({"rewrite", "--task", kTask}, "文章");
    EXPECT_EQ(down.exitCode, 3);
    EXPECT_NE(down.err.find("无法连接改写服务"), std::string::npos) << down.err;

    // Wrong command lines give exit status 1, apart from the 2 for an unknown task. The ports sit
    // just outside the valid range at 0 and well above 65535 at 99999, ::1 is an address without a
    // usable port, batch lacks --out, and history does not take the --force that rewrite knows.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"rewrite"},
                                               {"rewrite", "--task"},
                                               {"frobnicate"},
                                               {"--service", "host:99999", "rewrite", "--task", kTask},
                                               {"--service", "host:0", "rewrite", "--task", kTask},
                                               {"--service", "::1", "rewrite", "--task", kTask},
                                               {"batch", "--task", kTask},
                                               {"history"},
                                               {"history", "--task", kTask, "--force"},
                                               {}}) {
        EXPECT_EQ(unlisted.cli(args, "文章").exitCode, 1) << testing::PrintToString(args);
    }
    // Help that was asked for is a success and goes to standard output, where it can be piped.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"rewrite", "--help"}, {"batch", "--help"}, {"history", "--help"}}) {
        const ProgramResult help = unlisted.cli(args);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_NE(help.out.find("用法"), std::string::npos);
    }
}

TEST(Cli, MissingRunDirectoryIsNamed)
{
    StandInService rewrited([](const std::string&) { return std::optional<std::string>("好。"); });
    const TempDir dir;
    test_support::writeBytes(dir / "a file", "x");
    // A path that does not exist and a path that is an ordinary file are both refused with the
    // same message.
    for (const std::filesystem::path& runDir : {dir / "missing", dir / "a file"}) {
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"rewrite", "--task", kTask}, {"batch", "--task", kTask, "--out", dir.path().string(), "x.txt"}}) {
            // The command line is built by hand because TaskFixture::cli would put in its own,
            // existing run directory.
            std::vector<std::string> args = {ZENDRA_CLI_PATH, "--run-dir", runDir.string(), "--service",
                                             service(rewrited.port())};
            args.insert(args.end(), command.begin(), command.end());
            const ProgramResult result = RunProgram(args, "文章");
            EXPECT_EQ(result.exitCode, 8) << result.err;
            // Standard error is compared whole, so no second message may follow from a file that
            // could not be read further on.
            EXPECT_EQ(result.err, "运行目录不存在：" + runDir.string() + "\n");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing")) << "nothing is created in its place";
    // The service is running and would have answered, so the empty list shows that the run
    // directory is checked before an article is sent.
    EXPECT_TRUE(rewrited.requests().empty());
}

TEST(Cli, HandWrittenServiceSettingsAreObeyedAndTheirProblemsNamed)
{
    StandInService rewrited([](const std::string&) { return std::optional<std::string>("好。"); });
    const TaskFixture task("http://127.0.0.1:1");
    WriteFlagFile(task.file("记录选择3.txt"), false);
    // UTF-8 without a byte-order mark and with LF line ends, as a Linux editor saves it; no
    // secondary host, and a secondary port in words.
    test_support::writeBytes(ServiceSettingsFile(task.run),
                             "[主机]\n主机=127.0.0.1\n[主端口]\n主端口=" + std::to_string(rewrited.port()) +
                                 "\n[备用端口]\n备用端口=八千\n");
    const ProgramResult result = task.cli({"rewrite", "--task", kTask}, "文章");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // One request also means that the warnings about the secondary host and port do not stop the
    // run: each bad value falls back to its default and the primary address is still used.
    EXPECT_EQ(rewrited.requests().size(), 1U) << "the primary port comes from the file";
    EXPECT_NE(result.err.find("改写服务.ini：无法读取“备用主机”，使用默认值 127.0.0.1\n"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("改写服务.ini：“备用端口”的值“八千”不是 1 到 65535 的端口号，使用默认值 8014\n"),
              std::string::npos)
        << result.err;
}

TEST(Cli, BatchWritesOneFilePerArticle)
{
    StandInService rewrited([](const std::string& request) -> std::optional<std::string> {
        const std::string title = request.substr(0, request.find("(ASASASASA)"));
        if (title == "坏") {
            return std::nullopt;
        }
        return title + "改（asasasasa）改写的" + title + "。";
    });
    const TaskFixture task("http://127.0.0.1:1");
    TempDir files;
    TempDir out;
    for (const char* name : {"甲.txt", "坏.txt", "乙.txt"}) {
        WriteFileAtomically(files / name, "内容\n");
    }
    const ProgramResult result =
        task.cli({"--service", service(rewrited.port()), "batch", "--task", kTask, "--out", out.path().string(),
                  "--images", (files / "甲.txt").string(), (files / "坏.txt").string(), (files / "乙.txt").string()});
    // One failure does not end the batch: 乙 comes after 坏 and is still rewritten. Exit status 7
    // then reports that at least one article failed, while the files of the others are kept.
    EXPECT_EQ(result.exitCode, 7) << result.err;
    EXPECT_EQ(result.out, "甲   成功\n坏   失败（改写服务出错）\n乙   成功\n共完成3个 ！\n成功：2\n失败：1\n");
    EXPECT_NE(result.err.find("[2/3] 坏  失败（改写服务出错）"), std::string::npos) << result.err;
    // The output file takes its name from the title in the reply, 甲改, and not from the input file.
    // Its bytes are GB18030, and the full stop 。 of the reply is written as a plain dot before the
    // picture.
    EXPECT_EQ(ReadFileBytes(out / "甲改.txt"),
              Utf8ToGb18030("改写的甲.<p style=\"text-align:center;\"><img src=\"http://img.example.com/1.jpg\"  "
                            "alt=\"网站优化\" /></p>"));
    EXPECT_TRUE(std::filesystem::exists(out / "乙改.txt"));
    // Each written article has one sentence and took one address. The failed one took none, so one
    // of the three is left.
    EXPECT_EQ(ReadLineListFile(task.file("图片链接地址.txt")), LineList{"http://img.example.com/3.jpg"});

    const ProgramResult noFolder = task.cli({"--service", service(rewrited.port()), "batch", "--task", kTask, "--out",
                                             (out / "missing").string(), (files / "甲.txt").string()});
    EXPECT_EQ(noFolder.exitCode, 8);
    // Still the three requests of the first batch: a missing output folder is noticed before an
    // article is sent, so no rewrite is spent on a result that has nowhere to go.
    EXPECT_EQ(rewrited.requests().size(), 3U);
}

// The picture addresses inside an article's HTML, in order.
std::vector<std::string> picturesIn(const std::string& html)
{
    std::vector<std::string> found;
    const std::regex picture("<img src=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), picture); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1].str());
    }
    return found;
}

LineList numberedPictures(int count)
{
    LineList links;
    for (int i = 1; i <= count; ++i) {
        links.push_back("http://img.example.com/" + std::to_string(i) + ".jpg");
    }
    return links;
}

// Every output file of a folder, decoded.
std::vector<std::string> outputsIn(const std::filesystem::path& folder)
{
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        texts.push_back(Gb18030ToUtf8(ReadFileBytes(entry.path()).value_or("")));
    }
    return texts;
}

// Eight rewrites of one task at once, as eight terminals or a script would start them: each takes
// pictures of its own, and the list loses exactly what they took.
TEST(Cli, EightRewritesAtOnceNeverShareAPicture)
{
    StandInService rewrited(
        [](const std::string&) { return std::optional<std::string>("第一句话。第二句话。第三句话。"); });
    const TaskFixture task("http://127.0.0.1:1");
    WriteFlagFile(task.file("记录选择3.txt"), false);
    // Eight articles with two pictures each take 16 of the 20 addresses, which leaves 4. The reply
    // has three sentences, so it is the task's limit of two that decides, not the length of the
    // text.
    WriteLineListFile(task.file("图片链接地址.txt"), numberedPictures(20));
    ProgramResult results[8];
    {
        // A jthread joins when it is destroyed, so the end of this block waits for the eight
        // programs. Each thread writes only its own element of results, which is why no lock is
        // needed, and results must be declared outside the block.
        std::vector<std::jthread> runs;
        for (ProgramResult& result : results) {
            runs.emplace_back([&] {
                result = task.cli({"--service", service(rewrited.port()), "rewrite", "--task", kTask}, "文章。");
            });
        }
    }
    std::set<std::string> used;
    for (const ProgramResult& result : results) {
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::vector<std::string> pictures = picturesIn(result.out);
        EXPECT_EQ(pictures.size(), 2U) << result.out;
        for (const std::string& picture : pictures) {
            // insert reports false in second when the address is already there, which means two
            // rewrites read the list before either had saved it.
            EXPECT_TRUE(used.insert(picture).second) << picture << " went into two articles";
        }
    }
    const LineList left = ReadLineListFile(task.file("图片链接地址.txt"));
    EXPECT_EQ(left.size(), 4U);
    for (const std::string& link : left) {
        // The count alone would not catch a list that lost the wrong addresses, so each remaining
        // one is also checked against those in the articles.
        EXPECT_EQ(used.count(link), 0u) << link;
    }
}

// Two batches of one task at once: eighty articles, eighty different pictures.
TEST(Cli, TwoBatchesAtOnceNeverShareAPicture)
{
    StandInService rewrited([](const std::string& request) -> std::optional<std::string> {
        return request.substr(0, request.find("(ASASASASA)")) + "（asasasasa）第一句话。第二句话。";
    });
    const TaskFixture task("http://127.0.0.1:1");
    // One picture per article instead of two: 2 batches of 40 articles use 80 of the 100 addresses
    // and leave 20.
    WriteValueFile(task.file("插入图片.txt"), "1");
    WriteLineListFile(task.file("图片链接地址.txt"), numberedPictures(100));
    TempDir files;
    TempDir outs[2];
    std::vector<std::string> args[2];
    for (int b = 0; b < 2; ++b) {
        args[b] = {"--service", service(rewrited.port()), "batch",   "--task", kTask,
                   "--out",     outs[b].path().string(),  "--images"};
        for (int i = 0; i < 40; ++i) {
            // The batch number is part of the name, so the two batches do not overwrite each
            // other's input in the shared folder.
            const std::string name = "文" + std::to_string(b) + "-" + std::to_string(i) + ".txt";
            WriteFileAtomically(files / name, "内容。\n");
            args[b].push_back((files / name).string());
        }
    }
    ProgramResult results[2];
    {
        std::jthread first([&] { results[0] = task.cli(args[0]); });
        std::jthread second([&] { results[1] = task.cli(args[1]); });
    }
    std::set<std::string> used;
    for (int b = 0; b < 2; ++b) {
        ASSERT_EQ(results[b].exitCode, 0) << results[b].err;
        for (const std::string& text : outputsIn(outs[b].path())) {
            for (const std::string& picture : picturesIn(text)) {
                EXPECT_TRUE(used.insert(picture).second) << picture << " went into two articles";
            }
        }
    }
    // Together with the check for repeats, 80 means that no article went without its picture.
    EXPECT_EQ(used.size(), 80U);
    EXPECT_EQ(ReadLineListFile(task.file("图片链接地址.txt")).size(), 20U);
}

// A batch killed outright midway: the addresses of every article it wrote are gone from the list,
// so the next run cannot use them again.
TEST(Cli, ABatchKilledMidwayLeavesNoUsedAddressListed)
{
    StandInService rewrited([](const std::string& request) -> std::optional<std::string> {
        // The pause stretches the batch, so that it is still at work when the kill comes. Without
        // it, 400 articles could be finished before the loop below has seen 30 files.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return request.substr(0, request.find("(ASASASASA)")) + "（asasasasa）第一句话。第二句话。";
    });
    const TaskFixture task("http://127.0.0.1:1");
    WriteLineListFile(task.file("图片链接地址.txt"), numberedPictures(1000));
    TempDir files;
    TempDir out;
    std::vector<std::string> args = {ZENDRA_CLI_PATH,
                                     "--run-dir",
                                     task.dir.path().string(),
                                     "--service",
                                     service(rewrited.port()),
                                     "batch",
                                     "--task",
                                     kTask,
                                     "--out",
                                     out.path().string(),
                                     "--images"};
    for (int i = 0; i < 400; ++i) {
        const std::string name = "文" + std::to_string(i) + ".txt";
        WriteFileAtomically(files / name, "内容。\n");
        args.push_back((files / name).string());
    }
    // Started without waiting, unlike TaskFixture::cli, because the process id is needed while the
    // program runs. That is also why the program path and --run-dir are spelled out above.
    const pid_t batch = test_support::StartProgram(args);
    ASSERT_GT(batch, 0);
    // Waits until 30 files are there. The limit of 6000 turns of 5 milliseconds, about 30 seconds,
    // makes a stuck batch fail the test instead of hanging it.
    for (int waited = 0; std::distance(std::filesystem::directory_iterator(out.path()), {}) < 30; ++waited) {
        ASSERT_LT(waited, 6000) << "the batch wrote too little";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(batch, SIGKILL);
    int status = 0;
    // Waiting for the process makes sure it is gone before its files are read, and gives the
    // status that tells a kill from a normal end.
    ASSERT_EQ(::waitpid(batch, &status, 0), batch);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the batch ended before it was killed";

    std::set<std::string> used;
    for (const std::string& text : outputsIn(out.path())) {
        for (const std::string& picture : picturesIn(text)) {
            used.insert(picture);
        }
    }
    // At least 30 articles with two pictures each give 60 addresses. The full 400 would have used
    // 800, so fewer than that confirms that the batch was cut off partway.
    ASSERT_GE(used.size(), 60U);
    ASSERT_LT(used.size(), 800U);
    const LineList left = ReadLineListFile(task.file("图片链接地址.txt"));
    for (const std::string& link : left) {
        EXPECT_EQ(used.count(link), 0u) << link << " was used and is still listed";
    }
    // At most the article under way when the kill came took its two addresses without a file.
    EXPECT_GE(left.size() + used.size(), 1000U - 2U);
}

// The last save of a batch fails (a folder where a settings file goes): the articles are written,
// yet the exit status and standard error say what could not be saved.
TEST(Cli, ABatchWhoseSaveFailsExitsEightAndNamesTheFile)
{
    StandInService rewrited([](const std::string& request) -> std::optional<std::string> {
        return request.substr(0, request.find("(ASASASASA)")) + "（asasasasa）第一句话。";
    });
    const TaskFixture task("http://127.0.0.1:1");
    std::filesystem::remove(task.file("字数限制.ini"));
    std::filesystem::create_directory(task.file("字数限制.ini"));
    TempDir files;
    TempDir out;
    WriteFileAtomically(files / "甲.txt", "内容。\n");
    const ProgramResult result = task.cli({"--service", service(rewrited.port()), "batch", "--task", kTask, "--out",
                                           out.path().string(), (files / "甲.txt").string()});
    EXPECT_EQ(result.exitCode, 8) << result.err;
    EXPECT_NE(result.err.find("无法保存任务文件：字数限制.ini\n"), std::string::npos) << result.err;
    // The article has to be on disk despite exit status 8, so that status does not mean the batch
    // has to be run again.
    EXPECT_EQ(outputsIn(out.path()).size(), 1U);
}

// A service that wants a key the run directory does not hold: the user is told that the key was
// refused and where it is set, not to start a service that is running.
TEST(Cli, ARefusedKeyIsSaidToBeRefusedWithWhereItIsSet)
{
    test_support::ServiceProcess rewrited({"--seed", "1", "--key", "the-right-key"});
    ASSERT_GT(rewrited.port(), 0);
    const TaskFixture task("http://127.0.0.1:1");
    WriteFlagFile(task.file("记录选择3.txt"), false);
    ServiceSettings settings;
    // Both ports lead to the same service, so trying the secondary address meets the same refusal
    // and cannot turn the outcome into a failed connection.
    settings.primaryPort = settings.secondaryPort = rewrited.port();
    settings.key = "a-wrong-key";
    ASSERT_TRUE(WriteServiceSettings(task.run, settings));
    const ProgramResult result = task.cli({"rewrite", "--task", kTask}, "网站优化是一项长期的工作。");
    // The exit status is the same 3 as for a service that cannot be reached. Only the message
    // tells the two apart, which is why the next checks require one text and rule out the other.
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.err.find(std::string(rewrite_messages::kKeyRefused)), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("请确认改写服务已启动"), std::string::npos) << result.err;
}

// The publish record from the command line: a title goes out once, --force sends it again, and
// history lists every post as a table lined up for a terminal.
// The task's originality minimum and its queue switch hold for zendra-cli as for the window: an
// article below the minimum is printed and saved but neither posted nor queued, and with the
// queue switch the article goes into the publishing queue instead of to the site.
TEST(Cli, TheOriginalityMinimumAndTheQueueSwitchHoldAsInTheWindow)
{
    const std::string article = "网站优化是一项长期的工作，需要坚持更新原创内容。";
    // The reply repeats the article word for word under a new title, so its originality is 0%.
    const std::string copied = "新标题（asasasasa)" + article;
    const std::string rewritten = "新标题（asasasasa)完全不同的一段文字在这里讲述了别的事情。";
    struct Case {
        const char* name;
        std::string minimum; // empty: no minimum
        bool queue;
        std::string reply;
        int exitCode;
        std::string said;
        std::size_t posts;
        std::size_t queued;
    };
    const std::vector<Case> cases = {
        {"below the minimum", "60", false, copied, 11, "原创度 0% 低于发布下限 60%，文章没有发布\n", 0, 0},
        {"below the minimum, queue on", "60", true, copied, 11, "低于发布下限 60%", 0, 0},
        {"above the minimum", "60", false, rewritten, 0, "  发送成功\n", 1, 0},
        {"queue switch", "", true, rewritten, 0, "已加入发布队列：新标题\n", 0, 1},
    };
    for (const Case& c : cases) {
        StandInService rewrited([&c](const std::string&) { return std::optional<std::string>(c.reply); });
        RawHttpServer site(
            [](const RawExchange& exchange) { exchange.send(test_support::SiteAnswer("<p>发布成功</p>")); });
        const TaskFixture task(site.origin());
        // Links and pictures would count as new text; the figure here is the rewrite's alone.
        WriteFlagFile(task.file("记录选择.txt"), false);
        WriteFlagFile(task.file("记录选择2.txt"), false);
        // With no minimum the file is not written at all, so the last row also covers a task that
        // has never had the setting.
        if (!c.minimum.empty()) {
            ASSERT_TRUE(WriteValueFile(task.file("发布原创度下限.txt"), c.minimum));
        }
        WriteFlagFile(task.file("记录发布队列.txt"), c.queue);

        const ProgramResult result =
            task.cli({"--service", service(rewrited.port()), "rewrite", "--task", kTask, "--title", "旧标题"}, article);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << c.name << "\n" << result.err;
        EXPECT_FALSE(result.out.empty()) << c.name << ": the article is printed either way";
        EXPECT_EQ(site.requests().size(), c.posts) << c.name;
        const ProgramResult queue = task.cli({"queue", "--task", kTask});
        // The queue is read through a second run of the program, so an entry seen here was stored
        // on disk by the first. The title from the reply has to be listed exactly when the row
        // expects a queued article.
        EXPECT_EQ(queue.out.find("新标题") != std::string::npos, c.queued == 1) << c.name << "\n" << queue.out;
    }
}

TEST(Cli, TitlePublishedOnceUnlessForcedAndHistoryListsThePosts)
{
    StandInService rewrited([](const std::string&) { return std::optional<std::string>("新标题（asasasasa)正文。"); });
    RawHttpServer site([](const RawExchange& exchange) { exchange.send(test_support::SiteAnswer("<p>发布成功</p>")); });
    const TaskFixture task(site.origin());
    const auto rewrite = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"--service", service(rewrited.port()), "rewrite", "--task", kTask, "--title",
                                         "旧标题"};
        args.insert(args.end(), extra.begin(), extra.end());
        return task.cli(args, "文章");
    };

    // Run before anything has been posted: a task without a record is a success with a sentence of
    // its own, not an error or a bare table header.
    const ProgramResult empty = task.cli({"history", "--task", kTask});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "任务“" + kTask + "”还没有发布记录\n");

    ASSERT_EQ(rewrite({}).exitCode, 0);
    const ProgramResult again = rewrite({});
    // Both runs are given the same old title, but the title that counts is 新标题, the one the
    // rewrite came back with. The duplicate is therefore found only after the rewrite, and the
    // article can still be printed.
    EXPECT_EQ(again.exitCode, 9) << again.err;
    EXPECT_NE(again.err.find("已发布过：新标题，没有再次发布\n"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("--force"), std::string::npos);
    // Only the beginning is compared, because a picture follows the sentence.
    EXPECT_TRUE(again.out.starts_with("正文。")) << "the article is still printed";
    EXPECT_EQ(site.requests().size(), 1U);

    const ProgramResult forced = rewrite({"--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(site.requests().size(), 2U);

    const ProgramResult history = task.cli({"history", "--task", kTask});
    EXPECT_EQ(history.exitCode, 0) << history.err;
    // Columns two spaces apart, by terminal width: "新标题" takes six columns, "标题" four.
    const std::string address = site.origin() + "/post.php?fid=7";
    const std::string pad(address.size() - 4, ' ');
    const std::string row = "  成功  新标题  " + address + "  <p>发布成功</p>\n";
    // A time such as 2000-01-01 00:00:00 takes 19 columns. 时间 covers 4 of them, so 15 spaces fill
    // the column and 2 more separate it from the next.
    const std::string header = "时间" + std::string(19 - 4 + 2, ' ') + "结果  标题    地址" + pad + "  网站回应\n";
    // Sizes are in bytes here, not columns. Two rows and no third: the run that was held back as a
    // duplicate leaves no entry in the history.
    ASSERT_EQ(history.out.size(), header.size() + 2 * (19 + row.size())) << history.out;
    EXPECT_TRUE(history.out.starts_with(header)) << history.out;
    // The offsets where the two rows begin. The time differs from run to run and is checked by its
    // form only; the remainder of each row has to match exactly.
    for (const std::size_t at : {header.size(), header.size() + 19 + row.size()}) {
        EXPECT_TRUE(std::regex_match(history.out.substr(at, 19), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
        EXPECT_EQ(history.out.substr(at + 19, row.size()), row);
    }

    EXPECT_EQ(task.cli({"history", "--task", "站点乙"}).exitCode, 2);
}

// A rewrite that comes back as a near-copy of an article the task published lately is held back
// with the figure and the earlier title, exit status 12; --force posts it all the same.
// Two short notes share most of their few runs by chance: neither is judged a near copy.
TEST(Cli, ShortArticlesAreNeverHeldAsNearCopies)
{
    // Handlers may be called from the server's own thread, so the counter is atomic. It gives the
    // two replies different titles, which keeps the check for a title already published from
    // holding the second one.
    std::atomic<int> calls{0};
    StandInService rewrited([&](const std::string&) {
        const int call = ++calls;
        // The two articles are 改写后的一 and 改写后的二, equal in four of their five characters. Both have
        // to be posted.
        return std::optional<std::string>("标题" + std::to_string(call) + "（asasasasa)改写后的" +
                                          std::string(call == 1 ? "一" : "二") + "。");
    });
    RawHttpServer site([](const RawExchange& exchange) { exchange.send(test_support::SiteAnswer("<p>发布成功</p>")); });
    const TaskFixture task(site.origin());
    for (const char* name : {"记录选择.txt", "记录选择2.txt"}) {
        WriteFlagFile(task.file(name), false);
    }
    for (int i = 0; i < 2; ++i) {
        const ProgramResult result =
            task.cli({"--service", service(rewrited.port()), "rewrite", "--task", kTask, "--title", "旧"}, "原文。");
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
    EXPECT_EQ(site.requests().size(), 2U);
}

TEST(Cli, ANearCopyOfARecentPostIsHeldUnlessForced)
{
    std::atomic<int> calls{0};
    StandInService rewrited([&](const std::string&) {
        // The number goes into the title and picks the text: the first call gets the original,
        // each later call the same reworded version. Titles thus stay distinct and only the
        // similarity of the texts can hold a post back.
        const int call = ++calls;
        return std::optional<std::string>(
            "苹果丰收" + std::to_string(call) + "（asasasasa)" +
            std::string(call == 1 ? test_support::kAppleHarvest : test_support::kAppleHarvestReworded));
    });
    RawHttpServer site([](const RawExchange& exchange) { exchange.send(test_support::SiteAnswer("<p>发布成功</p>")); });
    const TaskFixture task(site.origin());
    // Links and pictures are off, so that the printed articles, from which the test works out its
    // own figure, consist of the text alone.
    for (const char* name : {"记录选择.txt", "记录选择2.txt"}) {
        WriteFlagFile(task.file(name), false);
    }
    const auto rewrite = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"--service", service(rewrited.port()), "rewrite", "--task", kTask, "--title",
                                         "苹果"};
        args.insert(args.end(), extra.begin(), extra.end());
        return task.cli(args, "苹果的文章。");
    };

    const ProgramResult first = rewrite({});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const ProgramResult held = rewrite({});
    EXPECT_EQ(held.exitCode, 12) << held.err;
    // The expected percentage is computed from the two printed articles with the library's own
    // functions, so the test does not break when the sample texts change, as long as they stay at
    // least 30% alike.
    const int figure = SimilarityPercent(ArticleFingerprint(held.out), ArticleFingerprint(first.out));
    EXPECT_GE(figure, 30);
    EXPECT_NE(held.err.find("与已发布的《苹果丰收1》相似度 " + std::to_string(figure) + "%，没有发布\n"),
              std::string::npos)
        << held.err;
    EXPECT_NE(held.err.find("--force"), std::string::npos) << held.err;
    EXPECT_FALSE(held.out.empty()) << "the article is still printed";
    EXPECT_EQ(site.requests().size(), 1U);

    // The task's own threshold decides what counts as a copy.
    ASSERT_TRUE(WriteSimilarityGuard(task.run, kTask, {180, figure + 1}));
    EXPECT_EQ(rewrite({}).exitCode, 0);
    EXPECT_EQ(site.requests().size(), 2U);
    const ProgramResult same = rewrite({});
    EXPECT_EQ(same.exitCode, 12) << same.err;
    // The fourth reply equals the third, which has been posted by now. The message names the
    // closest earlier article, 苹果丰收3, and not the first one over the threshold.
    EXPECT_NE(same.err.find("与已发布的《苹果丰收3》相似度 100%，没有发布\n"), std::string::npos) << same.err;

    const ProgramResult forced = rewrite({"--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(site.requests().size(), 3U);
    // What was posted is recorded for the guard; what was held is not.
    std::vector<std::string> recorded;
    // The queue object is a temporary that lives until the end of the whole statement, long enough
    // for recordedArticles to call back with each title.
    ASSERT_TRUE(PublishQueue::Open(task.run)->recordedArticles(
        kTask, 0, [&](std::string&& title, const Fingerprint&) { recorded.push_back(std::move(title)); }));
    // Of the five replies, 2 and 4 were held. The fifth was forced and is recorded too, so later
    // articles are compared with it as well.
    EXPECT_EQ(recorded, (std::vector<std::string>{"苹果丰收1", "苹果丰收3", "苹果丰收5"}));
}

} // namespace
} // namespace zendra
