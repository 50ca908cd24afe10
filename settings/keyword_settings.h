#pragma once

#include "store/file_kinds.h"
#include "store/run_directory.h"
#include "store/settings_save.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zendra {

// A task's keyword list and the three values beside it, as the keyword settings window edits
// them. The values are kept as typed.
struct KeywordSettings {
    PairList keywords; // link address, keyword
    std::string keywordCount;
    std::string minWords;
    std::string maxWords;
    bool linksInPlace = false; // links on the keywords where they stand, not after marked words
};

// Missing files give empty fields.
KeywordSettings LoadKeywordSettings(const RunDirectory& run, std::string_view taskName);

// Refuses without a task, with a name that cannot be a folder of ours, and when the minimum is
// above the maximum (each read as the number it begins with, 0 for none). Otherwise creates the
// task folder when it is missing and writes the keyword list, the count, the word limits and
// where the links go.
SettingsSaveOutcome SaveKeywordSettings(const RunDirectory& run, std::string_view taskName,
                                        const KeywordSettings& settings);

// The address a typed link is stored with: "http://" goes in front of an address without a
// scheme, while one that begins with http:// or https:// in any letter case is kept as typed
// (putting "http://" before "https://x" would break every link made from it).
std::string LinkAddressForAdd(std::string_view typed);

// The count label: "共N关键词" after loading and adding, "共N个关键词" after an import, a
// harvest or a deletion.
enum class CountWording { AfterLoadOrAdd, AfterChange };
std::string KeywordCountLabel(std::size_t count, CountWording wording);

// The rows of a list file the user picked to import (UTF-8 or GBK), by the pair-list reading
// rule: exactly two non-empty parts around "||". Addresses are taken unchanged.
PairList ReadImportedPairs(std::string_view fileBytes);

// The rows of an imported keyword list: as ReadImportedPairs reads them, each address stored as
// Add stores a typed one (LinkAddressForAdd), so that no imported link ends up relative.
PairList ReadImportedKeywords(std::string_view fileBytes);

} // namespace zendra
