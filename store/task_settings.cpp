#include "store/task_settings.h"

#include "store/profile.h"

namespace zendra {

TaskSettings LoadTaskSettings(const RunDirectory& runDirectory, std::string_view taskName, int taskItem)
{
    namespace f = task_files;
    namespace k = task_keys;
    const auto file = [&](std::string_view name) { return runDirectory.taskFile(taskName, name); };

    TaskSettings s;
    s.taskName = std::string(taskName);
    s.taskItem = taskName.empty() ? -1 : taskItem;

    s.keywordsSwitch = ReadFlagFile(file(f::kKeywordsSwitch));
    s.replacementSwitch = ReadFlagFile(file(f::kReplacementSwitch));
    s.imagesSwitch = ReadFlagFile(file(f::kImagesSwitch));
    s.autoPublishSwitch = ReadFlagFile(file(f::kAutoPublishSwitch));
    s.letterFilter = std::string(ReadFlagFile(file(f::kLetterFilter), true) ? kFlagOn : kFlagOff);

    s.keywordCount = ReadValueFile(file(f::kKeywordCount));
    const std::string limits = ReadTextFile(file(f::kWordLimits)).value_or(std::string());
    s.minWords = ProfileGet(limits, k::kMinWords, k::kMinWords);
    s.maxWords = ProfileGet(limits, k::kMaxWords, k::kMaxWords);
    s.imageCount = ReadValueFile(file(f::kImageCount));

    s.replacements = ReadPairListFile(file(f::kReplacements));
    s.keywords = ReadPairListFile(file(f::kKeywords));
    s.localImages = ReadPairListFile(file(f::kLocalImages));
    s.imageLinks = ReadLineListFile(file(f::kImageLinks));

    // One read of the publish settings file for all eight keys.
    const std::string publish = ReadTextFile(file(f::kPublishSettings)).value_or(std::string());
    const auto value = [&](std::string_view key) { return ProfileGet(publish, key, key); };
    s.siteEncoding = value(k::kSiteEncoding);
    s.publishPage = value(k::kPublishPage);
    s.referrer = value(k::kReferrer);
    s.successMarker = value(k::kSuccessMarker);
    s.failureMarker = value(k::kFailureMarker);
    s.siteAddress = value(k::kSiteAddress);
    s.cookie = value(k::kCookie);
    s.categoryId = value(k::kCategoryId);
    return s;
}

TaskSettings SaveTaskSettings(const RunDirectory& runDirectory, const TaskSettings& s)
{
    namespace f = task_files;
    namespace k = task_keys;
    if (!s.taskName.empty()) {
        const auto file = [&](std::string_view name) { return runDirectory.taskFile(s.taskName, name); };
        WritePairListFile(file(f::kKeywords), s.keywords);
        WritePairListFile(file(f::kReplacements), s.replacements);
        WritePairListFile(file(f::kLocalImages), s.localImages);
        WriteLineListFile(file(f::kImageLinks), s.imageLinks);
        WriteValueFile(file(f::kImageCount), s.imageCount);
        WriteValueFile(file(f::kLetterFilter), s.letterFilter);
        WriteValueFile(file(f::kKeywordCount), s.keywordCount);
        WriteProfileValues(file(f::kWordLimits), {{k::kMinWords, s.minWords}, {k::kMaxWords, s.maxWords}});
    }
    return LoadTaskSettings(runDirectory, s.taskName, s.taskItem);
}

bool WriteSwitchFlags(const RunDirectory& runDirectory, const TaskSettings& s)
{
    namespace f = task_files;
    const auto file = [&](std::string_view name) { return runDirectory.taskFile(s.taskName, name); };
    bool ok = WriteFlagFile(file(f::kKeywordsSwitch), s.keywordsSwitch);
    ok = WriteFlagFile(file(f::kReplacementSwitch), s.replacementSwitch) && ok;
    ok = WriteFlagFile(file(f::kImagesSwitch), s.imagesSwitch) && ok;
    ok = WriteFlagFile(file(f::kAutoPublishSwitch), s.autoPublishSwitch) && ok;
    return ok;
}

} // namespace zendra
