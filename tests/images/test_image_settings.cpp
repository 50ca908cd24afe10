/*
 * Checks how a task's image settings are loaded and saved, how uploaded images turn into links,
 * and which local images may be deleted. The settings tests work in a fresh temporary run
 * directory: they write raw bytes into the task's files or save a filled struct, then compare what
 * loading returns. Link making runs on rows and an in-memory upload record, while deletion is
 * judged by what remains on disk.
 */
#include "images/image_collection.h"
#include "images/image_engine_state.h"
#include "images/image_settings.h"

#include "support/temp_dir.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using namespace zendra;
using zendra::test_support::readBytes;
using zendra::test_support::TempDir;
using zendra::test_support::writeBytes;

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTask = "图片站";

// Members are initialised in declaration order and run is built from dir.path(), so dir must stay
// first. The constructor body then creates the task folder, so a test can write a settings file
// straight away. The RunDirectory results are dereferenced unchecked, so kTask has to be a name it
// accepts.
struct TaskRun {
    TempDir dir;
    RunDirectory run{dir.path()};
    fs::path file(std::string_view name) const { return *run.taskFile(kTask, name); }
    TaskRun() { fs::create_directories(*run.taskFolder(kTask)); }
};

} // namespace

TEST(ImageSettings, AnEmptyTaskShowsPort21AndEmptyFields)
{
    TaskRun task;
    const ImageSettings s = LoadImageSettings(task.run, kTask);
    EXPECT_EQ(s.port, "21");
    // The joined text is empty only if all seven strings are.
    EXPECT_EQ(s.server + s.user + s.password + s.remoteFolder + s.linkBase + s.keyword + s.insertCount, "");
    EXPECT_FALSE(s.tls);
    EXPECT_TRUE(s.localImages.empty());
    EXPECT_TRUE(s.links.empty());
    EXPECT_EQ(LinkCountLabel(s.links.size()), "共0个图片链接可用");
}

TEST(ImageSettings, PortFileIsShownAsWrittenUnlessEmpty)
{
    const struct {
        const char* file;
        const char* shown;
    } cases[] = {{"2121", "2121"}, {" ", " "}, {"", "21"}, {"abc", "abc"}};
    for (const auto& c : cases) {
        // A new directory per case keeps one port file from leaking into the next. Of these texts
        // just the zero-length one falls back to 21.
        TaskRun task;
        writeBytes(task.file("ftp端口.txt"), c.file);
        EXPECT_EQ(LoadImageSettings(task.run, kTask).port, c.shown) << c.file;
    }
}

TEST(ImageSettings, ListsSkipMalformedPairsButKeepEmptyLinks)
{
    TaskRun task;
    // Three of the five lines are dropped: the second has no separator, the third no name and the
    // fourth no path.
    writeBytes(task.file("本地路径.txt"), "a.jpg||/p/a.jpg\r\nbroken\r\n||/p/c.jpg\r\nd.jpg||\r\ne.jpg||/p/e.jpg\r\n");
    // The blank middle line stays as an empty link, but the final line break does not add a fourth
    // entry.
    writeBytes(task.file("图片链接地址.txt"), "http://h/1.jpg\r\n\r\nhttp://h/2.jpg\r\n");
    const ImageSettings s = LoadImageSettings(task.run, kTask);
    EXPECT_EQ(s.localImages, (PairList{{"a.jpg", "/p/a.jpg"}, {"e.jpg", "/p/e.jpg"}}));
    EXPECT_EQ(s.links, (LineList{"http://h/1.jpg", "", "http://h/2.jpg"}));
}

TEST(ImageSettings, SaveWritesEveryFileAndReadsBackTheSame)
{
    TaskRun task;
    ImageSettings s;
    s.server = "ftp.例子.com";
    s.user = "用户";
    s.password = "p@ss 密码";
    s.port = "2121";
    s.remoteFolder = "pic/";
    s.linkBase = "img.例子.com/pic/";
    s.keyword = "风景";
    s.insertCount = "2";
    s.tls = true;
    s.localImages = {{"1.jpg", "/x/1.jpg"}, {"2.jpg", "/x/2.jpg"}};
    s.links = {"http://a/1.jpg", "http://a/2.jpg"};
    ASSERT_TRUE(SaveImageSettings(task.run, kTask, s).saved());

    const ImageSettings back = LoadImageSettings(task.run, kTask);
    EXPECT_EQ(back.server, s.server);
    EXPECT_EQ(back.user, s.user);
    EXPECT_EQ(back.password, s.password);
    EXPECT_EQ(back.port, s.port);
    EXPECT_EQ(back.remoteFolder, s.remoteFolder);
    EXPECT_EQ(back.linkBase, s.linkBase);
    EXPECT_EQ(back.keyword, s.keyword);
    EXPECT_EQ(back.insertCount, s.insertCount);
    EXPECT_TRUE(back.tls);
    EXPECT_EQ(back.localImages, s.localImages);
    EXPECT_EQ(back.links, s.links);

    // The password stays plain GBK text, as other tools of the kind read it, but only its owner
    // can read the file.
    EXPECT_EQ(readBytes(task.file("ftp密码.txt")), Utf8ToGb18030("p@ss 密码"));
    EXPECT_EQ(readBytes(task.file("本地路径.txt")), "1.jpg||/x/1.jpg\r\n2.jpg||/x/2.jpg\r\n");
    struct stat info {};
    ASSERT_EQ(::stat(task.file("ftp密码.txt").c_str(), &info), 0);
    // The mask strips the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ImageSettings, SaveWithoutATaskOrWithAnUnusableNameWritesNothing)
{
    // A bare TempDir is used because TaskRun would create the task folder, and the directory could
    // not be empty at the end.
    TempDir dir;
    const RunDirectory run(dir.path());
    EXPECT_EQ(SaveImageSettings(run, "", ImageSettings{}).status, SettingsSaveOutcome::Status::NoTask);
    EXPECT_EQ(SaveImageSettings(run, "../逃", ImageSettings{}).status, SettingsSaveOutcome::Status::UnusableTask);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ImageSettings, LinksAreMadeOnlyForUploadedRowsWithPlainNames)
{
    ImageEngineState state;
    state.markUploaded("/r/k/a.jpg");
    state.markUploaded("/r/k/../b.jpg");
    // a.jpg is uploaded and has a plain name, so it becomes a link and its path is listed for
    // deletion. c.jpg was not marked as uploaded, and ../b.jpg was, but its name holds a path, so
    // both rows are kept.
    const PairList rows{{"a.jpg", "/r/k/a.jpg"}, {"c.jpg", "/r/k/c.jpg"}, {"../b.jpg", "/r/k/../b.jpg"}};
    const GeneratedLinks made = GenerateImageLinks(rows, "host/pic", state);
    EXPECT_EQ(made.links, (LineList{"http://host/pic/a.jpg"}));
    EXPECT_EQ(made.filesToDelete, (std::vector<std::string>{"/r/k/a.jpg"}));
    EXPECT_EQ(made.keptRows, (PairList{{"c.jpg", "/r/k/c.jpg"}, {"../b.jpg", "/r/k/../b.jpg"}}));
    EXPECT_EQ(LinkBaseWithSlash("host/pic"), "host/pic/");
    EXPECT_EQ(LinkBaseWithSlash("host/pic/"), "host/pic/");
}

TEST(ImageSettings, OnlyImagesInsideCollectionFoldersAreDeleted)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    const fs::path folder = dir / "风景";
    fs::create_directories(folder);
    // This file, named after its folder, marks the folder as a collection, and it may be empty.
    // The other folder has none, so its 2.jpg must survive.
    writeBytes(folder / PathFromUtf8("风景.ym"), "");
    writeBytes(folder / "1.jpg", "x");
    fs::create_directories(dir / "其他");
    writeBytes(dir / "其他" / "2.jpg", "x");
    writeBytes(dir / "任务.txt", "x");
    fs::create_symlink(dir / "任务.txt", folder / "3.jpg");

    // Only the first path qualifies. 3.jpg sits in the collection but is a link to a text file
    // outside it, and the last path begins with the collection folder yet climbs out through "..".
    const std::vector<std::string> files{PathToUtf8(folder / "1.jpg"), PathToUtf8(dir / "其他" / "2.jpg"),
                                         PathToUtf8(dir / "任务.txt"), PathToUtf8(folder / "3.jpg"),
                                         PathToUtf8(folder / ".." / "任务.txt")};
    EXPECT_EQ(DeleteLinkedImages(run, files), 1u);
    EXPECT_FALSE(fs::exists(folder / "1.jpg"));
    EXPECT_TRUE(fs::exists(dir / "其他" / "2.jpg"));
    EXPECT_TRUE(fs::exists(dir / "任务.txt"));
    EXPECT_TRUE(fs::is_symlink(folder / "3.jpg"));
}
