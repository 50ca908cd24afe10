#include "settings/replacement_settings.h"

#include "store/task_files.h"

#include <optional>

namespace zendra {

ReplacementSettings LoadReplacementSettings(const RunDirectory& run, std::string_view taskName)
{
    ReplacementSettings settings;
    if (!IsSafeFileName(taskName)) {
        return settings;
    }
    settings.replacements = ReadReplacementList(run, taskName);
    settings.filterSpecialCharacters = ReadLetterFilter(run, taskName);
    return settings;
}

SettingsSaveOutcome SaveReplacementSettings(const RunDirectory& run, std::string_view taskName,
                                            const ReplacementSettings& settings)
{
    using Status = SettingsSaveOutcome::Status;
    if (std::optional<SettingsSaveOutcome> refused = PrepareTaskFolder(run, taskName)) {
        return *refused;
    }
    if (!WriteLetterFilter(run, taskName, settings.filterSpecialCharacters)) {
        return {Status::WriteFailed, std::string(task_files::kLetterFilter)};
    }
    if (!WriteReplacementList(run, taskName, settings.replacements)) {
        return {Status::WriteFailed, std::string(task_files::kReplacements)};
    }
    return {};
}

bool CanAddReplacement(std::string_view find, std::string_view replacement)
{
    return !find.empty() && !replacement.empty();
}

} // namespace zendra
