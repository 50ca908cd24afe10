/*
 * Keeps a task's originality minimum and protected words in two files, and decides from the
 * minimum whether an article may be published. An absent minimum stays an empty optional in memory
 * and an empty value on disk, and the gate then lets everything through.
 */
#include "settings/originality_settings.h"

#include "store/file_kinds.h"
#include "text/ascii.h"
#include "text/numbers.h"

#include <algorithm>

namespace zendra {

namespace {

constexpr int kHighestMinimum = 100;

} // namespace

OriginalitySettings LoadOriginalitySettings(const RunDirectory& run, std::string_view taskName)
{
    OriginalitySettings settings;
    if (!IsSafeFileName(taskName)) {
        return settings;
    }
    // Trimmed first, so white space around the number does not cost the task its minimum; "0" and
    // "101" fall outside the range and leave the field empty.
    if (const std::optional<long long> minimum =
            ParseNumber(Trim(ReadValueFile(*run.taskFile(taskName, kMinimumOriginalityFile))), 1, kHighestMinimum)) {
        settings.minimumPercent = static_cast<int>(*minimum);
    }
    settings.protectedWords = ParseProtectedWords(ReadValueFile(*run.taskFile(taskName, kProtectedWordsFile)));
    return settings;
}

SettingsSaveOutcome SaveOriginalitySettings(const RunDirectory& run, std::string_view taskName,
                                            const OriginalitySettings& settings)
{
    using Status = SettingsSaveOutcome::Status;
    if (std::optional<SettingsSaveOutcome> refused = PrepareTaskFolder(run, taskName)) {
        return *refused;
    }
    const std::string minimum = settings.minimumPercent ? std::to_string(*settings.minimumPercent) : std::string();
    if (!WriteValueFile(*run.taskFile(taskName, kMinimumOriginalityFile), minimum)) {
        return {Status::WriteFailed, std::string(kMinimumOriginalityFile)};
    }
    std::string words;
    // Every word ends its own line, the last one included, which is the form the loader splits
    // again.
    for (const std::string& word : settings.protectedWords) {
        words += word;
        words += "\r\n";
    }
    if (!WriteValueFile(*run.taskFile(taskName, kProtectedWordsFile), words)) {
        return {Status::WriteFailed, std::string(kProtectedWordsFile)};
    }
    return {};
}

std::optional<std::string> OriginalityGateRefusal(std::optional<int> originality, std::optional<int> minimum)
{
    // Asked before the figure is looked at, so an article too short to measure still goes out when
    // the task has no minimum.
    if (!minimum) {
        return std::nullopt;
    }
    const std::string floor = std::to_string(*minimum) + "%";
    if (!originality) {
        return "原创度无法计算（文章太短），低于发布下限 " + floor + "，文章没有发布\r\n";
    }
    // The minimum itself is enough: with 60 set, 60 passes and 59 gets the log line.
    if (*originality >= *minimum) {
        return std::nullopt;
    }
    return "原创度 " + std::to_string(*originality) + "% 低于发布下限 " + floor + "，文章没有发布\r\n";
}

} // namespace zendra
