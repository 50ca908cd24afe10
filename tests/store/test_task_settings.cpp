#include "store/image_links.h"
#include "store/task_files.h"
#include "store/task_settings.h"

#include "store/profile.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zendra;
using zendra::test_support::dataPath;
using zendra::test_support::readBytes;
using zendra::test_support::TempDir;
using zendra::test_support::writeBytes;

namespace fs = std::filesystem;

namespace {

// A copy of the fixture run directory written by the Windows build, so tests may change it.
struct CopiedRun {
    // Must stay declared before run: members are initialised in this order, and run is built from
    // dir.path().
    TempDir dir;
    RunDirectory run{dir.path()};
    CopiedRun() { fs::copy(dataPath("store/windows_run"), dir.path(), fs::copy_options::recursive); }
};

constexpr std::string_view kTask = "新闻站 A";

} // namespace

TEST(LoadTaskSettings, EmptyFolderGivesTheDefaults)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    fs::create_directories(*run.taskFolder("空任务"));
    for (const std::string_view name : {"空任务", "", "no folder at all"}) {
        const TaskSettings s = LoadTaskSettings(run, name, 0);
        EXPECT_FALSE(s.keywordsSwitch || s.replacementSwitch || s.imagesSwitch || s.autoPublishSwitch) << name;
        EXPECT_EQ(s.letterFilter, "真") << "a missing letter filter file means on";
        EXPECT_FALSE(s.keywordLinksInPlace) << "a folder from before the choice keeps its links";
        EXPECT_EQ(s.keywordCount + s.minWords + s.maxWords + s.imageCount, "");
        EXPECT_TRUE(s.keywords.empty() && s.replacements.empty() && s.localImages.empty() && s.imageLinks.empty());
        EXPECT_EQ(s.site.encodingText + s.site.module.publishPage + s.site.cookie + s.site.categoryId, "");
    }
    EXPECT_EQ(LoadTaskSettings(run, "", 3).taskItem, -1);
}

// A task the program creates starts with the letter filter off and links in place; a file the
// folder already holds is left as it is, and a name that cannot be a folder writes nothing.
TEST(NewTaskDefaults, WrittenOnlyWhereTheFolderLacksThem)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    ASSERT_TRUE(CreateTaskFolder(run, "新任务"));
    ASSERT_TRUE(WriteNewTaskDefaults(run, "新任务"));
    TaskSettings s = LoadTaskSettings(run, "新任务");
    EXPECT_EQ(s.letterFilter, "假");
    EXPECT_TRUE(s.keywordLinksInPlace);
    EXPECT_EQ(readBytes(*run.taskFile("新任务", task_files::kKeywordLinksInPlace)), EncodeFileText("真"));

    ASSERT_TRUE(CreateTaskFolder(run, "旧任务"));
    ASSERT_TRUE(WriteLetterFilter(run, "旧任务", true));
    ASSERT_TRUE(WriteKeywordLinksInPlace(run, "旧任务", false));
    ASSERT_TRUE(WriteNewTaskDefaults(run, "旧任务"));
    s = LoadTaskSettings(run, "旧任务");
    EXPECT_EQ(s.letterFilter, "真");
    EXPECT_FALSE(s.keywordLinksInPlace);

    EXPECT_FALSE(WriteNewTaskDefaults(run, "../逃"));
    EXPECT_FALSE(WriteNewTaskDefaults(run, "没有文件夹"));
}

TEST(SimilarityGuard, MissingOrBadValuesGiveTheirDefaultsAndWhatIsWrittenReadsBack)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    ASSERT_TRUE(CreateTaskFolder(run, "甲"));
    EXPECT_EQ(ReadSimilarityGuard(run, "甲"), (SimilarityGuardSettings{180, 30}));
    ASSERT_TRUE(WriteSimilarityGuard(run, "甲", {30, 45}));
    EXPECT_EQ(ReadSimilarityGuard(run, "甲"), (SimilarityGuardSettings{30, 45}));

    const struct {
        const char* text;
        SimilarityGuardSettings read;
    } cases[] = {
        {"[天数]\r\n天数=7\r\n", {7, 30}},
        {"[相似度]\r\n相似度= 50 \r\n", {180, 50}},
        {"[天数]\r\n天数=0\r\n[相似度]\r\n相似度=101\r\n", {180, 30}},
        {"[天数]\r\n天数=很多\r\n[相似度]\r\n相似度=-5\r\n", {180, 30}},
    };
    for (const auto& c : cases) {
        writeBytes(*run.taskFile("甲", task_files::kSimilarityGuard), EncodeFileText(c.text));
        EXPECT_EQ(ReadSimilarityGuard(run, "甲"), c.read) << c.text;
    }
    EXPECT_FALSE(WriteSimilarityGuard(run, "没有文件夹", {}));
}

TEST(LoadTaskSettings, ReadsAWindowsWrittenTask)
{
    CopiedRun copy;
    const TaskSettings s = LoadTaskSettings(copy.run, kTask, 0);
    EXPECT_EQ(s.taskName, kTask);
    EXPECT_TRUE(s.keywordsSwitch);
    EXPECT_FALSE(s.replacementSwitch);
    EXPECT_TRUE(s.imagesSwitch);
    EXPECT_FALSE(s.autoPublishSwitch) << "真 followed by a line break is off";
    EXPECT_EQ(s.letterFilter, "假");
    EXPECT_EQ(s.keywordCount, "3");
    EXPECT_EQ(s.imageCount, "2");
    EXPECT_EQ(s.minWords, "100");
    EXPECT_EQ(s.maxWords, "2000");
    EXPECT_EQ(s.keywords, (PairList{{"http://a.test/", "中文关键词"}, {"http://g.test/x?y=1", "英雄联盟"}}));
    EXPECT_EQ(s.replacements, (PairList{{"旧词", "新词"}, {"Color", "颜色"}}));
    EXPECT_EQ(s.localImages, (PairList{{"1.jpg", "C:\\图片\\1.jpg"}}));
    EXPECT_EQ(s.imageLinks.size(), 3U);
    EXPECT_EQ(s.site.encodingText, "utf8");
    EXPECT_EQ(s.site.module.publishPage, "/post.php?cid=[标签:分类栏目id]");
    EXPECT_EQ(s.site.module.publishReferrer, "/admin/");
    EXPECT_EQ(s.site.module.successMarker, "发布成功");
    EXPECT_EQ(s.site.module.failureMarker, "失败");
    EXPECT_EQ(s.site.siteAddress, "http://site.test");
    EXPECT_EQ(s.site.cookie, "uid=7; sid=ab12");
    EXPECT_EQ(s.site.categoryId, "12");
}

TEST(SaveTaskSettings, WritesBackWhatTheWindowHoldsButNeverAStaleListOfPictureAddresses)
{
    CopiedRun copy;
    TaskSettings s = LoadTaskSettings(copy.run, kTask, 0);
    s.minWords = "abc";
    // Meanwhile another program took the first two addresses; the copy read before still has them.
    ASSERT_TRUE(
        ChangeImageLinks(copy.run, kTask, [](LineList& links) { links.erase(links.begin(), links.begin() + 2); }).ok);

    const TaskSaveOutcome saved = SaveTaskSettings(copy.run, s);
    EXPECT_TRUE(saved.saved());
    const TaskSettings& reloaded = saved.settings;
    EXPECT_EQ(reloaded.imageLinks, (LineList{"http://img.test/3.jpg"}));
    EXPECT_EQ(reloaded.minWords, "abc");
    EXPECT_EQ(reloaded.keywords, s.keywords);
    EXPECT_EQ(readBytes(*copy.run.taskFile(kTask, task_files::kKeywords)),
              EncodeFileText("http://a.test/||中文关键词\r\nhttp://g.test/x?y=1||英雄联盟\r\n"));
    EXPECT_EQ(readBytes(*copy.run.taskFile(kTask, task_files::kLetterFilter)), EncodeFileText("假"));
    // The switches and the publish settings are not the saver's to write.
    EXPECT_EQ(readBytes(*copy.run.taskFile(kTask, task_files::kAutoPublishSwitch)), EncodeFileText("真\r\n"));
    EXPECT_EQ(reloaded.site.cookie, "uid=7; sid=ab12");
}

TEST(SaveTaskSettings, WithoutATaskNothingIsWritten)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    // Created up front because fs::is_empty throws on a path that does not exist. The task name in
    // s stays empty, which is what leads to NoTask.
    fs::create_directories(run.workFolder());
    TaskSettings s;
    s.keywords = {{"http://x.test/", "x"}};
    const TaskSaveOutcome saved = SaveTaskSettings(run, s);
    EXPECT_EQ(saved.status, TaskSaveOutcome::Status::NoTask);
    EXPECT_TRUE(fs::is_empty(run.workFolder()));
}

TEST(SaveTaskSettings, MissingTaskFolderIsNotCreatedAndTheFailureIsNamed)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    TaskSettings s;
    s.taskName = "removed elsewhere";
    s.keywords = {{"http://x.test/", "x"}};
    s.imageLinks = {"http://img.test/3.jpg"};
    const TaskSaveOutcome saved = SaveTaskSettings(run, s);
    EXPECT_EQ(saved.status, TaskSaveOutcome::Status::WriteFailed);
    EXPECT_EQ(saved.failedFile, task_files::kKeywords);
    // What the rewrite left (one address of three) stays in memory for the next save.
    EXPECT_EQ(saved.settings.imageLinks, s.imageLinks);
    // Not even the parent work folder may appear, so saving to a task deleted elsewhere does not
    // bring it back.
    EXPECT_FALSE(fs::exists(run.workFolder()));
}

TEST(TaskNames, AnUnsafeNameReadsAndWritesNothingAnywhere)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    fs::create_directories(run.workFolder());
    // Counts everything below the temporary directory, not just the work folder, so a file written
    // beside or above the work folder changes the number too.
    const auto entries = [&] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(dir.path())) {
            ++n;
        }
        return n;
    };
    const std::size_t before = entries();
    for (const char* name : {"..", "../x", "a/b", "."}) {
        TaskSettings s;
        s.taskName = name;
        s.keywordsSwitch = true;
        s.keywords = {{"http://x.test/", "x"}};
        EXPECT_FALSE(WriteSwitchFlags(run, s)) << name;
        EXPECT_EQ(SaveTaskSettings(run, s).status, TaskSaveOutcome::Status::UnusableTask) << name;
        EXPECT_FALSE(LoadTaskSettings(run, name).keywordsSwitch) << name;
    }
    EXPECT_EQ(entries(), before);
    // Names the places in the run root where a switch file or a folder x would show that a task
    // name had climbed out of the work folder.
    EXPECT_FALSE(fs::exists(run.root() / task_files::kKeywordsSwitch));
    EXPECT_FALSE(fs::exists(run.root() / "x"));
}

// The disk refuses in the middle of a save: a file-size limit in a child process (root ignores
// permissions, not this), and a task folder that is a plain file.
TEST(SaveTaskSettings, ARealWriteFailureIsNamedAndTheOldFileStays)
{
    CopiedRun copy;
    TaskSettings s = LoadTaskSettings(copy.run, kTask, 0);
    const std::string oldKeywords = readBytes(*copy.run.taskFile(kTask, task_files::kKeywords));
    // Makes the keywords file far larger than the limit set below: the addresses alone take at
    // least 2000 × 17 = 34,000 bytes against 1024.
    for (int i = 0; i < 2000; ++i) {
        s.keywords.emplace_back("http://many.test/" + std::to_string(i), "词" + std::to_string(i));
    }
    // The child works on its own copy of memory, so its outcome can reach the parent's assertions
    // only through this pipe.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The limit is set in the child alone, so the parent can go on writing files. SIGXFSZ has to
    // be ignored first: its default action kills the process, while an ignored one lets the write
    // fail with an error the saver can report.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const TaskSaveOutcome saved = SaveTaskSettings(copy.run, s);
        const std::string report = std::to_string(static_cast<int>(saved.status)) + " " + saved.failedFile;
        // The size limit applies to files, not to pipes, so the report gets through. The _exit
        // that follows skips destructors, so the child does not tear down the directory it shares
        // with the parent.
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char buffer[256];
    // The parent has closed its own write end by now. If the child dies without reporting, read
    // therefore returns 0 and the assertion below fails instead of the test hanging.
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)),
              std::to_string(static_cast<int>(TaskSaveOutcome::Status::WriteFailed)) + " " +
                  std::string(task_files::kKeywords));
    // Byte for byte the old file: the save must fail before it touches the file it was going to
    // replace.
    EXPECT_EQ(readBytes(*copy.run.taskFile(kTask, task_files::kKeywords)), oldKeywords);

    TempDir dir;
    const RunDirectory run(dir.path());
    fs::create_directories(run.workFolder());
    // With a plain file where the folder should be, every path below it fails, for root as well.
    // The temporary stream closes at the end of this statement, before the save.
    std::ofstream(*run.taskFolder("文件")) << "not a folder";
    TaskSettings f;
    f.taskName = "文件";
    // f has no keywords, yet the keywords file is the one reported: an empty list is written too,
    // not skipped.
    EXPECT_EQ(SaveTaskSettings(run, f).failedFile, task_files::kKeywords);
}

// A save killed at a random moment leaves every file it writes either as it was or as the
// killed save meant it, and its temporary files under names the loader never reads.
TEST(SaveTaskSettings, KilledMidSaveLeavesEveryFileOldOrNew)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    // Builds settings in which each saved file depends on the tag, so its bytes tell which version
    // wrote it. With 1000 rows there are 1000 keywords, 400 image links, and 100 replacements and
    // local images.
    const auto version = [](char tag, int rows) {
        const std::string t(1, tag);
        TaskSettings s;
        s.taskName = "killed";
        for (int i = 0; i < rows; ++i) {
            s.keywords.emplace_back("http://" + t + ".test/k/" + std::to_string(i), "关键词" + t + std::to_string(i));
        }
        for (int i = 0; i < rows * 2 / 5; ++i) {
            s.imageLinks.push_back("http://img.test/" + t + "/" + std::to_string(i) + ".jpg");
        }
        for (int i = 0; i < 100; ++i) {
            s.replacements.emplace_back("旧" + t + std::to_string(i), "新" + t + std::to_string(i));
            s.localImages.emplace_back(t + std::to_string(i) + ".jpg", "/图片/" + t + std::to_string(i) + ".jpg");
        }
        // The lengths differ on purpose: "1" written over "22" without cutting the file would
        // leave "12", which matches neither version.
        s.imageCount = tag == 'A' ? "1" : "22";
        s.letterFilter = std::string(tag == 'A' ? kFlagOn : kFlagOff);
        s.keywordCount = tag == 'A' ? "3" : "44";
        s.minWords = tag == 'A' ? "100" : "200";
        s.maxWords = tag == 'A' ? "1000" : "2000";
        return s;
    };
    const std::array<TaskSettings, 2> versions{version('A', 1000), version('B', 1000)};
    // The image links file is left out, since a save does not put the caller's list on disk as it
    // stands, as the stale-list test shows.
    const std::array<std::string_view, 7> saved{
        task_files::kKeywords,     task_files::kReplacements, task_files::kLocalImages, task_files::kImageCount,
        task_files::kLetterFilter, task_files::kKeywordCount, task_files::kWordLimits};

    // The bytes of each version, written over the other one as the loop below writes them.
    std::map<std::string, std::array<std::string, 2>> expected;
    for (std::size_t v = 0; v < 2; ++v) {
        const std::string ref = "ref" + std::to_string(v);
        fs::create_directories(*run.taskFolder(ref));
        // For v = 0 this saves B and then A into ref0, so expected[...][0] holds A as written over
        // B. Both copies take the same task name so that they share a folder.
        TaskSettings other = versions[1 - v];
        TaskSettings mine = versions[v];
        other.taskName = mine.taskName = ref;
        ASSERT_TRUE(SaveTaskSettings(run, other).saved());
        ASSERT_TRUE(SaveTaskSettings(run, mine).saved());
        for (const std::string_view name : saved) {
            expected[std::string(name)][v] = readBytes(*run.taskFile(ref, name));
        }
    }
    // If both versions gave a file the same bytes, the old-or-new check below would prove nothing
    // for it.
    for (const std::string_view name : saved) {
        ASSERT_NE(expected[std::string(name)][0], expected[std::string(name)][1]) << name;
    }
    const fs::path folder = *run.taskFolder("killed");
    fs::create_directories(folder);
    // Puts all seven files in place, so a child killed before its first write still leaves a full
    // set to compare.
    ASSERT_TRUE(SaveTaskSettings(run, versions[0]).saved());

    // The fixed seed repeats the same waits and starting versions on each run, though the exact
    // point of the kill still depends on scheduling. Waits run from 0 to 40 ms.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> waitMicroseconds(0, 40000);
    constexpr int kRounds = 200;
    std::size_t leftovers = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::size_t first = random() % 2;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Has no exit: with first = 1 it saves B, A, B and so on until the signal comes. The
            // child therefore never reaches the parent's checks below.
            for (std::size_t i = first;; ++i) {
                SaveTaskSettings(run, versions[i % 2]);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(waitMicroseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Reaping the child before reading means nothing is writing any more. The next line makes
        // sure the signal ended it, not a crash of its own.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round;

        for (const std::string_view name : saved) {
            // Each file is judged alone. Keywords from B beside word limits from A is allowed: the
            // promise holds per file, not for the save as a whole.
            const std::string bytes = readBytes(folder / PathFromUtf8(name));
            const auto& both = expected[std::string(name)];
            ASSERT_TRUE(bytes == both[0] || bytes == both[1])
                << name << " is neither version after round " << round << " (" << bytes.size() << " bytes)";
        }
        // Starts again each round, so it counts the files lying there now, not a running total;
        // the last round's count is recorded at the end.
        leftovers = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = PathToUtf8(entry.path().filename());
            // Only the seven saved names pass here. If the saver starts writing another file, add
            // it to the saved array or this loop will reject it.
            if (expected.contains(name)) {
                continue;
            }
            ++leftovers;
            // A temporary file is "." + the name it replaces + ".tmp-"...; no task file starts
            // with a dot, so the loader can never take one for a settings file.
            ASSERT_TRUE(name.starts_with(".") && name.find(".tmp-") != std::string::npos)
                << "unexpected file " << name << " after round " << round;
        }
        // At most one file is being written when the saver dies, and the next save of that file
        // by a living process removes what the dead one left: never more than one per file.
        ASSERT_LE(leftovers, saved.size()) << "after round " << round;
    }
    // Includes names this saver leaves alone, such as the switches, because the loader reads those
    // as well.
    for (const std::string_view name :
         {task_files::kKeywordsSwitch, task_files::kReplacementSwitch, task_files::kImagesSwitch,
          task_files::kAutoPublishSwitch, task_files::kKeywords, task_files::kKeywordCount, task_files::kWordLimits,
          task_files::kReplacements, task_files::kLetterFilter, task_files::kLocalImages, task_files::kImageLinks,
          task_files::kImageCount, task_files::kPublishSettings}) {
        EXPECT_FALSE(name.starts_with(".")) << name;
    }
    RecordProperty("leftoverTemporaryFiles", static_cast<int>(leftovers));
}

TEST(SwitchFlags, LoadGivesBackWhatTheLastRewriteRecorded)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    fs::create_directories(*run.taskFolder("t"));
    TaskSettings s;
    s.taskName = "t";
    // Bit 0 is keywords, 1 replacement, 2 images, 3 auto-publish, so 0b1010 turns on replacement
    // and auto-publish. Over the four rounds each switch goes from off to on and from on to off
    // over a file already written.
    for (const int bits : {0b1010, 0b0101, 0b1111, 0b0000}) {
        s.keywordsSwitch = (bits & 1) != 0;
        s.replacementSwitch = (bits & 2) != 0;
        s.imagesSwitch = (bits & 4) != 0;
        s.autoPublishSwitch = (bits & 8) != 0;
        ASSERT_TRUE(WriteSwitchFlags(run, s));
        const TaskSettings loaded = LoadTaskSettings(run, "t");
        EXPECT_EQ(loaded.keywordsSwitch, s.keywordsSwitch);
        EXPECT_EQ(loaded.replacementSwitch, s.replacementSwitch);
        EXPECT_EQ(loaded.imagesSwitch, s.imagesSwitch);
        EXPECT_EQ(loaded.autoPublishSwitch, s.autoPublishSwitch);
    }
}

TEST(LoadTaskSettings, AnotherTaskReplacesEveryList)
{
    CopiedRun copy;
    fs::create_directories(*copy.run.taskFolder("other"));
    // The other task gets a keywords file and nothing else, so any image link or replacement in
    // the second load could only have come from the first.
    ASSERT_TRUE(WritePairListFile(*copy.run.taskFile("other", task_files::kKeywords), {{"http://o.test/", "o"}}));
    const TaskSettings first = LoadTaskSettings(copy.run, kTask, 0);
    ASSERT_EQ(first.keywords.size(), 2U);
    const TaskSettings second = LoadTaskSettings(copy.run, "other", 1);
    EXPECT_EQ(second.keywords, (PairList{{"http://o.test/", "o"}}));
    EXPECT_TRUE(second.imageLinks.empty() && second.replacements.empty());
}
