#include "store/task_files.h"

#include "store/profile.h"
#include "text/ascii.h"
#include "text/numbers.h"

#include <algorithm>
#include <filesystem>

namespace zendra {

namespace {

using Path = std::optional<std::filesystem::path>;

Path fileOf(const RunDirectory& run, std::string_view taskName, std::string_view name)
{
    return run.taskFile(taskName, name);
}

bool readFlag(const RunDirectory& run, std::string_view taskName, std::string_view name, bool whenMissing)
{
    const Path file = fileOf(run, taskName, name);
    return file ? ReadFlagFile(*file, whenMissing) : whenMissing;
}

bool writeFlag(const RunDirectory& run, std::string_view taskName, std::string_view name, bool on)
{
    const Path file = fileOf(run, taskName, name);
    return file && WriteFlagFile(*file, on);
}

std::string readValue(const RunDirectory& run, std::string_view taskName, std::string_view name)
{
    const Path file = fileOf(run, taskName, name);
    return file ? ReadValueFile(*file) : std::string();
}

bool writeValue(const RunDirectory& run, std::string_view taskName, std::string_view name, std::string_view value)
{
    const Path file = fileOf(run, taskName, name);
    return file && WriteValueFile(*file, value);
}

PairList readPairs(const RunDirectory& run, std::string_view taskName, std::string_view name)
{
    const Path file = fileOf(run, taskName, name);
    return file ? ReadPairListFile(*file) : PairList{};
}

bool writePairs(const RunDirectory& run, std::string_view taskName, std::string_view name, const PairList& rows)
{
    const Path file = fileOf(run, taskName, name);
    return file && WritePairListFile(*file, rows);
}

} // namespace

bool ReadQueueSwitch(const RunDirectory& run, std::string_view taskName)
{
    return readFlag(run, taskName, task_files::kQueueSwitch, false);
}

bool WriteQueueSwitch(const RunDirectory& run, std::string_view taskName, bool on)
{
    return writeFlag(run, taskName, task_files::kQueueSwitch, on);
}

bool ReadLetterFilter(const RunDirectory& run, std::string_view taskName)
{
    return readFlag(run, taskName, task_files::kLetterFilter, true);
}

bool WriteLetterFilter(const RunDirectory& run, std::string_view taskName, bool on)
{
    return writeFlag(run, taskName, task_files::kLetterFilter, on);
}

bool ReadKeywordLinksInPlace(const RunDirectory& run, std::string_view taskName)
{
    return readFlag(run, taskName, task_files::kKeywordLinksInPlace, false);
}

bool WriteKeywordLinksInPlace(const RunDirectory& run, std::string_view taskName, bool on)
{
    return writeFlag(run, taskName, task_files::kKeywordLinksInPlace, on);
}

bool ReadKeepTitle(const RunDirectory& run, std::string_view taskName)
{
    return readFlag(run, taskName, task_files::kKeepTitle, false);
}

bool WriteKeepTitle(const RunDirectory& run, std::string_view taskName, bool on)
{
    return writeFlag(run, taskName, task_files::kKeepTitle, on);
}

bool WriteNewTaskDefaults(const RunDirectory& run, std::string_view taskName)
{
    const auto missing = [&](std::string_view name) {
        const Path file = fileOf(run, taskName, name);
        std::error_code error;
        return file && !std::filesystem::exists(*file, error) && !error;
    };
    if (!run.taskFolder(taskName)) {
        return false;
    }
    bool ok = true;
    if (missing(task_files::kLetterFilter)) {
        ok = WriteLetterFilter(run, taskName, false);
    }
    if (missing(task_files::kKeywordLinksInPlace)) {
        ok = WriteKeywordLinksInPlace(run, taskName, true) && ok;
    }
    return ok;
}

PairList ReadReplacementList(const RunDirectory& run, std::string_view taskName)
{
    return readPairs(run, taskName, task_files::kReplacements);
}

bool WriteReplacementList(const RunDirectory& run, std::string_view taskName, const PairList& rows)
{
    return writePairs(run, taskName, task_files::kReplacements, rows);
}

PairList ReadKeywordList(const RunDirectory& run, std::string_view taskName)
{
    return readPairs(run, taskName, task_files::kKeywords);
}

bool WriteKeywordList(const RunDirectory& run, std::string_view taskName, const PairList& rows)
{
    return writePairs(run, taskName, task_files::kKeywords, rows);
}

std::string ReadKeywordCount(const RunDirectory& run, std::string_view taskName)
{
    return readValue(run, taskName, task_files::kKeywordCount);
}

bool WriteKeywordCount(const RunDirectory& run, std::string_view taskName, std::string_view count)
{
    return writeValue(run, taskName, task_files::kKeywordCount, count);
}

WordLimits ReadWordLimits(const RunDirectory& run, std::string_view taskName)
{
    const std::string text = readValue(run, taskName, task_files::kWordLimits);
    namespace k = task_keys;
    return {ProfileGet(text, k::kMinWords, k::kMinWords), ProfileGet(text, k::kMaxWords, k::kMaxWords)};
}

bool WriteWordLimits(const RunDirectory& run, std::string_view taskName, const WordLimits& limits)
{
    const Path file = fileOf(run, taskName, task_files::kWordLimits);
    namespace k = task_keys;
    return file && WriteProfileValues(*file, {{k::kMinWords, limits.minWords}, {k::kMaxWords, limits.maxWords}});
}

PairList ReadLocalImages(const RunDirectory& run, std::string_view taskName)
{
    return readPairs(run, taskName, task_files::kLocalImages);
}

bool WriteLocalImages(const RunDirectory& run, std::string_view taskName, const PairList& rows)
{
    return writePairs(run, taskName, task_files::kLocalImages, rows);
}

LineList ReadImageLinks(const RunDirectory& run, std::string_view taskName)
{
    const Path file = fileOf(run, taskName, task_files::kImageLinks);
    return file ? ReadLineListFile(*file) : LineList{};
}

std::string ReadImageCount(const RunDirectory& run, std::string_view taskName)
{
    return readValue(run, taskName, task_files::kImageCount);
}

bool WriteImageCount(const RunDirectory& run, std::string_view taskName, std::string_view count)
{
    return writeValue(run, taskName, task_files::kImageCount, count);
}

std::vector<std::string> ParseProtectedWords(std::string_view text)
{
    std::vector<std::string> words;
    for (std::string_view line : SplitLines(text)) {
        // Full-width spaces come with pasted Chinese text as often as ASCII ones.
        std::string_view word = Trim(line);
        while (word.starts_with("\u3000")) {
            word = Trim(word.substr(3));
        }
        while (word.ends_with("\u3000")) {
            word = Trim(word.substr(0, word.size() - 3));
        }
        if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end()) {
            words.emplace_back(word);
        }
    }
    return words;
}

std::vector<std::string> ReadProtectedWords(const RunDirectory& run, std::string_view taskName)
{
    return ParseProtectedWords(readValue(run, taskName, task_files::kProtectedWords));
}

bool WriteProtectedWords(const RunDirectory& run, std::string_view taskName, const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) {
        text += word;
        text += "\r\n";
    }
    return writeValue(run, taskName, task_files::kProtectedWords, text);
}

std::optional<int> ReadMinimumOriginality(const RunDirectory& run, std::string_view taskName)
{
    const std::optional<long long> minimum =
        ParseNumber(Trim(readValue(run, taskName, task_files::kMinimumOriginality)), 1, kHighestMinimumOriginality);
    return minimum ? std::optional<int>(static_cast<int>(*minimum)) : std::nullopt;
}

bool WriteMinimumOriginality(const RunDirectory& run, std::string_view taskName, std::optional<int> percent)
{
    return writeValue(run, taskName, task_files::kMinimumOriginality, percent ? std::to_string(*percent) : "");
}

SimilarityGuardSettings ReadSimilarityGuard(const RunDirectory& run, std::string_view taskName)
{
    const std::string text = readValue(run, taskName, task_files::kSimilarityGuard);
    SimilarityGuardSettings guard;
    const auto number = [&](std::string_view key, long long high, int fallback) {
        const std::optional<long long> value = ParseNumber(Trim(ProfileGet(text, key, key)), 1, high);
        return value ? static_cast<int>(*value) : fallback;
    };
    namespace k = task_keys;
    guard.days = number(k::kSimilarityDays, kLongestSimilarityDays, guard.days);
    guard.thresholdPercent = number(k::kSimilarityPercent, 100, guard.thresholdPercent);
    return guard;
}

bool WriteSimilarityGuard(const RunDirectory& run, std::string_view taskName, const SimilarityGuardSettings& guard)
{
    const Path file = fileOf(run, taskName, task_files::kSimilarityGuard);
    namespace k = task_keys;
    return file && WriteProfileValues(*file, {{k::kSimilarityDays, std::to_string(guard.days)},
                                              {k::kSimilarityPercent, std::to_string(guard.thresholdPercent)}});
}

} // namespace zendra
