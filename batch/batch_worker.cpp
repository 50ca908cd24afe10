#include "batch/batch_worker.h"

#include "rewrite/protected_words.h"
#include "road/article_road.h"
#include "store/file_kinds.h"
#include "store/image_links.h"
#include "text/encoding.h"
#include "text/originality.h"
#include "text/text_helpers.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace zendra {

namespace fs = std::filesystem;

namespace {

// The names of this run that an output must not take: the entries' source files and the files
// written so far. Compared in their resolved form, so that another spelling of a folder does not
// hide a source.
class TakenNames {
public:
    explicit TakenNames(const std::vector<BatchEntry>& entries)
    {
        for (const BatchEntry& entry : entries) {
            if (!entry.source.empty()) {
                add(entry.source);
            }
        }
    }
    void add(const fs::path& file) { m_names.push_back(resolved(file)); }
    bool taken(const fs::path& file) const
    {
        return std::find(m_names.begin(), m_names.end(), resolved(file)) != m_names.end();
    }

private:
    static fs::path resolved(const fs::path& file)
    {
        std::error_code error;
        fs::path path = fs::weakly_canonical(fs::absolute(file, error), error);
        return error ? file.lexically_normal() : path;
    }
    std::vector<fs::path> m_names;
};

// The name the article is written under: the returned title, or the entry's own title when the
// service returned none or one that is not a plain file name; "(2)", "(3)", ... added while the
// name is taken.
std::optional<fs::path> outputFile(const BatchOptions& options, const std::string& returnedTitle,
                                   const std::string& entryTitle, const TakenNames& taken)
{
    if (options.outputFolder.empty()) {
        return std::nullopt;
    }
    for (const std::string* title : {&returnedTitle, &entryTitle}) {
        // The title itself must be a plain name: "..", with its ending added, would pass as one.
        if (!IsSafeFileName(*title)) {
            continue;
        }
        fs::path file = options.outputFolder / PathFromUtf8(*title + ".txt");
        for (int n = 2; taken.taken(file); ++n) {
            file = options.outputFolder / PathFromUtf8(*title + "(" + std::to_string(n) + ").txt");
        }
        return file;
    }
    return std::nullopt;
}

// The log line of a written article: the success line with the figure before its line break.
std::string succeededLine(const std::string& title, std::optional<int> originality,
                          std::optional<int> clauseOriginality)
{
    constexpr std::string_view kLineBreak = "\r\n";
    static_assert(batch_log::kSucceeded.ends_with(kLineBreak));
    std::string line = title + std::string(batch_log::kSucceeded);
    if (originality) {
        line.insert(line.size() - kLineBreak.size(), "   " + OriginalityFiguresText(originality, clauseOriginality));
    }
    return line;
}

} // namespace

std::string BatchEntryTitle(std::string_view fileName)
{
    const std::size_t slash = fileName.find_last_of("/\\");
    std::string title(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
    RemoveAll(title, ".txt");
    return title;
}

std::optional<BatchEntry> ReadBatchEntry(const fs::path& file)
{
    // The source folder is the user's; a link there is theirs too.
    const std::optional<std::string> bytes = ReadPickedFileBytes(file);
    if (!bytes) {
        return std::nullopt;
    }
    return BatchEntry{BatchEntryTitle(PathToUtf8(file.filename())), DecodeUserFile(*bytes), file};
}

std::chrono::milliseconds ServiceWait(const ServiceWaits& waits, int attempt)
{
    std::chrono::milliseconds wait = waits.first;
    for (int i = 1; i < attempt && wait < waits.longest; ++i) {
        wait *= 2;
    }
    return std::min(wait, waits.longest);
}

std::string ServiceWaitLine(std::chrono::milliseconds wait, int attempt)
{
    const long long seconds = std::max<long long>(1, (wait.count() + 999) / 1000);
    return "改写服务连接不上，" + std::to_string(seconds) + " 秒后重试（第 " + std::to_string(attempt) + " 次）\r\n";
}

bool WaitUnlessStopped(std::chrono::milliseconds wait, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, wait, [] { return false; });
    return !stop.stop_requested();
}

bool ServiceMayComeBack(CallFailure failure)
{
    return failure == CallFailure::Unreachable || failure == CallFailure::Busy;
}

std::string BatchFailureReason(BatchArticleOutcome outcome, CallFailure failure)
{
    switch (outcome) {
    case BatchArticleOutcome::Succeeded:
        return {};
    case BatchArticleOutcome::TimeoutReply:
        return "网络超时请重试";
    case BatchArticleOutcome::CallFailed:
        return failure == CallFailure::None ? "改写服务没有回答" : std::string(CallFailureText(failure));
    case BatchArticleOutcome::WriteFailed:
        return "文件无法写入";
    case BatchArticleOutcome::EmptyEntry:
        return "文章是空的";
    case BatchArticleOutcome::ProtectedWordLost:
        return "改写结果中少了保护词";
    }
    return "原因不明";
}

std::string BatchOutcomeWords(BatchArticleOutcome outcome, std::string_view reason)
{
    if (outcome == BatchArticleOutcome::Succeeded) {
        return "成功";
    }
    return "失败（" + std::string(reason) + "）";
}

std::string BatchFailedLine(std::string_view name, std::string_view reason)
{
    static_assert(batch_log::kFailed.starts_with("   "));
    return std::string(name) + std::string(batch_log::kFailed) + "（" + std::string(reason) + "）\r\n";
}

BatchRunResult RunBatch(const RunDirectory& runDirectory, TaskSettings& settings,
                        const std::vector<BatchEntry>& entries, const BatchOptions& options,
                        const RewriteExchange& exchange, BatchCounters& counters, const BatchHooks& hooks,
                        std::stop_token stop)
{
    const auto log = [&](std::string_view text) {
        if (hooks.log) {
            hooks.log(text);
        }
    };
    const auto showCounters = [&] {
        if (hooks.counters) {
            hooks.counters(counters.succeeded.load(), counters.failed.load());
        }
    };

    BatchRunResult run;
    TakenNames taken(entries);
    PublishGuards guards;
    if (options.queue) {
        guards = LoadPublishGuards(runDirectory, settings.taskName);
        // Read once for the run; each article queued joins them, so the run's own copies are held
        // too. When they cannot be read, each article tries again and is not queued without them.
        LoadEarlierArticles(*options.queue, settings.taskName, guards, UnixSecondsNow());
    }
    const std::size_t total = entries.size();
    for (std::size_t i = 0; i < total; ++i) {
        if (stop.stop_requested()) {
            run.stopped = true;
            break;
        }
        const BatchEntry& entry = entries[i];
        BatchArticleReport report;
        report.number = i + 1;
        report.total = total;
        report.title = entry.title;

        // Without an output folder nothing can be kept: the service is not troubled for it.
        BatchArticle article;
        article.outcome = BatchArticleOutcome::WriteFailed;
        for (int attempt = 1; !options.outputFolder.empty(); ++attempt) {
            article = RewriteBatchArticle(runDirectory, settings, entry, options, exchange, hooks.randomRow);
            const bool lost = article.outcome == BatchArticleOutcome::CallFailed && ServiceMayComeBack(article.failure);
            if (!lost) {
                if (attempt > 1 && article.outcome != BatchArticleOutcome::CallFailed) {
                    log(batch_log::kServiceBack);
                }
                break;
            }
            // A service that is down fails every entry after it within seconds; the run waits for
            // it instead, and the entry is tried again once it answers.
            const std::chrono::milliseconds wait = ServiceWait(hooks.serviceWaits, attempt);
            log(ServiceWaitLine(wait, attempt));
            if (!WaitUnlessStopped(wait, stop)) {
                break;
            }
        }
        if (stop.stop_requested() && article.outcome == BatchArticleOutcome::CallFailed) {
            run.stopped = true;
            break;
        }
        if (!article.picturesNotTaken.empty()) {
            log(std::string(batch_log::kSaveFailed) + article.picturesNotTaken +
                std::string(batch_log::kWithoutPictures) + "\r\n");
            if (run.saveFailedFile.empty()) {
                run.saveFailedFile = article.picturesNotTaken;
            }
        }
        report.outcome = article.outcome;
        report.failure = article.failure;
        if (article.outcome == BatchArticleOutcome::Succeeded) {
            const std::optional<fs::path> file = outputFile(options, article.returnedTitle, entry.title, taken);
            if (file && WriteOutputFile(*file, EncodeFileText(article.text))) {
                taken.add(*file);
                report.outputFile = *file;
                // Against the article as the user gave it: what the replacement list changed is
                // not the service's work, but it is new text all the same.
                report.originality = OriginalityPercent(entry.content, article.text);
                report.clauseOriginality = ClauseOriginalityPercent(entry.content, article.text);
                report.articleTitle = article.returnedTitle.empty() ? entry.title : article.returnedTitle;
                report.article = article.text;
            } else {
                report.outcome = BatchArticleOutcome::WriteFailed;
                // The article never left: its pictures may go into the next one.
                if (!ReturnImageLinks(runDirectory, settings.taskName, article.pictures).ok &&
                    run.saveFailedFile.empty()) {
                    run.saveFailedFile = std::string(task_files::kImageLinks);
                }
            }
        }

        if (report.outcome == BatchArticleOutcome::Succeeded) {
            ++counters.succeeded;
            ++run.succeeded;
            log(succeededLine(entry.title, report.originality, report.clauseOriginality));
            if (options.queue) {
                const DeliveryOutcome queued = QueueFinishedArticle(
                    *options.queue, settings, {report.articleTitle, report.article, report.originality}, guards,
                    UnixSecondsNow());
                // Only what did not go in is worth a line of its own; the count follows at the end.
                switch (queued.delivery) {
                case Delivery::Queued:
                    ++run.queued;
                    break;
                case Delivery::HeldBack:
                case Delivery::HeldAsDuplicate:
                    ++run.heldBack;
                    log(queued.log);
                    break;
                default:
                    ++run.notQueued;
                    log(queued.log);
                    break;
                }
            }
        } else {
            ++counters.failed;
            ++run.failed;
            if (report.outcome == BatchArticleOutcome::ProtectedWordLost) {
                log(ProtectedWordLostMessage(article.lostWord) + "\r\n");
            }
            report.failureReason = options.outputFolder.empty() ? std::string(kNoOutputFolder)
                                                                : BatchFailureReason(report.outcome, report.failure);
            log(BatchFailedLine(entry.title, report.failureReason));
        }
        showCounters();
        if (hooks.article) {
            hooks.article(report);
        }
        if (report.outcome == BatchArticleOutcome::CallFailed && article.failure == CallFailure::KeyRefused) {
            // Every entry after it would be refused the same way.
            run.stopReason = std::string(rewrite_messages::kKeyRefused);
            log(run.stopReason + "\r\n");
            break;
        }
    }

    // The pictures' addresses went to disk as they were taken; the saver writes the rest of the
    // task's record and reads it back, with what other programs took meanwhile.
    const TaskSaveOutcome saved = SaveTaskSettings(runDirectory, settings);
    settings = saved.settings;
    if (saved.status == TaskSaveOutcome::Status::WriteFailed) {
        log(std::string(batch_log::kSaveFailed) + saved.failedFile + "\r\n");
        if (run.saveFailedFile.empty()) {
            run.saveFailedFile = saved.failedFile;
        }
    }
    log(std::string(batch_log::kFinishedBefore) + std::to_string(counters.succeeded.load() + counters.failed.load()) +
        std::string(batch_log::kFinishedAfter));
    if (options.queue) {
        log(std::string(batch_log::kQueuedBefore) + std::to_string(run.queued) + std::string(batch_log::kQueuedAfter));
    }
    return run;
}

} // namespace zendra
