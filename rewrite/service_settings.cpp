#include "rewrite/service_settings.h"

#include "store/file_kinds.h"
#include "store/profile.h"
#include "text/numbers.h"

#include <optional>
#include <utility>
#include <vector>

namespace zendra {

namespace {

constexpr std::string_view kPrimaryHost = "主机";
constexpr std::string_view kSecondaryHost = "备用主机";
constexpr std::string_view kPrimaryPort = "主端口";
constexpr std::string_view kSecondaryPort = "备用端口";
constexpr std::string_view kKey = "密钥";

std::optional<int> parsePort(std::string_view text)
{
    const std::optional<long long> port = ParseNumber(text, 1, 65535);
    return port ? std::optional<int>(static_cast<int>(*port)) : std::nullopt;
}

} // namespace

std::filesystem::path ServiceSettingsFile(const RunDirectory& runDirectory)
{
    return runDirectory.root() / PathFromUtf8(kServiceSettingsFileName);
}

ServiceSettings ReadServiceSettings(const RunDirectory& runDirectory)
{
    ServiceSettings settings;
    const std::optional<std::string> bytes = ReadFileBytes(ServiceSettingsFile(runDirectory));
    if (!bytes) {
        return settings;
    }
    const std::string text = DecodeFileText(*bytes);
    auto value = [&](std::string_view name) { return ProfileGet(text, name, name); };
    if (std::string host = value(kPrimaryHost); !host.empty()) {
        settings.primaryHost = std::move(host);
    }
    if (std::string host = value(kSecondaryHost); !host.empty()) {
        settings.secondaryHost = std::move(host);
    }
    settings.primaryPort = parsePort(value(kPrimaryPort)).value_or(settings.primaryPort);
    settings.secondaryPort = parsePort(value(kSecondaryPort)).value_or(settings.secondaryPort);
    settings.key = value(kKey);
    return settings;
}

bool WriteServiceSettings(const RunDirectory& runDirectory, const ServiceSettings& settings)
{
    const std::vector<std::pair<std::string_view, std::string>> values = {
        {kPrimaryHost, settings.primaryHost},
        {kSecondaryHost, settings.secondaryHost},
        {kPrimaryPort, std::to_string(settings.primaryPort)},
        {kSecondaryPort, std::to_string(settings.secondaryPort)},
        {kKey, settings.key},
    };
    const std::filesystem::path path = ServiceSettingsFile(runDirectory);
    std::string text = DecodeFileText(ReadFileBytes(path).value_or(std::string()));
    for (const auto& [name, value] : values) {
        text = ProfileSet(text, name, name, value);
    }
    return WriteFileAtomically(path, EncodeFileText(text), FileAccess::Private);
}

} // namespace zendra
