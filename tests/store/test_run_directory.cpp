#include "store/run_directory.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

using namespace zendra;

TEST(RunDirectory, PathsOfTheRunDirectory)
{
    const RunDirectory run("/r");
    EXPECT_EQ(PathToUtf8(run.taskListFile()), "/r/任务.txt");
    EXPECT_EQ(PathToUtf8(run.editorPage()), "/r/html.htm");
    EXPECT_EQ(PathToUtf8(run.moduleNameList()), "/r/模块名.ini");
    EXPECT_EQ(PathToUtf8(*run.taskFolder("新闻 站")), "/r/wenjian/新闻 站");
    EXPECT_EQ(PathToUtf8(*run.taskFile("t", "关键词.txt")), "/r/wenjian/t/关键词.txt");
    // No path at all for a name that is no task of ours or could lead elsewhere.
    for (const char* name : {"", ".", "..", "../x", "a/b", "a\\b", "x\n"}) {
        EXPECT_FALSE(run.taskFolder(name)) << name;
        EXPECT_FALSE(run.taskFile(name, "关键词.txt")) << name;
    }
}

TEST(RunDirectory, OptionOverridesTheDefault)
{
    std::vector<std::string> args = {"rewrite", "--run-dir", "/a", "--task", "x", "--run-dir=/b"};
    const RunDirOption option = TakeRunDirOption(args);
    EXPECT_TRUE(option.ok);
    EXPECT_EQ(option.directory, "/b");
    EXPECT_EQ(args, (std::vector<std::string>{"rewrite", "--task", "x"}));
    EXPECT_EQ(ResolveRunDirectory(option.directory)->root(), "/b");

    std::vector<std::string> missing = {"--run-dir"};
    EXPECT_FALSE(TakeRunDirOption(missing).ok);
    std::vector<std::string> empty = {"--run-dir="};
    EXPECT_FALSE(TakeRunDirOption(empty).ok);
}

TEST(RunDirectory, DefaultFollowsXdgDataHome)
{
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(ResolveRunDirectory(std::nullopt)->root(), "/data/home/ZendraSEO");
    ::setenv("XDG_DATA_HOME", "relative", 1); // not absolute: ignored
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(DefaultRunDirectory(), "/home/u/.local/share/ZendraSEO");
}

// Without HOME (a cron job, a service) the folder once fell back to /tmp/.local/share/ZendraSEO,
// which any local user could create first and read everything the program keeps. The home folder
// comes from the password database instead, and a user with no home gets no default at all.
TEST(RunDirectory, WithoutHomeTheUsersEntryDecidesOrNothingDoes)
{
    ::unsetenv("XDG_DATA_HOME");
    const struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const std::filesystem::path expected = std::filesystem::path(entry->pw_dir) / ".local/share/ZendraSEO";
    for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        if (home == nullptr) {
            ::unsetenv("HOME");
        } else {
            ::setenv("HOME", home, 1);
        }
        EXPECT_EQ(DefaultRunDirectory(), expected) << (home ? home : "(unset)");
    }

    if (::getuid() != 0) {
        GTEST_SKIP() << "taking a user id without an entry needs root";
    }
    // A child takes a user id the password database does not know.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool switched = ::setgid(54321) == 0 && ::setuid(54321) == 0 && ::getpwuid(54321) == nullptr;
        ::_exit(!switched ? 2 : (!DefaultRunDirectory() && !ResolveRunDirectory(std::nullopt)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not switch to a user without an entry";
    ::setenv("HOME", "/home/u", 1);
}

TEST(RunDirectory, PrepareCreatesTheFolderOrSaysItCannot)
{
    const test_support::TempDir dir;
    EXPECT_TRUE(PrepareRunDirectory(RunDirectory(dir.path() / "new" / "run")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "new" / "run"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "new" / "run"));
    // A file where the folder should be: nothing can be kept there.
    std::ofstream(dir.path() / "taken") << "x";
    EXPECT_FALSE(PrepareRunDirectory(RunDirectory(dir.path() / "taken")));
    EXPECT_FALSE(PrepareRunDirectory(RunDirectory(dir.path() / "taken" / "run")));
}

// The run directory and its work folder hold cookies, keys and articles: made by the program, they
// are its user's alone, whatever the umask; folders that exist keep the mode their owner gave them.
TEST(RunDirectory, FoldersTheProgramMakesAreTheOwnersAlone)
{
    const test_support::TempDir dir;
    const mode_t umask = ::umask(022);
    const RunDirectory run(dir.path() / "new" / "run");
    ASSERT_TRUE(PrepareRunDirectory(run));
    ASSERT_TRUE(CreateTaskFolder(run, "站点"));
    const auto mode = [](const std::filesystem::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 0777;
    };
    EXPECT_EQ(mode(run.root()), 0700u);
    EXPECT_EQ(mode(run.workFolder()), 0700u);
    EXPECT_TRUE(std::filesystem::is_directory(*run.taskFolder("站点")));
    EXPECT_FALSE(CreateTaskFolder(run, "../逃"));

    const RunDirectory existing(dir.path() / "shared");
    std::filesystem::create_directories(existing.root());
    std::filesystem::permissions(existing.root(), std::filesystem::perms(0755));
    ASSERT_TRUE(PrepareRunDirectory(existing));
    EXPECT_EQ(mode(existing.root()), 0755u);
    ::umask(umask);
}
