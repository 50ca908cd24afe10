#pragma once

#include "store/file_kinds.h"
#include "store/run_directory.h"

#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// File names inside a task folder.
namespace task_files {
inline constexpr std::string_view kKeywordsSwitch = "记录选择.txt";
inline constexpr std::string_view kReplacementSwitch = "记录选择1.txt";
inline constexpr std::string_view kImagesSwitch = "记录选择2.txt";
inline constexpr std::string_view kAutoPublishSwitch = "记录选择3.txt";
// Auto-publish puts the article into the publishing queue instead of posting it at once.
inline constexpr std::string_view kQueueSwitch = "记录发布队列.txt";
inline constexpr std::string_view kKeywords = "关键词.txt";
inline constexpr std::string_view kKeywordCount = "插入关键词.txt";
inline constexpr std::string_view kWordLimits = "字数限制.ini";
inline constexpr std::string_view kReplacements = "替换内容.txt";
inline constexpr std::string_view kLetterFilter = "记录特殊字符.txt";
inline constexpr std::string_view kLocalImages = "本地路径.txt";
inline constexpr std::string_view kImageLinks = "图片链接地址.txt";
inline constexpr std::string_view kImageCount = "插入图片.txt";
inline constexpr std::string_view kPublishSettings = "模块配置.ini";
// Words a rewrite must give back exactly, one per line (names of products, places, trade terms).
inline constexpr std::string_view kProtectedWords = "保护词.txt";
} // namespace task_files

// Keys of the word limit file and of the task publish settings file that the loader reads.
namespace task_keys {
inline constexpr std::string_view kMinWords = "最小";
inline constexpr std::string_view kMaxWords = "最大";
inline constexpr std::string_view kSiteEncoding = "编码内容";
inline constexpr std::string_view kPublishPage = "发布页面地址";
inline constexpr std::string_view kReferrer = "发布来源地址";
inline constexpr std::string_view kSuccessMarker = "成功标识";
inline constexpr std::string_view kFailureMarker = "失败标识";
inline constexpr std::string_view kSiteAddress = "网址地址";
inline constexpr std::string_view kCookie = "cookie";
inline constexpr std::string_view kCategoryId = "id";
} // namespace task_keys

// The settings of the current task: what the main window shows in its switches and keeps for
// the rewrite job, the publisher and the batch. Windows edit a copy; the rewrite and the
// publisher read it, never the widgets.
struct TaskSettings {
    std::string taskName; // empty when no task is selected
    int taskItem = -1;    // index of the task in the task list, -1 when none

    bool keywordsSwitch = false;
    bool replacementSwitch = false;
    bool imagesSwitch = false;
    bool autoPublishSwitch = false;
    bool queueSwitch = false;                        // with auto-publish: into the queue, posted at the task's pace
    std::string letterFilter = std::string(kFlagOn); // "真" or "假"

    std::string keywordCount;
    std::string minWords;
    std::string maxWords;
    std::string imageCount;

    PairList replacements; // text to find, replacement
    PairList keywords;     // link address, keyword
    PairList localImages;  // file name, local path
    LineList imageLinks;   // one image address per row, consumed by image insertion

    std::string siteEncoding;
    std::string publishPage;
    std::string referrer;
    std::string successMarker;
    std::string failureMarker;
    std::string siteAddress;
    std::string cookie;
    std::string categoryId;

    // Read for the rewrite only; the originality settings window writes them.
    std::vector<std::string> protectedWords;
};

// The protected words as the user typed them, one per line: trimmed (full-width spaces too), blank
// lines and repeats dropped.
std::vector<std::string> ParseProtectedWords(std::string_view text);

// Reads the task's folder into a fresh record. Missing files give the defaults: switches off,
// letter filter on, empty texts and lists. A task name that cannot be a folder of ours (and the
// empty name of "no task") reads nothing: every field gets its default.
TaskSettings LoadTaskSettings(const RunDirectory& runDirectory, std::string_view taskName, int taskItem = -1);

// What a save did. With Saved, settings is the task read back; otherwise it is the record as it
// was given, so that what a rewrite used up (image addresses) stays used up in memory until a
// later save gets it to disk.
struct TaskSaveOutcome {
    enum class Status { Saved, NoTask, UnusableTask, WriteFailed };
    Status status = Status::Saved;
    std::string failedFile; // with WriteFailed: the first file of the task that was not written
    TaskSettings settings;

    bool saved() const { return status == Status::Saved; }
};

// Writes the lists and values a rewrite may have changed back into the task's folder (keyword
// list, replacement list, local images, image count, letter filter, keyword count, word limits,
// in that order). A file that cannot be written does not stop the others. With no task nothing is
// written: there is no task folder to write to.
//
// The picture addresses are not among them: other programs take addresses from the same file, so
// a copy read before could only bring back addresses they have used. Articles take theirs
// through image_links.h, which writes the file at once; the settings read back hold the list as
// it is on disk.
TaskSaveOutcome SaveTaskSettings(const RunDirectory& runDirectory, const TaskSettings& settings);

// Records the four switches, as every rewrite of a task does before it looks at the article.
// False when a flag could not be written or the task has no folder of ours.
bool WriteSwitchFlags(const RunDirectory& runDirectory, const TaskSettings& settings);

} // namespace zendra
