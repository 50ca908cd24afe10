/*
 * Checks a task name and sees to its folder before a settings window writes. An empty name and an
 * unusable one get different statuses, while nullopt tells the caller to go on.
 */
#include "store/settings_save.h"

#include "store/folder_probe.h"

#include <filesystem>

namespace zendra {

std::optional<SettingsSaveOutcome> PrepareTaskFolder(const RunDirectory& run, std::string_view taskName)
{
    if (taskName.empty()) {
        return SettingsSaveOutcome{SettingsSaveOutcome::Status::NoTask, {}};
    }
    if (!IsSafeFileName(taskName)) {
        return SettingsSaveOutcome{SettingsSaveOutcome::Status::UnusableTask, {}};
    }
    // Dereferencing is allowed here because taskFolder refuses only names that fail
    // IsSafeFileName, which has just passed.
    const std::filesystem::path folder = *run.taskFolder(taskName);
    if (!FolderAcceptsFiles(folder)) {
        CreateTaskFolder(run, taskName);
    }
    return std::nullopt;
}

} // namespace zendra
