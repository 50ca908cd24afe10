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
    const auto file = [&](std::string_view name) { return *run.taskFile(taskName, name); };
    namespace f = image_files;
    settings.server = ReadValueFile(file(f::kServer));
    settings.user = ReadValueFile(file(f::kUser));
    settings.password = ReadValueFile(file(f::kPassword));
    settings.port = ReadValueFile(file(f::kPort));
    if (settings.port.empty()) {
        settings.port = kDefaultFtpPort;
    }
    settings.remoteFolder = ReadValueFile(file(f::kRemoteFolder));
    settings.linkBase = ReadValueFile(file(f::kLinkBase));
    settings.localImages = ReadLocalImages(run, taskName);
    settings.links = ReadImageLinks(run, taskName);
    settings.linksAsRead = settings.links;
    settings.keyword = ReadValueFile(file(f::kKeyword));
    settings.insertCount = ReadImageCount(run, taskName);
    settings.tls = ReadFlagFile(file(f::kTls));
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
    const auto file = [&](std::string_view name) { return *run.taskFile(taskName, name); };
    namespace f = image_files;
    note(WriteValueFile(file(f::kKeyword), settings.keyword), f::kKeyword);
    note(WriteValueFile(file(f::kUser), settings.user), f::kUser);
    note(WriteFileAtomically(file(f::kPassword), EncodeFileText(settings.password), FileAccess::Private), f::kPassword);
    note(WriteValueFile(file(f::kServer), settings.server), f::kServer);
    note(WriteValueFile(file(f::kPort), settings.port), f::kPort);
    note(WriteValueFile(file(f::kRemoteFolder), settings.remoteFolder), f::kRemoteFolder);
    note(WriteValueFile(file(f::kLinkBase), settings.linkBase), f::kLinkBase);
    note(WriteImageCount(run, taskName, settings.insertCount), task_files::kImageCount);
    note(WriteFlagFile(file(f::kTls), settings.tls), f::kTls);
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
        if (IsCollectedImageFile(run, path) && std::filesystem::remove(path, error)) {
            ++deleted;
        }
    }
    return deleted;
}

} // namespace zendra
