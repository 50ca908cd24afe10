#pragma once

#include "store/run_directory.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace zendra {

// Where the application finds its rewrite service. Kept in a profile file of the run
// directory; a missing file, or a missing or unusable value, gives the default.
struct ServiceSettings {
    std::string primaryHost = "127.0.0.1";
    std::string secondaryHost = "127.0.0.1";
    int primaryPort = 8013;
    int secondaryPort = 8014;
    std::string key; // shared key sent with every call; empty for none
};

inline constexpr std::string_view kServiceSettingsFileName = "改写服务.ini";

std::filesystem::path ServiceSettingsFile(const RunDirectory& runDirectory);

ServiceSettings ReadServiceSettings(const RunDirectory& runDirectory);

// Replaces the file. It holds the key, so only its owner may read it.
bool WriteServiceSettings(const RunDirectory& runDirectory, const ServiceSettings& settings);

} // namespace zendra
