/*
 * Cleans a task name while it is being edited and tells whether a name is already in use. An empty
 * name counts as taken, so a caller can refuse both cases with one test.
 */
#include "store/task_names.h"

#include "text/encoding.h"

#include <algorithm>

namespace zendra {

FilteredName FilterTaskName(std::string_view text, int caret)
{
    // The caret counts UTF-16 units, so the work is done in them and the text converted back at
    // the end.
    std::u16string units = Utf8BytesToUtf16(text);
    int position = std::clamp(caret, 0, static_cast<int>(units.size()));
    for (const char16_t refused : kRefusedNameCharacters) {
        for (std::size_t at = units.find(refused); at != std::u16string::npos; at = units.find(refused)) {
            // For "ab:c" with the caret at 3, fromEnd is 1; after the removal the size is 3 and
            // the caret 2, right behind "b". With the caret at 0 the result would be negative, so
            // it is held at 0.
            const int fromEnd = static_cast<int>(units.size()) - position;
            units.erase(at, 1);
            position = std::max(0, static_cast<int>(units.size()) - fromEnd);
        }
    }
    return {Utf16ToMultiByte(units, CodePage::Utf8), position};
}

bool IsTaskNameTaken(const std::vector<std::string>& taskNames, std::string_view candidate)
{
    if (candidate.empty()) {
        return true;
    }
    return std::any_of(taskNames.rbegin(), taskNames.rend(),
                       [&](const std::string& name) { return name == candidate; });
}

} // namespace zendra
