/*
 * Reads and writes a task's replacement list and its letter filter switch, each in a file of its
 * own. Saving reports the first file that could not be written and leaves the rest untouched.
 */
#include "settings/replacement_settings.h"

#include "store/task_settings.h"

#include <optional>

namespace zendra {

ReplacementSettings LoadReplacementSettings(const RunDirectory& run, std::string_view taskName)
{
    ReplacementSettings settings;
    // Checked before a path is made from the name, since the results of taskFile are dereferenced
    // directly; a refused name gives the struct's defaults, an empty list and the filter on.
    if (!IsSafeFileName(taskName)) {
        return settings;
    }
    settings.replacements = ReadPairListFile(*run.taskFile(taskName, task_files::kReplacements));
    settings.filterSpecialCharacters = ReadFlagFile(*run.taskFile(taskName, task_files::kLetterFilter), true);
    return settings;
}

SettingsSaveOutcome SaveReplacementSettings(const RunDirectory& run, std::string_view taskName,
                                            const ReplacementSettings& settings)
{
    using Status = SettingsSaveOutcome::Status;
    if (std::optional<SettingsSaveOutcome> refused = PrepareTaskFolder(run, taskName)) {
        return *refused;
    }
    // When this write fails, the list file still holds its former rules.
    if (!WriteFlagFile(*run.taskFile(taskName, task_files::kLetterFilter), settings.filterSpecialCharacters)) {
        return {Status::WriteFailed, std::string(task_files::kLetterFilter)};
    }
    if (!WritePairListFile(*run.taskFile(taskName, task_files::kReplacements), settings.replacements)) {
        return {Status::WriteFailed, std::string(task_files::kReplacements)};
    }
    return {};
}

bool CanAddReplacement(std::string_view find, std::string_view replacement)
{
    return !find.empty() && !replacement.empty();
}

} // namespace zendra
