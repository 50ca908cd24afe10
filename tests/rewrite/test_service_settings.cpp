/*
 * Tests how the rewrite service's settings are written to and loaded from a file in the run
 * directory. Loading returns two things, settings that can be used whatever the file held and a
 * list of problems worded for the user: a host or port that is unusable is replaced by its default
 * and named. Several tests put raw bytes in the file, load it and compare both halves. The file's
 * mode matters as well once it holds a key, so tests that expect no warning about that set 0600
 * between writing and loading.
 */
#include "rewrite/service_settings.h"

#include "store/file_kinds.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zendra;
using zendra::test_support::TempDir;
using zendra::test_support::writeBytes;

namespace {

// The example of the README, as a user copies it into a Linux editor.
constexpr std::string_view kReadmeExample = "[主机]\n"
                                            "主机=127.0.0.1\n"
                                            "[备用主机]\n"
                                            "备用主机=127.0.0.1\n"
                                            "[主端口]\n"
                                            "主端口=8013\n"
                                            "[备用端口]\n"
                                            "备用端口=8014\n"
                                            "[密钥]\n"
                                            "密钥=the shared key, if the service wants one\n";

// Changes the first match only. from must occur in text: otherwise find gives npos and replace
// throws std::out_of_range.
std::string replaced(std::string text, std::string_view from, std::string_view to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

} // namespace

TEST(ServiceSettings, MissingFileGivesDefaultsQuietly)
{
    const TempDir dir;
    const LoadedServiceSettings loaded = LoadServiceSettings(RunDirectory(dir.path()));
    // No file at all is normal and says nothing, while a file that is there but empty, in a later
    // test, reports four problems.
    EXPECT_TRUE(loaded.problems.empty());
    const ServiceSettings& settings = loaded.settings;
    EXPECT_EQ(settings.primaryHost, "127.0.0.1");
    EXPECT_EQ(settings.secondaryHost, "127.0.0.1");
    EXPECT_EQ(settings.primaryPort, 8013);
    EXPECT_EQ(settings.secondaryPort, 8014);
    EXPECT_EQ(settings.key, "");
}

TEST(ServiceSettings, WrittenPrivatelyAndReadBack)
{
    const TempDir dir;
    const RunDirectory run(dir.path());
    ServiceSettings settings;
    settings.primaryHost = "rewrite.example.cn";
    settings.secondaryHost = "::1";
    settings.primaryPort = 18013;
    settings.secondaryPort = 18014;
    settings.key = "密钥 with spaces";
    // Each round writes over the file of the last. ServiceDefault follows Normal, so a strength
    // left behind by the earlier write would show up here.
    for (const RewriteStrength strength :
         {RewriteStrength::Strong, RewriteStrength::Light, RewriteStrength::Normal, RewriteStrength::ServiceDefault}) {
        settings.strength = strength;
        ASSERT_TRUE(WriteServiceSettings(run, settings));
        const LoadedServiceSettings back = LoadServiceSettings(run);
        EXPECT_EQ(back.settings, settings) << RewriteStrengthName(strength);
        EXPECT_TRUE(back.problems.empty()) << testing::PrintToString(back.problems);
    }
    // GBK on disk, as every settings file.
    EXPECT_NE(ReadFileBytes(ServiceSettingsFile(run))->find(EncodeFileText("[强度]")), std::string::npos);

    struct stat info {};
    ASSERT_EQ(::stat(ServiceSettingsFile(run).c_str(), &info), 0);
    // The mask drops the file type bits. With 0600 the loader has no cause to warn about the key.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ServiceSettings, UnusableValuesFallBackToDefaults)
{
    const TempDir dir;
    const RunDirectory run(dir.path());
    // GBK bytes, as a file edited on Windows: 主端口=abc, 备用端口=70000, 主机 empty.
    writeBytes(ServiceSettingsFile(run), EncodeFileText("[主端口]\r\n主端口=abc\r\n[备用端口]\r\n备用端口=70000\r\n"
                                                        "[主机]\r\n主机=\r\n[备用主机]\r\n备用主机=10.0.0.2\r\n"));
    // The file has no 密钥, so its mode cannot add a warning to the list and no chmod is needed.
    const LoadedServiceSettings loaded = LoadServiceSettings(run);
    const ServiceSettings& settings = loaded.settings;
    EXPECT_EQ(settings.primaryPort, 8013);
    EXPECT_EQ(settings.secondaryPort, 8014);
    EXPECT_EQ(settings.primaryHost, "127.0.0.1");
    // The one good value survives among three bad ones: each is judged by itself.
    EXPECT_EQ(settings.secondaryHost, "10.0.0.2");
    // The host comes first although the file puts the ports first, so the order is the loader's
    // and not the file's. An empty 主机 is reported as unreadable, in the same words as a missing
    // one, while a bad port is quoted.
    EXPECT_EQ(loaded.problems, (std::vector<std::string>{
                                   "改写服务.ini：无法读取“主机”，使用默认值 127.0.0.1",
                                   "改写服务.ini：“主端口”的值“abc”不是 1 到 65535 的端口号，使用默认值 8013",
                                   "改写服务.ini：“备用端口”的值“70000”不是 1 到 65535 的端口号，使用默认值 8014",
                               }));
}

TEST(ServiceSettings, HandWrittenFileIsObeyedInUtf8AndGbk)
{
    const TempDir dir;
    const RunDirectory run(dir.path());
    // Hosts and ports differ from the defaults, so a file that was decoded wrongly cannot pass by
    // falling back. In the README row they equal the defaults, and there the key is what shows the
    // file was read.
    const std::string edited = "[主机]\n主机=10.0.0.1\n[备用主机]\n备用主机=10.0.0.2\n[主端口]\n主端口=18013\n"
                               "[备用端口]\n备用端口=18014\n[密钥]\n密钥=the shared key, if the service wants one\n";
    // In the row with a mark, the three bytes stand right before the [主机] header; they must not
    // become part of it, or the first section would go unrecognised.
    const struct {
        const char* what;
        std::string bytes;
        ServiceSettings expected;
    } cases[] = {
        {"README example, UTF-8",
         std::string(kReadmeExample),
         {"127.0.0.1", "127.0.0.1", 8013, 8014, "the shared key, if the service wants one"}},
        {"edited, UTF-8", edited, {"10.0.0.1", "10.0.0.2", 18013, 18014, "the shared key, if the service wants one"}},
        {"edited, UTF-8 with a mark",
         "\xEF\xBB\xBF" + edited,
         {"10.0.0.1", "10.0.0.2", 18013, 18014, "the shared key, if the service wants one"}},
        {"edited, GBK",
         EncodeFileText(edited),
         {"10.0.0.1", "10.0.0.2", 18013, 18014, "the shared key, if the service wants one"}},
    };
    for (const auto& c : cases) {
        writeBytes(ServiceSettingsFile(run), c.bytes);
        ::chmod(ServiceSettingsFile(run).c_str(), 0600); // it holds a key
        const LoadedServiceSettings loaded = LoadServiceSettings(run);
        EXPECT_TRUE(loaded.problems.empty()) << c.what << ": " << testing::PrintToString(loaded.problems);
        EXPECT_EQ(loaded.settings.primaryHost, c.expected.primaryHost) << c.what;
        EXPECT_EQ(loaded.settings.secondaryHost, c.expected.secondaryHost) << c.what;
        EXPECT_EQ(loaded.settings.primaryPort, c.expected.primaryPort) << c.what;
        EXPECT_EQ(loaded.settings.secondaryPort, c.expected.secondaryPort) << c.what;
        EXPECT_EQ(loaded.settings.key, c.expected.key) << c.what;
    }
}

// The program writes the file for its owner alone; one made by hand takes whatever mode the editor
// gave it, and a key others can read is said, with the command that mends it.
TEST(ServiceSettings, AKeyOthersCanReadIsWarnedAbout)
{
    const TempDir dir;
    const RunDirectory run(dir.path());
    // The list is compared exactly, so the path must be spelt here as the loader spells it,
    // through PathToUtf8.
    const std::string warning = "改写服务.ini 里有改写服务的密钥，但其他用户也能读取这个文件：请执行 chmod 600 " +
                                PathToUtf8(ServiceSettingsFile(run));
    // It takes both a key and a reader besides the owner: 0640 warns although only the group gains
    // access, and 0644 with an empty 密钥 does not.
    const struct {
        const char* what;
        std::string text;
        mode_t mode;
        bool warned;
    } cases[] = {
        {"key, readable by all", std::string(kReadmeExample), 0644, true},
        {"key, readable by the group", std::string(kReadmeExample), 0640, true},
        {"key, the owner's alone", std::string(kReadmeExample), 0600, false},
        {"no key, readable by all",
         replaced(std::string(kReadmeExample), "密钥=the shared key, if the service wants one", "密钥="), 0644, false},
    };
    for (const auto& c : cases) {
        writeBytes(ServiceSettingsFile(run), c.text);
        // Set after each write and asserted, since the mode is the input under test; unlike the
        // mode given when a file is created, chmod's is not cut down by the umask.
        ASSERT_EQ(::chmod(ServiceSettingsFile(run).c_str(), c.mode), 0);
        const LoadedServiceSettings loaded = LoadServiceSettings(run);
        EXPECT_EQ(loaded.problems, c.warned ? std::vector<std::string>{warning} : std::vector<std::string>{}) << c.what;
    }
}

TEST(ServiceSettings, EveryExpectedKeyThatCannotBeUsedIsNamed)
{
    const TempDir dir;
    const RunDirectory run(dir.path());
    // The wording for a value that is absent; one that is present but unusable is quoted in its
    // message instead.
    const std::string missingPrimary = "改写服务.ini：无法读取“主机”，使用默认值 127.0.0.1";
    const std::string missingSecondary = "改写服务.ini：无法读取“备用主机”，使用默认值 127.0.0.1";
    const std::string missingPrimaryPort = "改写服务.ini：无法读取“主端口”，使用默认值 8013";
    const std::string missingSecondaryPort = "改写服务.ini：无法读取“备用端口”，使用默认值 8014";
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> problems;
    } cases[] = {
        {"empty file", "", {missingPrimary, missingSecondary, missingPrimaryPort, missingSecondaryPort}},
        {"no key is no problem",
         replaced(std::string(kReadmeExample), "密钥=the shared key, if the service wants one", ""),
         {}},
        {"only the secondary host missing",
         replaced(std::string(kReadmeExample), "备用主机=127.0.0.1", "; none"),
         {missingSecondary}},
        {"host with its port, host with a scheme",
         replaced(replaced(std::string(kReadmeExample), "主机=127.0.0.1", "主机=10.0.0.1:8013"), "备用主机=127.0.0.1",
                  "备用主机=http://10.0.0.2"),
         {"改写服务.ini：“主机”的值“10.0.0.1:8013”不是主机名或地址，使用默认值 127.0.0.1",
          "改写服务.ini：“备用主机”的值“http://10.0.0.2”不是主机名或地址，使用默认值 127.0.0.1"}},
        {"a strength the service does not know",
         std::string(kReadmeExample) + "[强度]\n强度=max\n",
         {"改写服务.ini：“强度”的值“max”不是 light、normal 或 strong，改写强度由改写服务决定"}},
        {"port with a blank inside",
         replaced(std::string(kReadmeExample), "主端口=8013", "主端口=80 13"),
         {"改写服务.ini：“主端口”的值“80 13”不是 1 到 65535 的端口号，使用默认值 8013"}},
    };
    for (const auto& c : cases) {
        writeBytes(ServiceSettingsFile(run), c.text);
        ::chmod(ServiceSettingsFile(run).c_str(), 0600); // it holds a key
        const LoadedServiceSettings loaded = LoadServiceSettings(run);
        EXPECT_EQ(loaded.problems, c.problems) << c.what;
        // These hold for every row, because the README's primary host and port equal the defaults
        // that replace a missing or bad value.
        EXPECT_EQ(loaded.settings.primaryHost, "127.0.0.1") << c.what;
        EXPECT_EQ(loaded.settings.primaryPort, 8013) << c.what;
    }

    // A file that is there but cannot be read is one problem, not four.
    std::filesystem::remove(ServiceSettingsFile(run));
    // The file has to go first, as a directory cannot be made over it. A directory exists yet
    // cannot be read as a file even by root, whom a mode of 000 would not stop.
    std::filesystem::create_directory(ServiceSettingsFile(run));
    EXPECT_EQ(LoadServiceSettings(run).problems, std::vector<std::string>{"改写服务.ini：无法读取文件，使用默认设置"});
}
