#pragma once

#include "store/run_directory.h"

#include <optional>
#include <string>
#include <string_view>

namespace zendra {

// What a settings window's Save did. A write that fails names its file, so that the user can be
// told which setting was not kept.
struct SettingsSaveOutcome {
    enum class Status { Saved, NoTask, UnusableTask, MinAboveMax, WriteFailed };
    Status status = Status::Saved;
    std::string failedFile; // with WriteFailed: the file name inside the task folder

    bool saved() const { return status == Status::Saved; }
};

// Before a settings window writes into a task folder: nothing when the task can take files (its
// folder created when missing), otherwise why not.
std::optional<SettingsSaveOutcome> PrepareTaskFolder(const RunDirectory& run, std::string_view taskName);

} // namespace zendra
