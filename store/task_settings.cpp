/*
 * Moves one task's settings between a TaskSettings record in memory and the separate files of the
 * task's folder. Each function first resolves the folder from the task name and touches no file
 * when that fails. Loading fills a whole record, while the two writers each cover a part of it:
 * one the lists and values, the other four switches. A successful save ends by loading again, so
 * the caller gets what the disk now holds.
 */
#include "store/task_settings.h"

namespace zendra {

TaskSettings LoadTaskSettings(const RunDirectory& runDirectory, std::string_view taskName, int taskItem)
{
    namespace f = task_files;
    TaskSettings s;
    s.taskName = std::string(taskName);
    // An empty name overrides the caller's index: ("", 3) gives -1, so a record without a task
    // never points into the list.
    s.taskItem = taskName.empty() ? -1 : taskItem;
    const std::optional<std::filesystem::path> folder = runDirectory.taskFolder(taskName);
    if (!folder) {
        return s;
    }
    const auto file = [&](std::string_view name) { return *folder / PathFromUtf8(name); };
    const RunDirectory& run = runDirectory;

    s.keywordsSwitch = ReadFlagFile(file(f::kKeywordsSwitch));
    s.replacementSwitch = ReadFlagFile(file(f::kReplacementSwitch));
    s.imagesSwitch = ReadFlagFile(file(f::kImagesSwitch));
    s.autoPublishSwitch = ReadFlagFile(file(f::kAutoPublishSwitch));
    s.queueSwitch = ReadQueueSwitch(run, taskName);
    s.letterFilter = std::string(ReadLetterFilter(run, taskName) ? kFlagOn : kFlagOff);
    s.keywordLinksInPlace = ReadKeywordLinksInPlace(run, taskName);
    s.keepTitle = ReadKeepTitle(run, taskName);

    s.keywordCount = ReadKeywordCount(run, taskName);
    WordLimits limits = ReadWordLimits(run, taskName);
    s.minWords = std::move(limits.minWords);
    s.maxWords = std::move(limits.maxWords);
    s.imageCount = ReadImageCount(run, taskName);

    s.replacements = ReadReplacementList(run, taskName);
    s.keywords = ReadKeywordList(run, taskName);
    s.localImages = ReadLocalImages(run, taskName);
    s.imageLinks = ReadImageLinks(run, taskName);

    s.site = ReadSitePublishSettings(run, taskName);
    s.protectedWords = ReadProtectedWords(run, taskName);
    return s;
}

TaskSaveOutcome SaveTaskSettings(const RunDirectory& runDirectory, const TaskSettings& s)
{
    namespace f = task_files;
    using Status = TaskSaveOutcome::Status;
    const std::optional<std::filesystem::path> folder = runDirectory.taskFolder(s.taskName);
    if (!folder) {
        return {s.taskName.empty() ? Status::NoTask : Status::UnusableTask, {}, s};
    }
    TaskSaveOutcome outcome;
    // The write has already run when this is called, as it is an argument, so a failure never
    // skips later files. Only the first failure is kept: if the replacements and the word limits
    // both fail, failedFile names the replacements.
    const auto written = [&](std::string_view name, bool ok) {
        if (!ok && outcome.saved()) {
            outcome.status = Status::WriteFailed;
            outcome.failedFile = std::string(name);
        }
    };
    const RunDirectory& run = runDirectory;
    const std::string_view task = s.taskName;
    written(f::kKeywords, WriteKeywordList(run, task, s.keywords));
    written(f::kReplacements, WriteReplacementList(run, task, s.replacements));
    written(f::kLocalImages, WriteLocalImages(run, task, s.localImages));
    written(f::kImageCount, WriteImageCount(run, task, s.imageCount));
    // Any text other than kFlagOn is saved as off.
    written(f::kLetterFilter, WriteLetterFilter(run, task, s.letterFilter == kFlagOn));
    written(f::kKeywordCount, WriteKeywordCount(run, task, s.keywordCount));
    written(f::kWordLimits, WriteWordLimits(run, task, {s.minWords, s.maxWords}));
    // Reloading replaces fields this function does not write, such as the switches, with their
    // values on disk. Switch changes held only in memory must go through WriteSwitchFlags first to
    // survive a successful save.
    outcome.settings = outcome.saved() ? LoadTaskSettings(runDirectory, s.taskName, s.taskItem) : s;
    return outcome;
}

bool WriteSwitchFlags(const RunDirectory& runDirectory, const TaskSettings& s)
{
    namespace f = task_files;
    const std::optional<std::filesystem::path> folder = runDirectory.taskFolder(s.taskName);
    if (!folder) {
        return false;
    }
    const auto file = [&](std::string_view name) { return *folder / PathFromUtf8(name); };
    bool ok = WriteFlagFile(file(f::kKeywordsSwitch), s.keywordsSwitch);
    // The write stands left of && so that it still runs when an earlier one has failed; with ok
    // first, short-circuiting would skip it.
    ok = WriteFlagFile(file(f::kReplacementSwitch), s.replacementSwitch) && ok;
    ok = WriteFlagFile(file(f::kImagesSwitch), s.imagesSwitch) && ok;
    ok = WriteFlagFile(file(f::kAutoPublishSwitch), s.autoPublishSwitch) && ok;
    return ok;
}

} // namespace zendra
