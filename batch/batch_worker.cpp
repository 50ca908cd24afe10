#include "batch/batch_worker.h"

#include "net/rewrite_wire.h"
#include "store/file_kinds.h"
#include "text/encoding.h"
#include "text/originality.h"
#include "text/text_helpers.h"

#include <algorithm>

namespace zendra {

namespace fs = std::filesystem;

namespace {

// The name the article is written under: the returned title, or the entry's own title when the
// service returned none or one that is not a plain file name.
std::optional<fs::path> outputFile(const BatchOptions& options, const std::string& returnedTitle,
                                   const std::string& entryTitle)
{
    if (options.outputFolder.empty()) {
        return std::nullopt;
    }
    for (const std::string* title : {&returnedTitle, &entryTitle}) {
        // The title itself must be a plain name: "..", with its ending added, would pass as one.
        if (IsSafeFileName(*title)) {
            return options.outputFolder / PathFromUtf8(*title + ".txt");
        }
    }
    return std::nullopt;
}

// The log line of a written article: the success line with the figure before its line break.
std::string succeededLine(const std::string& title, std::optional<int> originality)
{
    constexpr std::string_view kLineBreak = "\r\n";
    static_assert(batch_log::kSucceeded.ends_with(kLineBreak));
    std::string line = title + std::string(batch_log::kSucceeded);
    if (originality) {
        line.insert(line.size() - kLineBreak.size(), std::string(batch_log::kOriginalityBefore) +
                                                         std::to_string(*originality) +
                                                         std::string(batch_log::kOriginalityAfter));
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
    const std::optional<std::string> bytes = ReadFileBytes(file);
    if (!bytes) {
        return std::nullopt;
    }
    return BatchEntry{BatchEntryTitle(PathToUtf8(file.filename())), DecodeUserFile(*bytes)};
}

BatchCounters& ProcessBatchCounters()
{
    static BatchCounters counters;
    return counters;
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
    const std::size_t total = entries.size();
    for (std::size_t i = 0; i < total; ++i) {
        if (stop.stop_requested()) {
            run.stopped = true;
            break;
        }
        const BatchEntry& entry = entries[i];
        BatchArticleReport report{i + 1, total, entry.title, BatchArticleOutcome::Succeeded, {}, std::nullopt};

        const std::string content =
            options.replace ? ApplyReplacementList(entry.content, settings.replacements) : entry.content;
        ExchangeResult reply =
            exchange(entry.title + std::string(kRequestTitleMarker) + content, kBatchRewriteTimeoutMs);

        ArticleDraft draft;
        std::string returnedTitle;
        if (!reply.ok) {
            // An article the service never answered is a failure the user must see, not a gap
            // in the log.
            report.outcome = BatchArticleOutcome::CallFailed;
        } else if (reply.text == kTimeoutReply) {
            report.outcome = BatchArticleOutcome::TimeoutReply;
        } else {
            draft.text = std::move(reply.text);
            // Services return either form of the title marker.
            returnedTitle = SplitReturnedTitle(draft.text, {kBatchReplyTitleMarker, kReplyTitleMarker});
            RemoveReplyNoise(draft.text);
            const std::vector<std::string> markedWords = MarkedWordStep(draft.text);
            draft.text = RemoveAsciiLetters(draft.text);
            // The pictures take their addresses from a copy of the list's head; the addresses are
            // used up only when the article has been written.
            LineList images;
            std::size_t head = 0;
            if (options.images) {
                const long long wanted = std::max(0LL, ReadCount(settings.imageCount).value_or(0));
                head = std::min({settings.imageLinks.size(), draft.text.size(), static_cast<std::size_t>(wanted)});
                images.assign(settings.imageLinks.begin(),
                              settings.imageLinks.begin() + static_cast<std::ptrdiff_t>(head));
                ImageInsertionStep(draft, images, settings.keywords, settings.imageCount);
            }
            const std::size_t pictures = head - images.size();
            if (options.links) {
                KeywordLinksStep(draft, markedWords, settings.keywords, settings.keywordCount, hooks.randomRow);
            }
            const std::optional<fs::path> file = outputFile(options, returnedTitle, entry.title);
            if (file && WriteOutputFile(*file, EncodeFileText(draft.text))) {
                report.outputFile = *file;
                // Against the article as the user gave it: what the replacement list changed is
                // not the service's work, but it is new text all the same.
                report.originality = OriginalityPercent(entry.content, draft.text);
                settings.imageLinks.erase(settings.imageLinks.begin(),
                                          settings.imageLinks.begin() + static_cast<std::ptrdiff_t>(pictures));
            } else {
                report.outcome = BatchArticleOutcome::WriteFailed;
            }
        }

        if (report.outcome == BatchArticleOutcome::Succeeded) {
            ++counters.succeeded;
            ++run.succeeded;
            log(succeededLine(entry.title, report.originality));
        } else {
            ++counters.failed;
            ++run.failed;
            log(entry.title + std::string(batch_log::kFailed));
        }
        showCounters();
        if (hooks.article) {
            hooks.article(report);
        }
    }

    const TaskSaveOutcome saved = SaveTaskSettings(runDirectory, settings);
    settings = saved.settings;
    if (saved.status == TaskSaveOutcome::Status::WriteFailed) {
        log(std::string(batch_log::kSaveFailed) + saved.failedFile + "\r\n");
    }
    log(std::string(batch_log::kFinishedBefore) + std::to_string(counters.succeeded.load() + counters.failed.load()) +
        std::string(batch_log::kFinishedAfter));
    return run;
}

} // namespace zendra
