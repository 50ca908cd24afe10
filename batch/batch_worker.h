#pragma once

#include "rewrite/post_processing.h"
#include "rewrite/rewrite_job.h"
#include "store/run_directory.h"
#include "store/task_settings.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// The processing log's words, exactly as the batch window shows them.
namespace batch_log {
inline constexpr std::string_view kSucceeded = "   成功\r\n";
inline constexpr std::string_view kFailed = "   失败\r\n";
// A finished article's line carries how much of it is new, before its line break:
// "标题   成功   原创度 63%".
inline constexpr std::string_view kOriginalityBefore = "   原创度 ";
inline constexpr std::string_view kOriginalityAfter = "%";
inline constexpr std::string_view kFinishedBefore = "共完成";
inline constexpr std::string_view kFinishedAfter = "个 ！";
// The task's files could not all be written after the run: the file is named.
inline constexpr std::string_view kSaveFailed = "无法保存任务文件：";
} // namespace batch_log

struct BatchEntry {
    std::string title;
    std::string content;
    // The file the entry was read from, when it came from one: no output may replace it.
    std::filesystem::path source = {};
};

// The title of a file's entry: its name without the folder, every ".txt" removed (exact case,
// so "notes.TXT" keeps its ending).
std::string BatchEntryTitle(std::string_view fileName);

// The entry of one chosen file; nothing when the file cannot be read.
std::optional<BatchEntry> ReadBatchEntry(const std::filesystem::path& file);

struct BatchOptions {
    bool links = false;   // 插入超链接
    bool replace = false; // 内容替换
    bool images = false;  // 插入图片
    std::filesystem::path outputFolder;
};

// Successes and failures of every batch run since the program started.
struct BatchCounters {
    std::atomic<long long> succeeded{0};
    std::atomic<long long> failed{0};
};
BatchCounters& ProcessBatchCounters();

enum class BatchArticleOutcome {
    Succeeded,
    TimeoutReply,      // the service answered its timeout text
    CallFailed,        // the service did not answer
    WriteFailed,       // no file could be written under a safe name
    EmptyEntry,        // nothing to rewrite: the content is empty or white space only
    ProtectedWordLost, // the reply lacked one of the task's protected words
};

// One entry through the batch's steps: the call, the returned title and the shaping (letters
// out, pictures, links). Nothing is written and nothing used up: a caller that keeps the
// article takes its pictures' addresses from settings with UseImageAddresses.
struct BatchArticle {
    BatchArticleOutcome outcome = BatchArticleOutcome::Succeeded;
    std::string returnedTitle; // empty when the service returned none
    std::string text;          // the finished article (UTF-8), when Succeeded
    std::size_t pictures = 0;  // addresses from the head of settings.imageLinks the text holds
    std::string lostWord;      // with ProtectedWordLost
};
BatchArticle RewriteBatchArticle(const TaskSettings& settings, const BatchEntry& entry, const BatchOptions& options,
                                 const RewriteExchange& exchange, const RandomRow& randomRow);
// The article was kept: its pictures' addresses are used up.
void UseImageAddresses(TaskSettings& settings, std::size_t pictures);

struct BatchArticleReport {
    std::size_t number = 0; // 1-based
    std::size_t total = 0;
    std::string title; // the entry's title
    BatchArticleOutcome outcome = BatchArticleOutcome::Succeeded;
    std::filesystem::path outputFile; // where the article went, when it was written
    // How much of the written article is new against the entry's content, when it was written
    // and is long enough to tell.
    std::optional<int> originality;
    // When written: the title the service returned (the entry's own when it returned none) and the
    // finished article, for a caller that queues it for publishing.
    std::string articleTitle;
    std::string article;
};

struct BatchHooks {
    std::function<void(std::string_view text)> log; // appended to the processing log
    std::function<void(long long succeeded, long long failed)> counters;
    std::function<void(const BatchArticleReport&)> article;
    RandomRow randomRow = UniformRandomRow();
};

struct BatchRunResult {
    long long succeeded = 0; // in this run
    long long failed = 0;
    bool stopped = false;
};

// Rewrites the entries one after the other into the output folder, one GBK text file each,
// named after the title the service returned (or the entry's own title when that is missing or
// is not a plain file name). An output never replaces an entry's source file or a file this run
// wrote before: it takes the first free name "标题(2).txt", "标题(3).txt", ... instead; files
// of earlier runs are replaced. A stop request is honoured between entries. At the end the task's
// settings are saved, so the image addresses the pictures used stay used, and settings holds
// the task as loaded again.
BatchRunResult RunBatch(const RunDirectory& runDirectory, TaskSettings& settings,
                        const std::vector<BatchEntry>& entries, const BatchOptions& options,
                        const RewriteExchange& exchange, BatchCounters& counters, const BatchHooks& hooks,
                        std::stop_token stop = {});

} // namespace zendra
