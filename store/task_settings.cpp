/*
 * Gathers a task's settings from the separate files of its folder into one struct, and writes part
 * of them back. A save ends by loading the task again, so the caller sees what the disk now holds.
 * The on/off switches have a writer of their own, and the publish settings, picture addresses and
 * protected words are only read here. Each entry point first gets the folder from the task name
 * and stops when there is none.
 */
#include "store/task_settings.h"

#include "store/profile.h"
#include "text/ascii.h"

#include <algorithm>

namespace zendra {

TaskSettings LoadTaskSettings(const RunDirectory& runDirectory, std::string_view taskName, int taskItem)
{
    namespace f = task_files;
    namespace k = task_keys;
    TaskSettings s;
    s.taskName = std::string(taskName);
    // Without a task name there is no tree item either. A name that is refused below keeps its
    // item, while the settings stay at their defaults.
    s.taskItem = taskName.empty() ? -1 : taskItem;
    const std::optional<std::filesystem::path> folder = runDirectory.taskFolder(taskName);
    if (!folder) {
        return s;
    }
    const auto file = [&](std::string_view name) { return *folder / PathFromUtf8(name); };

    s.keywordsSwitch = ReadFlagFile(file(f::kKeywordsSwitch));
    s.replacementSwitch = ReadFlagFile(file(f::kReplacementSwitch));
    s.imagesSwitch = ReadFlagFile(file(f::kImagesSwitch));
    s.autoPublishSwitch = ReadFlagFile(file(f::kAutoPublishSwitch));
    s.queueSwitch = ReadFlagFile(file(f::kQueueSwitch));
    // Held as flag text, not as a bool, because SaveTaskSettings writes this field back as a plain
    // value.
    s.letterFilter = std::string(ReadFlagFile(file(f::kLetterFilter), true) ? kFlagOn : kFlagOff);

    s.keywordCount = ReadValueFile(file(f::kKeywordCount));
    // One read serves both limits; without the file both are "".
    const std::string limits = ReadTextFile(file(f::kWordLimits)).value_or(std::string());
    s.minWords = ProfileGet(limits, k::kMinWords, k::kMinWords);
    s.maxWords = ProfileGet(limits, k::kMaxWords, k::kMaxWords);
    s.imageCount = ReadValueFile(file(f::kImageCount));

    s.replacements = ReadPairListFile(file(f::kReplacements));
    s.keywords = ReadPairListFile(file(f::kKeywords));
    s.localImages = ReadPairListFile(file(f::kLocalImages));
    s.imageLinks = ReadLineListFile(file(f::kImageLinks));

    // One read of the publish settings file for all eight keys.
    const std::string publish = ReadTextFile(file(f::kPublishSettings)).value_or(std::string());
    const auto value = [&](std::string_view key) { return ProfileGet(publish, key, key); };
    s.siteEncoding = value(k::kSiteEncoding);
    s.publishPage = value(k::kPublishPage);
    s.referrer = value(k::kReferrer);
    s.successMarker = value(k::kSuccessMarker);
    s.failureMarker = value(k::kFailureMarker);
    s.siteAddress = value(k::kSiteAddress);
    s.cookie = value(k::kCookie);
    s.categoryId = value(k::kCategoryId);
    s.protectedWords = ParseProtectedWords(ReadValueFile(file(f::kProtectedWords)));
    return s;
}

std::vector<std::string> ParseProtectedWords(std::string_view text)
{
    std::vector<std::string> words;
    for (std::string_view line : SplitLines(text)) {
        // Full-width spaces come with pasted Chinese text as often as ASCII ones.
        std::string_view word = Trim(line);
        // U+3000 takes three bytes in UTF-8. Trimming again after each removal deals with mixed
        // runs: space, U+3000, space, word loses the first space, then the wide one, then the
        // last.
        while (word.starts_with("\u3000")) {
            word = Trim(word.substr(3));
        }
        while (word.ends_with("\u3000")) {
            word = Trim(word.substr(0, word.size() - 3));
        }
        // The first occurrence keeps its place and later equal words are dropped; words are
        // compared byte for byte.
        if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end()) {
            words.emplace_back(word);
        }
    }
    return words;
}

TaskSaveOutcome SaveTaskSettings(const RunDirectory& runDirectory, const TaskSettings& s)
{
    namespace f = task_files;
    namespace k = task_keys;
    using Status = TaskSaveOutcome::Status;
    const std::optional<std::filesystem::path> folder = runDirectory.taskFolder(s.taskName);
    if (!folder) {
        // The settings go back as they came, so the window can keep what the user entered.
        return {s.taskName.empty() ? Status::NoTask : Status::UnusableTask, {}, s};
    }
    TaskSaveOutcome outcome;
    // The write is an argument of this call and so has run before the lambda looks at the outcome.
    // Every file is thus attempted even after a failure, and failedFile names the first that
    // failed.
    const auto written = [&](std::string_view name, bool ok) {
        if (!ok && outcome.saved()) {
            outcome.status = Status::WriteFailed;
            outcome.failedFile = std::string(name);
        }
    };
    const auto file = [&](std::string_view name) { return *folder / PathFromUtf8(name); };
    written(f::kKeywords, WritePairListFile(file(f::kKeywords), s.keywords));
    written(f::kReplacements, WritePairListFile(file(f::kReplacements), s.replacements));
    written(f::kLocalImages, WritePairListFile(file(f::kLocalImages), s.localImages));
    written(f::kImageCount, WriteValueFile(file(f::kImageCount), s.imageCount));
    written(f::kLetterFilter, WriteValueFile(file(f::kLetterFilter), s.letterFilter));
    written(f::kKeywordCount, WriteValueFile(file(f::kKeywordCount), s.keywordCount));
    written(f::kWordLimits,
            WriteProfileValues(file(f::kWordLimits), {{k::kMinWords, s.minWords}, {k::kMaxWords, s.maxWords}}));
    // Reloading also fills the fields not written above from disk, so changes to them in s do not
    // show in the result. After a failure s is returned instead, which keeps the user's input.
    outcome.settings = outcome.saved() ? LoadTaskSettings(runDirectory, s.taskName, s.taskItem) : s;
    return outcome;
}

// Writes four switches. The letter filter is not among them, as SaveTaskSettings stores it.
bool WriteSwitchFlags(const RunDirectory& runDirectory, const TaskSettings& s)
{
    namespace f = task_files;
    const std::optional<std::filesystem::path> folder = runDirectory.taskFolder(s.taskName);
    if (!folder) {
        return false;
    }
    const auto file = [&](std::string_view name) { return *folder / PathFromUtf8(name); };
    bool ok = WriteFlagFile(file(f::kKeywordsSwitch), s.keywordsSwitch);
    // The write stands left of `&& ok` so that it runs even when an earlier one failed; the other
    // way round, one failure would skip the rest.
    ok = WriteFlagFile(file(f::kReplacementSwitch), s.replacementSwitch) && ok;
    ok = WriteFlagFile(file(f::kImagesSwitch), s.imagesSwitch) && ok;
    ok = WriteFlagFile(file(f::kAutoPublishSwitch), s.autoPublishSwitch) && ok;
    return ok;
}

} // namespace zendra
