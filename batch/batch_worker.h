#pragma once

#include "publish/publish_queue.h"
#include "rewrite/post_processing.h"
#include "rewrite/rewrite_job.h"
#include "road/batch_entry.h"
#include "store/run_directory.h"
#include "store/task_settings.h"

#include <atomic>
#include <chrono>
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
// A failed entry's line names why: "标题   失败（改写服务连接不上）".
inline constexpr std::string_view kFailed = "   失败";
// A finished article's line carries how much of it is new, before its line break, both figures as
// OriginalityFiguresText writes them: "标题   成功   原创度 63%（句子 86%）".
inline constexpr std::string_view kFinishedBefore = "共完成";
// The closing count ends its line, and the queue's count after it its own.
inline constexpr std::string_view kFinishedAfter = "个 ！\r\n";
// The task's files could not all be written after the run: the file is named.
inline constexpr std::string_view kSaveFailed = "无法保存任务文件：";
// The article before it went without pictures: their addresses could not be recorded as used.
inline constexpr std::string_view kWithoutPictures = "（这篇文章没有插入图片）";
// With a queue, on the line after the closing count: "已加入发布队列 12 篇".
inline constexpr std::string_view kQueuedBefore = "已加入发布队列 ";
inline constexpr std::string_view kQueuedAfter = " 篇\r\n";
inline constexpr std::string_view kServiceBack = "改写服务已恢复，继续处理\r\n";
} // namespace batch_log

// How long a batch waits for a lost rewrite service before it asks again: the first wait, doubled
// after each miss up to the longest. A service restarted by systemd is back within seconds; one
// the user must start may take minutes, and asking once a minute then costs nothing.
struct ServiceWaits {
    std::chrono::milliseconds first{2000};
    std::chrono::milliseconds longest{60000};
};

// The log line of the attempt-th wait for the service (1-based): what happened and when it asks
// again, "改写服务连接不上，2 秒后重试（第 1 次）".
std::string ServiceWaitLine(std::chrono::milliseconds wait, int attempt);
std::chrono::milliseconds ServiceWait(const ServiceWaits& waits, int attempt);

// Waits for the wait, or until stop is requested; false when it was.
bool WaitUnlessStopped(std::chrono::milliseconds wait, std::stop_token stop);

// Whether a failed call is worth asking again after a while: the service is down or restarting,
// or its queue is full. A refused key or a refused article is not.
bool ServiceMayComeBack(CallFailure failure);

// The title of a file's entry: its name without the folder, every ".txt" removed (exact case,
// so "notes.TXT" keeps its ending).
std::string BatchEntryTitle(std::string_view fileName);

// The entry of one chosen file; nothing when the file cannot be read.
std::optional<BatchEntry> ReadBatchEntry(const std::filesystem::path& file);

struct BatchOptions : BatchSwitches {
    std::filesystem::path outputFolder;
    // Every written article goes into this queue too, for the task's site settings of this moment,
    // when the task's originality minimum lets it; the caller opened it before the run, so that a
    // queue that cannot take articles is found before any is rewritten.
    PublishQueue* queue = nullptr;
};

// Successes and failures over the runs that share them (a page of the batch window keeps its own
// for the program's lifetime; zendra-cli one per run).
struct BatchCounters {
    std::atomic<long long> succeeded{0};
    std::atomic<long long> failed{0};
};

// Why an entry failed, in the words the batch log and zendra-cli show ("改写服务连接不上",
// "文件无法写入"); the call's failure says more when the service did not answer.
std::string BatchFailureReason(BatchArticleOutcome outcome, CallFailure failure);
// The reason when there was no output folder to write into.
inline constexpr std::string_view kNoOutputFolder = "没有选择文件保存地址";
// "成功", or "失败（原因）" with the reason given.
std::string BatchOutcomeWords(BatchArticleOutcome outcome, std::string_view reason);
// A failed entry's log line: name + "   失败（原因）\r\n".
std::string BatchFailedLine(std::string_view name, std::string_view reason);

struct BatchArticleReport {
    std::size_t number = 0; // 1-based
    std::size_t total = 0;
    std::string title; // the entry's title
    BatchArticleOutcome outcome = BatchArticleOutcome::Succeeded;
    std::filesystem::path outputFile; // where the article went, when it was written
    // How much of the written article is new against the entry's content, when it was written
    // and is long enough to tell.
    std::optional<int> originality;
    std::optional<int> clauseOriginality; // the share of its clauses not found in the entry's content
    // When written: the title the service returned (the entry's own when it returned none) and the
    // finished article, for a caller that queues it for publishing.
    std::string articleTitle;
    std::string article;
    CallFailure failure = CallFailure::None; // with CallFailed: why
    std::string failureReason;               // when it failed, as its log line says
};

struct BatchHooks {
    std::function<void(std::string_view text)> log; // appended to the processing log
    std::function<void(long long succeeded, long long failed)> counters;
    std::function<void(const BatchArticleReport&)> article;
    RandomRow randomRow = UniformRandomRow();
    ServiceWaits serviceWaits;
};

struct BatchRunResult {
    long long succeeded = 0; // in this run
    long long failed = 0;
    bool stopped = false;
    // A task file that could not be written during or after the run; empty when every write went
    // through.
    std::string saveFailedFile;
    // The run ended before its last entry for a reason the user must mend (a refused key): why.
    std::string stopReason;
    // With a queue: the written articles it took, could not take, and that the task's originality
    // minimum or its near-duplicate guard held back (against the task's recorded articles and the
    // ones this run queued before).
    long long queued = 0;
    long long notQueued = 0;
    long long heldBack = 0;
};

// Rewrites the entries one after the other into the output folder, one GBK text file each,
// named after the title the service returned (or the entry's own title when that is missing or
// is not a plain file name). An output never replaces an entry's source file or a file this run
// wrote before: it takes the first free name "标题(2).txt", "标题(3).txt", ... instead; files
// of earlier runs are replaced. A stop request is honoured between entries. A service that cannot
// be reached is waited for (hooks.serviceWaits, said in the log) and the run goes on with the same
// entry once it answers; a stop ends the wait at once. The pictures' addresses are recorded as used
// as each article takes them. With options.queue every written article is queued (QueueFinishedArticle),
// and the log names the ones that were not, and ends with how many were. At the end the task's
// settings are saved, and settings holds the task as loaded again.
BatchRunResult RunBatch(const RunDirectory& runDirectory, TaskSettings& settings,
                        const std::vector<BatchEntry>& entries, const BatchOptions& options,
                        const RewriteExchange& exchange, BatchCounters& counters, const BatchHooks& hooks,
                        std::stop_token stop = {});

} // namespace zendra
