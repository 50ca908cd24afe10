#pragma once

#include "settings/keyword_settings.h"
#include "store/run_directory.h"
#include "store/task_files.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// Files of a task beside the ones every task has: the lowest originality it publishes, and the
// words a rewrite must leave as they are (names of products, places, trade terms).
inline constexpr std::string_view kMinimumOriginalityFile = task_files::kMinimumOriginality;
inline constexpr std::string_view kProtectedWordsFile = task_files::kProtectedWords;

struct OriginalitySettings {
    // A whole percentage 1..100; nothing when the task publishes whatever the figure.
    std::optional<int> minimumPercent;
    std::vector<std::string> protectedWords;

    bool operator==(const OriginalitySettings&) const = default;
};

// Missing files mean no minimum and no words. A minimum that is not a number from 1 to 100 is
// no minimum; the words are one per line, blank lines and repeats left out.
OriginalitySettings LoadOriginalitySettings(const RunDirectory& run, std::string_view taskName);
SettingsSaveOutcome SaveOriginalitySettings(const RunDirectory& run, std::string_view taskName,
                                            const OriginalitySettings& settings);

// Why a finished article is not published: the posting-log line when the task has a minimum and
// the article's originality is below it (or could not be measured), nothing when it may go out.
std::optional<std::string> OriginalityGateRefusal(std::optional<int> originality, std::optional<int> minimum);

} // namespace zendra
