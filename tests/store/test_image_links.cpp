#include "store/image_links.h"

#include "store/task_lock.h"
#include "store/task_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace zendra {
namespace {

using test_support::TempDir;

const std::string kTask = "站点";

struct TaskRun {
    TempDir dir;
    RunDirectory run{dir.path()};
    TaskRun() { std::filesystem::create_directories(*run.taskFolder(kTask)); }
    std::filesystem::path links() const { return *run.taskFile(kTask, task_files::kImageLinks); }
};

LineList numbered(int count)
{
    LineList links;
    for (int i = 1; i <= count; ++i) {
        links.push_back("http://img.test/" + std::to_string(i) + ".jpg");
    }
    return links;
}

// Several programs take addresses at once, one article after the other: each address goes to one
// of them only, and every address taken is gone from the file.
TEST(ImageLinks, ProcessesTakingAtOnceNeverShareAnAddress)
{
    TaskRun task;
    ASSERT_TRUE(WriteLineListFile(task.links(), numbered(200)));
    constexpr int kPrograms = 6;
    constexpr int kArticles = 15; // two addresses each
    int pipes[kPrograms][2];
    pid_t children[kPrograms];
    for (int p = 0; p < kPrograms; ++p) {
        ASSERT_EQ(::pipe(pipes[p]), 0);
        children[p] = ::fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            ::close(pipes[p][0]);
            std::string taken;
            for (int a = 0; a < kArticles; ++a) {
                ChangeImageLinks(task.run, kTask, [&](LineList& links) {
                    for (int i = 0; i < 2 && !links.empty(); ++i) {
                        taken += links.front() + "\n";
                        links.erase(links.begin());
                    }
                });
            }
            (void)!::write(pipes[p][1], taken.data(), taken.size());
            ::_exit(0);
        }
        ::close(pipes[p][1]);
    }
    std::multiset<std::string> used;
    for (int p = 0; p < kPrograms; ++p) {
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipes[p][0], buffer, sizeof buffer)) > 0;) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipes[p][0]);
        int status = 0;
        ASSERT_EQ(::waitpid(children[p], &status, 0), children[p]);
        for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            used.insert(out.substr(start, end - start));
        }
    }
    EXPECT_EQ(used.size(), std::size_t{kPrograms * kArticles * 2});
    EXPECT_EQ(std::set<std::string>(used.begin(), used.end()).size(), used.size()) << "an address went twice";
    const LineList left = ReadLineListFile(task.links());
    EXPECT_EQ(left.size(), 200 - used.size());
    for (const std::string& link : left) {
        EXPECT_EQ(used.count(link), 0u) << link;
    }
}

TEST(ImageLinks, AWindowsEditedListKeepsWhatOthersTookMeanwhile)
{
    const struct {
        const char* name;
        LineList read;   // when the window loaded
        LineList edited; // what it saves
        LineList now;    // the file at the save, after other programs
        LineList saved;
    } cases[] = {
        {"others took two, the window added one", {"a", "b", "c"}, {"a", "b", "c", "n"}, {"c"}, {"c", "n"}},
        {"the window cleared its list", {"a", "b", "c"}, {}, {"b", "c", "x"}, {"x"}},
        {"nothing changed in the window", {"a", "b"}, {"a", "b"}, {"b"}, {"b"}},
        {"one of two equal rows removed", {"a", "a", "b"}, {"a", "b"}, {"a", "a", "b"}, {"a", "b"}},
        {"a row added that another program put back", {"a"}, {"a", "b"}, {"b", "a"}, {"b", "a"}},
    };
    for (const auto& c : cases) {
        TaskRun task;
        ASSERT_TRUE(WriteLineListFile(task.links(), c.now));
        const ImageLinksChange saved = SaveEditedImageLinks(task.run, kTask, c.read, c.edited);
        EXPECT_TRUE(saved.ok) << c.name;
        EXPECT_EQ(ReadLineListFile(task.links()), c.saved) << c.name;
        EXPECT_EQ(saved.links, c.saved) << c.name;
    }
}

TEST(ImageLinks, AnArticleThatNeverLeftGivesItsAddressesBackInFront)
{
    TaskRun task;
    ASSERT_TRUE(WriteLineListFile(task.links(), {"c", "d"}));
    EXPECT_TRUE(ReturnImageLinks(task.run, kTask, {"a", "b"}).ok);
    EXPECT_EQ(ReadLineListFile(task.links()), (LineList{"a", "b", "c", "d"}));
    // Given back twice (a retry of the caller), still listed once.
    EXPECT_TRUE(ReturnImageLinks(task.run, kTask, {"a", "b"}).ok);
    EXPECT_EQ(ReadLineListFile(task.links()), (LineList{"a", "b", "c", "d"}));
}

TEST(ImageLinks, AListThatCannotBeWrittenIsNamedAndLeftAsItWas)
{
    TaskRun task;
    // A folder where the new file must be renamed to fails the write for root as for anyone (root
    // writes into a read-only folder).
    const std::filesystem::path blocked = task.links();
    std::filesystem::remove(blocked);
    std::filesystem::create_directories(blocked / "x");
    const ImageLinksChange change = ChangeImageLinks(task.run, kTask, [](LineList& links) { links.push_back("c"); });
    EXPECT_FALSE(change.ok);
    EXPECT_EQ(change.failedFile, task_files::kImageLinks);
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
}

// A picture address list planted as a link to a private key: its lines are never taken as
// addresses, and the key is left as it was.
TEST(ImageLinks, AListPlantedAsALinkGivesNothingAndChangesNothing)
{
    TaskRun t;
    const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\r\nb3BlbnNzaC1rZXktdjEAAAAA\r\n";
    test_support::writeBytes(t.dir / "id_ed25519", key);
    std::filesystem::create_symlink(t.dir / "id_ed25519", t.links());
    SetRefusedFileReporter([](const std::string&) {});
    LineList taken;
    const ImageLinksChange change = ChangeImageLinks(t.run, kTask, [&](LineList& links) {
        taken = links;
        links.clear();
    });
    ReturnImageLinks(t.run, kTask, {"http://img.test/1.jpg"});
    SetRefusedFileReporter({});
    EXPECT_TRUE(taken.empty());
    EXPECT_TRUE(change.links.empty());
    EXPECT_EQ(test_support::readBytes(t.dir / "id_ed25519"), key);
    EXPECT_TRUE(std::filesystem::is_symlink(t.links()));
}

} // namespace
} // namespace zendra
