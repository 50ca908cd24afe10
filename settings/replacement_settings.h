#pragma once

#include "settings/keyword_settings.h"
#include "store/file_kinds.h"
#include "store/run_directory.h"

#include <string_view>

namespace zendra {

// A task's replacement list and its special-character switch (the letter filter of rewrites).
struct ReplacementSettings {
    PairList replacements; // text to find, replacement
    bool filterSpecialCharacters = true;
};

// A missing list is empty; a missing switch file means on, and only the exact content "真" is on.
ReplacementSettings LoadReplacementSettings(const RunDirectory& run, std::string_view taskName);

// Refuses without a task or with a name that cannot be a folder of ours; otherwise creates the
// task folder when it is missing and writes the switch, then the list.
SettingsSaveOutcome SaveReplacementSettings(const RunDirectory& run, std::string_view taskName,
                                            const ReplacementSettings& settings);

// Whether a typed rule can be added. The list file cannot hold an empty side (its reader drops
// such a line), so a rule the user would believe in and never see applied is refused.
bool CanAddReplacement(std::string_view find, std::string_view replacement);

} // namespace zendra
