/*
 * Moves a task's keyword list, keyword count and word limits between three files and one struct,
 * and holds the text rules for links, count labels and imported lists. Loading and saving use the
 * same file and key names, so they have to change together. Saving gets its checks done before the
 * first of its three writes and stops at the first write that fails.
 */
#include "settings/keyword_settings.h"

#include "store/profile.h"
#include "store/task_settings.h"
#include "text/ascii.h"
#include "text/numbers.h"

#include <filesystem>

namespace zendra {

KeywordSettings LoadKeywordSettings(const RunDirectory& run, std::string_view taskName)
{
    KeywordSettings settings;
    // The results of taskFile are dereferenced unchecked below, so the name has to pass here
    // first.
    if (!IsSafeFileName(taskName)) {
        return settings;
    }
    namespace f = task_files;
    namespace k = task_keys;
    settings.keywords = ReadPairListFile(*run.taskFile(taskName, f::kKeywords));
    settings.keywordCount = ReadValueFile(*run.taskFile(taskName, f::kKeywordCount));
    const std::string limits = ReadTextFile(*run.taskFile(taskName, f::kWordLimits)).value_or(std::string());
    settings.minWords = ProfileGet(limits, k::kMinWords, k::kMinWords);
    settings.maxWords = ProfileGet(limits, k::kMaxWords, k::kMaxWords);
    return settings;
}

SettingsSaveOutcome SaveKeywordSettings(const RunDirectory& run, std::string_view taskName,
                                        const KeywordSettings& settings)
{
    if (std::optional<SettingsSaveOutcome> refused = PrepareTaskFolder(run, taskName)) {
        return *refused;
    }
    // Only the leading numbers are compared and equal ones pass: "300" with "300" is accepted,
    // while "300" with an empty maximum is refused, as 300 > 0.
    if (LeadingInteger(settings.minWords) > LeadingInteger(settings.maxWords)) {
        return {SettingsSaveOutcome::Status::MinAboveMax, {}};
    }
    namespace f = task_files;
    namespace k = task_keys;
    const auto failed = [](std::string_view file) {
        return SettingsSaveOutcome{SettingsSaveOutcome::Status::WriteFailed, std::string(file)};
    };
    // The files are written one by one, and those written before a failure keep their new content.
    if (!WritePairListFile(*run.taskFile(taskName, f::kKeywords), settings.keywords)) {
        return failed(f::kKeywords);
    }
    if (!WriteValueFile(*run.taskFile(taskName, f::kKeywordCount), settings.keywordCount)) {
        return failed(f::kKeywordCount);
    }
    if (!WriteProfileValues(*run.taskFile(taskName, f::kWordLimits),
                            {{k::kMinWords, settings.minWords}, {k::kMaxWords, settings.maxWords}})) {
        return failed(f::kWordLimits);
    }
    return {};
}

std::string LinkAddressForAdd(std::string_view typed)
{
    if (StartsWithIgnoringAsciiCase(typed, "http://") || StartsWithIgnoringAsciiCase(typed, "https://")) {
        return std::string(typed);
    }
    return "http://" + std::string(typed);
}

std::string KeywordCountLabel(std::size_t count, CountWording wording)
{
    return "共" + std::to_string(count) + (wording == CountWording::AfterLoadOrAdd ? "关键词" : "个关键词");
}

PairList ReadImportedPairs(std::string_view fileBytes)
{
    // Decoding comes before splitting because the second byte of a GBK character can be 0x7C, the
    // code of "|".
    return ParsePairList(DecodeUserFile(fileBytes));
}

} // namespace zendra
