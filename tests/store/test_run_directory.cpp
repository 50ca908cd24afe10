#include "store/run_directory.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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
    EXPECT_EQ(ResolveRunDirectory(option.directory).root(), "/b");

    std::vector<std::string> missing = {"--run-dir"};
    EXPECT_FALSE(TakeRunDirOption(missing).ok);
    std::vector<std::string> empty = {"--run-dir="};
    EXPECT_FALSE(TakeRunDirOption(empty).ok);
}

TEST(RunDirectory, DefaultFollowsXdgDataHome)
{
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(ResolveRunDirectory(std::nullopt).root(), "/data/home/ZendraSEO");
    ::setenv("XDG_DATA_HOME", "relative", 1); // not absolute: ignored
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(DefaultRunDirectory(), "/home/u/.local/share/ZendraSEO");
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
