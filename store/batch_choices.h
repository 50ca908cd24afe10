#pragma once

#include "store/run_directory.h"

#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// What the batch window's text page was last given for a task, so that it opens as it was left:
// the chosen files (read again when the window opens, since they may have changed), the output
// folder and the switches. Kept in the task folder, so a task copied or deleted takes them along.
inline constexpr std::string_view kBatchChoicesFile = "批量设置.txt";

struct BatchChoices {
    std::vector<std::string> files; // UTF-8 paths, in the order they were chosen
    std::string outputFolder;
    bool links = false;
    bool replace = false;
    bool images = false;
    bool queue = false;
};

// Nothing chosen when the file is missing or the task name cannot be a folder of ours; lines the
// reader does not know are passed over.
BatchChoices ReadBatchChoices(const RunDirectory& run, std::string_view taskName);
bool WriteBatchChoices(const RunDirectory& run, std::string_view taskName, const BatchChoices& choices);

} // namespace zendra
