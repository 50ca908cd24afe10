#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// The characters the task-name box refuses, in the order they are removed.
inline constexpr std::u16string_view kRefusedNameCharacters = u"\\/:$?<>~!@#%^&()-+=;,.`’《》“”";

struct FilteredName {
    std::string text; // UTF-8
    int caret = 0;    // in UTF-16 code units from the start, as a text box counts
};

// Removes every refused character from a task name as it is typed or pasted. After each
// removal the caret keeps its distance from the end of the text (never going before the
// start), so typing a refused character leaves the caret where it was.
FilteredName FilterTaskName(std::string_view text, int caret);

// A name is taken when it equals (byte for byte) the name of a task in the list, or is empty.
bool IsTaskNameTaken(const std::vector<std::string>& taskNames, std::string_view candidate);

} // namespace zendra
