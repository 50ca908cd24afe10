#include "images/image_settings.h"

#include "images/image_collection.h"
#include "images/image_engine_state.h"
#include "images/image_upload.h"
#include "store/image_links.h"
#include "store/task_files.h"

#include <filesystem>
#include <optional>

namespace zendra {

ImageSettings LoadImageSettings(const RunDirectory& run, std::string_view taskName)
{
    ImageSettings settings;
    if (!IsSafeFileName(taskName)) {
        return settings;
    }
    static_cast<FtpTaskSettings&>(settings) = ReadFtpTaskSettings(run, taskName);
    settings.localImages = ReadLocalImages(run, taskName);
    settings.links = ReadImageLinks(run, taskName);
    settings.linksAsRead = settings.links;
    settings.insertCount = ReadImageCount(run, taskName);
    return settings;
}

SettingsSaveOutcome SaveImageSettings(const RunDirectory& run, std::string_view taskName, const ImageSettings& settings)
{
    if (std::optional<SettingsSaveOutcome> refused = PrepareTaskFolder(run, taskName)) {
        return *refused;
    }
    SettingsSaveOutcome outcome;
    const auto note = [&](bool written, std::string_view name) {
        if (!written && outcome.saved()) {
            outcome = {SettingsSaveOutcome::Status::WriteFailed, std::string(name)};
        }
    };
    const std::string ftpFailed = WriteFtpTaskSettings(run, taskName, settings);
    note(ftpFailed.empty(), ftpFailed);
    note(WriteImageCount(run, taskName, settings.insertCount), task_files::kImageCount);
    note(WriteLocalImages(run, taskName, settings.localImages), task_files::kLocalImages);
    note(SaveEditedImageLinks(run, taskName, settings.linksAsRead, settings.links).ok, task_files::kImageLinks);
    return outcome;
}

std::string LinkCountLabel(std::size_t count)
{
    return "共" + std::to_string(count) + "个图片链接可用";
}

std::string LinkBaseWithSlash(std::string_view linkBase)
{
    std::string base(linkBase);
    // An empty base becomes "/" as well.
    if (!base.ends_with('/')) {
        base += '/';
    }
    return base;
}

GeneratedLinks GenerateImageLinks(const PairList& rows, std::string_view linkBase, const ImageEngineState& state)
{
    GeneratedLinks generated;
    const std::string base = LinkBaseWithSlash(linkBase);
    for (const auto& [name, path] : rows) {
        if (IsPlainImageName(name) && state.wasUploaded(path)) {
            generated.links.push_back("http://" + base + name);
            generated.filesToDelete.push_back(path);
        } else {
            generated.keptRows.emplace_back(name, path);
        }
    }
    return generated;
}

std::size_t DeleteLinkedImages(const RunDirectory& run, const std::vector<std::string>& files)
{
    std::size_t deleted = 0;
    for (const std::string& file : files) {
        const std::filesystem::path path = PathFromUtf8(file);
        std::error_code error;
        // The check runs first, so a refused path never reaches remove. With the error code
        // passed, a missing file or a failed removal gives false instead of throwing, and is not
        // counted.
        if (IsCollectedImageFile(run, path) && std::filesystem::remove(path, error)) {
            ++deleted;
        }
    }
    return deleted;
}

} // namespace zendra
