#pragma once

#include "store/file_kinds.h"
#include "store/run_directory.h"
#include "text/fingerprint.h"

#include <optional>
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
// Keyword links go where the keyword itself stands instead of after a marked word.
inline constexpr std::string_view kKeywordLinksInPlace = "关键词原位链接.txt";
// The rewrite service gives the article's title back as it came instead of rewriting it.
inline constexpr std::string_view kKeepTitle = "保留标题.txt";
inline constexpr std::string_view kLocalImages = "本地路径.txt";
inline constexpr std::string_view kImageLinks = "图片链接地址.txt";
inline constexpr std::string_view kImageCount = "插入图片.txt";
inline constexpr std::string_view kPublishSettings = "模块配置.ini";
// Words a rewrite must give back exactly, one per line (names of products, places, trade terms).
inline constexpr std::string_view kProtectedWords = "保护词.txt";
// The lowest originality the task publishes, a whole percentage; missing or empty for none.
inline constexpr std::string_view kMinimumOriginality = "发布原创度下限.txt";
// How far back and from what similarity an article counts as a near-copy of an earlier one.
inline constexpr std::string_view kSimilarityGuard = "相似文章.ini";
} // namespace task_files

// Keys of the word limit file.
namespace task_keys {
inline constexpr std::string_view kMinWords = "最小";
inline constexpr std::string_view kMaxWords = "最大";
// Keys of the similarity guard file.
inline constexpr std::string_view kSimilarityDays = "天数";
inline constexpr std::string_view kSimilarityPercent = "相似度";
} // namespace task_keys

// One reader and one writer for each file of a task folder: the settings loader and saver, the
// settings windows and the feature layers all go through these, so a file's format lives here
// once. Reading never fails: no task, a name that cannot be a folder of ours or a missing file
// gives the file's default. A writer gives false when the file was not written (no task folder to
// write to included); it never creates the folder.

// The queue switch: on, auto-publish queues the article instead of posting it. Off when missing.
bool ReadQueueSwitch(const RunDirectory& run, std::string_view taskName);
bool WriteQueueSwitch(const RunDirectory& run, std::string_view taskName, bool on);

// The letter filter of rewrites (the replacement window's special-character switch). On when
// missing; only the exact content "真" is on otherwise.
bool ReadLetterFilter(const RunDirectory& run, std::string_view taskName);
bool WriteLetterFilter(const RunDirectory& run, std::string_view taskName, bool on);

// Where keyword links go: on, on the keyword where it stands in the article; off, after the
// marked words. Off when missing, so that task folders from before the choice keep their links.
bool ReadKeywordLinksInPlace(const RunDirectory& run, std::string_view taskName);
bool WriteKeywordLinksInPlace(const RunDirectory& run, std::string_view taskName, bool on);

// Whether the service gives the title back as it came. Off when missing: titles are rewritten
// with the article unless the user asks for them to be kept.
bool ReadKeepTitle(const RunDirectory& run, std::string_view taskName);
bool WriteKeepTitle(const RunDirectory& run, std::string_view taskName, bool on);

// What a task the program creates starts with, unlike a folder that lacks the files: the letter
// filter off (it deletes every English word of an article) and keyword links in place.
// A file already in the folder is left as it is. False when a file was not written.
bool WriteNewTaskDefaults(const RunDirectory& run, std::string_view taskName);

// Text to find, replacement.
PairList ReadReplacementList(const RunDirectory& run, std::string_view taskName);
bool WriteReplacementList(const RunDirectory& run, std::string_view taskName, const PairList& rows);

// Link address, keyword.
PairList ReadKeywordList(const RunDirectory& run, std::string_view taskName);
bool WriteKeywordList(const RunDirectory& run, std::string_view taskName, const PairList& rows);

// How many keyword links go into an article, as typed.
std::string ReadKeywordCount(const RunDirectory& run, std::string_view taskName);
bool WriteKeywordCount(const RunDirectory& run, std::string_view taskName, std::string_view count);

// The article's word limits, as typed.
struct WordLimits {
    std::string minWords;
    std::string maxWords;
};
WordLimits ReadWordLimits(const RunDirectory& run, std::string_view taskName);
bool WriteWordLimits(const RunDirectory& run, std::string_view taskName, const WordLimits& limits);

// File name, local path of the collected pictures.
PairList ReadLocalImages(const RunDirectory& run, std::string_view taskName);
bool WriteLocalImages(const RunDirectory& run, std::string_view taskName, const PairList& rows);

// The picture addresses as they stand. They are changed only through image_links.h, under the
// task's lock, since other programs take addresses from the same file.
LineList ReadImageLinks(const RunDirectory& run, std::string_view taskName);

// How many pictures go into an article, as typed.
std::string ReadImageCount(const RunDirectory& run, std::string_view taskName);
bool WriteImageCount(const RunDirectory& run, std::string_view taskName, std::string_view count);

// The protected words as the user typed them, one per line: trimmed (full-width spaces too), blank
// lines and repeats dropped.
std::vector<std::string> ParseProtectedWords(std::string_view text);
std::vector<std::string> ReadProtectedWords(const RunDirectory& run, std::string_view taskName);
// One word per line, each line ended by CR LF.
bool WriteProtectedWords(const RunDirectory& run, std::string_view taskName, const std::vector<std::string>& words);

// The lowest originality the task publishes: a whole percentage 1..100, nothing when the file is
// missing or holds anything else.
inline constexpr int kHighestMinimumOriginality = 100;
std::optional<int> ReadMinimumOriginality(const RunDirectory& run, std::string_view taskName);
// Nothing writes an empty file.
bool WriteMinimumOriginality(const RunDirectory& run, std::string_view taskName, std::optional<int> percent);

// An article at or above thresholdPercent similar to one the task published or queued in the last
// days is held back. A missing file, key or a value out of range gives that value's default.
struct SimilarityGuardSettings {
    int days = 180;
    int thresholdPercent = kDefaultSimilarityThreshold;

    bool operator==(const SimilarityGuardSettings&) const = default;
};
inline constexpr int kLongestSimilarityDays = 3650;
SimilarityGuardSettings ReadSimilarityGuard(const RunDirectory& run, std::string_view taskName);
bool WriteSimilarityGuard(const RunDirectory& run, std::string_view taskName, const SimilarityGuardSettings& guard);

} // namespace zendra
