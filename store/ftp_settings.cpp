#include "store/ftp_settings.h"

#include "store/file_kinds.h"
#include "store/task_names.h"
#include "text/encoding.h"

namespace zendra {

FtpTaskSettings ReadFtpTaskSettings(const RunDirectory& run, std::string_view taskName)
{
    FtpTaskSettings settings;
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
    settings.keyword = ReadValueFile(file(f::kKeyword));
    settings.tls = ReadFlagFile(file(f::kTls));
    return settings;
}

std::string WriteFtpTaskSettings(const RunDirectory& run, std::string_view taskName, const FtpTaskSettings& settings)
{
    if (!IsSafeFileName(taskName)) {
        return std::string(image_files::kServer);
    }
    std::string failed;
    const auto note = [&](bool written, std::string_view name) {
        if (!written && failed.empty()) {
            failed = std::string(name);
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
    note(WriteFlagFile(file(f::kTls), settings.tls), f::kTls);
    return failed;
}

} // namespace zendra
