#include "settings/originality_settings.h"

namespace zendra {

OriginalitySettings LoadOriginalitySettings(const RunDirectory& run, std::string_view taskName)
{
    return {ReadMinimumOriginality(run, taskName), ReadProtectedWords(run, taskName)};
}

SettingsSaveOutcome SaveOriginalitySettings(const RunDirectory& run, std::string_view taskName,
                                            const OriginalitySettings& settings)
{
    using Status = SettingsSaveOutcome::Status;
    if (std::optional<SettingsSaveOutcome> refused = PrepareTaskFolder(run, taskName)) {
        return *refused;
    }
    if (!WriteMinimumOriginality(run, taskName, settings.minimumPercent)) {
        return {Status::WriteFailed, std::string(kMinimumOriginalityFile)};
    }
    if (!WriteProtectedWords(run, taskName, settings.protectedWords)) {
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
