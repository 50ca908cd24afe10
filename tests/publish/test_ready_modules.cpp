// The modules that come with the program: how a run directory gets them, and the WordPress
// module posting to a real XML-RPC server (Python's own, which parses every byte we send).

#include "publish/modules.h"
#include "publish/publisher.h"
#include "publish/ready_modules.h"
#include "store/profile.h"
#include "store/task_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace zendra;
using test_support::TempDir;
namespace fs = std::filesystem;

namespace {

const ModuleFields& wordPressFields()
{
    return ReadyModules().front().fields;
}

// Python's XML-RPC server as a blog, for as long as the object lives.
class XmlRpcBlog {
public:
    XmlRpcBlog(const fs::path& recordFile, const std::string& user, const std::string& password)
    {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string program = "/usr/bin/python3";
        std::string script = std::string(ZENDRA_TEST_DATA) + "/publish/xmlrpc_blog.py";
        std::string record = recordFile.string();
        std::string u = user;
        std::string p = password;
        char* argv[] = {program.data(), script.data(), record.data(), u.data(), p.data(), nullptr};
        posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The first line is the port; it comes once the server listens.
        FILE* from = ::fdopen(out[0], "r");
        if (from != nullptr && std::fscanf(from, "%d", &m_port) != 1) {
            m_port = 0;
        }
        if (from != nullptr) {
            std::fclose(from);
        }
    }
    ~XmlRpcBlog()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    XmlRpcBlog(const XmlRpcBlog&) = delete;
    XmlRpcBlog& operator=(const XmlRpcBlog&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    bool running() const { return m_port > 0; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

std::string fileText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(ReadyModules, AFreshRunDirectoryGetsThemOnceAndAUsersModuleIsLeftAlone)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    ASSERT_TRUE(WriteModuleNames(run, {"mine"}));
    ASSERT_TRUE(ProvideReadyModules(run));
    EXPECT_EQ(ReadModuleNames(run), (std::vector<std::string>{"mine", "WordPress"}));
    EXPECT_EQ(LoadModuleFields(run, "WordPress"), wordPressFields());

    // Deleted by the user, it stays deleted.
    std::vector<std::string> names = ReadModuleNames(run);
    ASSERT_TRUE(DeleteModule(run, names, 1));
    ASSERT_TRUE(ProvideReadyModules(run));
    EXPECT_EQ(ReadModuleNames(run), (std::vector<std::string>{"mine"}));
    EXPECT_FALSE(fs::exists(*run.moduleFile("WordPress")));

    // A module of the user's own under that name is neither replaced nor listed twice.
    TempDir other;
    const RunDirectory own(other.path());
    ModuleFields mine;
    mine.formData = "mine=1";
    ASSERT_TRUE(WriteModuleNames(own, {"WordPress"}));
    ASSERT_TRUE(SaveModule(own, "WordPress", mine));
    ASSERT_TRUE(ProvideReadyModules(own));
    EXPECT_EQ(ReadModuleNames(own), (std::vector<std::string>{"WordPress"}));
    EXPECT_EQ(LoadModuleFields(own, "WordPress"), mine);
}

TEST(ReadyModules, XmlFormsCarryTheirValuesAsXmlTextInTheEncodingTheyDeclare)
{
    EXPECT_TRUE(IsXmlForm(" \r\n<?xml version=\"1.0\"?><a/>"));
    EXPECT_FALSE(IsXmlForm("title=<?xml"));
    EXPECT_EQ(FillSiteTags("<?xml?><u>[标签:用户名]</u><p>[标签:密码]</p><c>[标签:栏目名称]</c>",
                           {.categoryName = "新闻", .user = "A&B", .password = "p<w>'\""}),
              "<?xml?><u>A&amp;B</u><p>p&lt;w&gt;&apos;&quot;</p><c>新闻</c>");
    // Outside XML a form of name=value pairs gets them percent-encoded, as every other tag's value.
    EXPECT_EQ(FillSiteTags("u=[标签:用户名]&p=[标签:密码]", {.categoryName = "", .user = "a&b", .password = "c"}),
              "u=a%26b&p=c");
    EXPECT_EQ(FillFormData("<?xml?><t>[标签:标题]</t>", "a<b", "", "", {}), "<?xml?><t>a&lt;b</t>");

    EXPECT_FALSE(BodyInGbk("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", true));
    EXPECT_FALSE(BodyInGbk("<?xml version=\"1.0\"?>", true));
    EXPECT_TRUE(BodyInGbk("<?xml version='1.0' encoding='gb2312'?>", false));
    EXPECT_TRUE(BodyInGbk("a=1", true));
}

TEST(ReadyModules, WordPressPostsThroughXmlRpcAndReadsTheFault)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    const fs::path record = dir.path() / "post.json";
    XmlRpcBlog blog(record, "editor", "p&ss<word>");
    ASSERT_TRUE(blog.running());

    const std::string task = "博客";
    fs::create_directories(*run.taskFolder(task));
    SitePublishSettings site;
    site.siteAddress = blog.origin();
    site.categoryName = "新闻";
    site.user = "editor";
    site.password = "p&ss<word>";
    site.module = wordPressFields();
    // The task's encoding box says GBK; the call declares UTF-8, and that is what goes out.
    ASSERT_TRUE(SaveSitePublishSettings(run, task, site));
    const TaskSettings settings = LoadTaskSettings(run, task);

    const PublishInput article{"A & B <新>", "<p>第一段 \"引号\" 'x'</p>\r\n<p>二</p>"};
    const PublishOutcome posted = PublishArticle(run, settings, article);
    EXPECT_TRUE(posted.succeeded) << posted.log;
    const std::string json = fileText(record);
    EXPECT_NE(json.find(R"("title": "A & B <新>")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("description": "<p>第一段 \"引号\" 'x'</p>\n<p>二</p>")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("categories": ["新闻"])"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("publish": true)"), std::string::npos) << json;
    // The password went in the call, and nowhere into the log.
    EXPECT_EQ(posted.log.find("p&ss"), std::string::npos);

    site.password = "wrong";
    ASSERT_TRUE(SaveSitePublishSettings(run, task, site));
    // The same title again: forced, as the task's record shows it published.
    const PublishOutcome refused =
        PublishArticle(run, LoadTaskSettings(run, task), {article.title, article.article, true});
    EXPECT_FALSE(refused.succeeded);
    EXPECT_NE(refused.log.find("发送失败"), std::string::npos);
}
