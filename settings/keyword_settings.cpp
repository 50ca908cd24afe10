#include "settings/keyword_settings.h"

#include "store/task_files.h"
#include "text/ascii.h"
#include "text/numbers.h"

#include <filesystem>

namespace zendra {

KeywordSettings LoadKeywordSettings(const RunDirectory& run, std::string_view taskName)
{
    KeywordSettings settings;
    if (!IsSafeFileName(taskName)) {
        return settings;
    }
    settings.keywords = ReadKeywordList(run, taskName);
    settings.keywordCount = ReadKeywordCount(run, taskName);
    WordLimits limits = ReadWordLimits(run, taskName);
    settings.minWords = std::move(limits.minWords);
    settings.maxWords = std::move(limits.maxWords);
    settings.linksInPlace = ReadKeywordLinksInPlace(run, taskName);
    return settings;
}

SettingsSaveOutcome SaveKeywordSettings(const RunDirectory& run, std::string_view taskName,
                                        const KeywordSettings& settings)
{
    if (std::optional<SettingsSaveOutcome> refused = PrepareTaskFolder(run, taskName)) {
        return *refused;
    }
    if (LeadingInteger(settings.minWords) > LeadingInteger(settings.maxWords)) {
        return {SettingsSaveOutcome::Status::MinAboveMax, {}};
    }
    namespace f = task_files;
    const auto failed = [](std::string_view file) {
        return SettingsSaveOutcome{SettingsSaveOutcome::Status::WriteFailed, std::string(file)};
    };
    if (!WriteKeywordList(run, taskName, settings.keywords)) {
        return failed(f::kKeywords);
    }
    if (!WriteKeywordCount(run, taskName, settings.keywordCount)) {
        return failed(f::kKeywordCount);
    }
    if (!WriteWordLimits(run, taskName, {settings.minWords, settings.maxWords})) {
        return failed(f::kWordLimits);
    }
    if (!WriteKeywordLinksInPlace(run, taskName, settings.linksInPlace)) {
        return failed(f::kKeywordLinksInPlace);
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

PairList ReadImportedKeywords(std::string_view fileBytes)
{
    PairList rows = ReadImportedPairs(fileBytes);
    for (auto& row : rows) {
        row.first = LinkAddressForAdd(row.first);
    }
    return rows;
}

} // namespace zendra
