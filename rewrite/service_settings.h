#pragma once

#include "store/run_directory.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

inline constexpr std::string_view kServiceSettingsFileName = run_files::kServiceSettings;

std::filesystem::path ServiceSettingsFile(const RunDirectory& runDirectory);

// The settings and what was wrong with the file they came from. A file that exists but cannot be
// read, and each host or port it lacks or holds in a form that cannot be used, is one sentence
// for the user naming the file and the key and the default taken instead
// ("改写服务.ini：无法读取“主机”，使用默认值 127.0.0.1"). A missing file is no problem: the
// defaults are what a fresh run directory means. The key is optional and never quoted.
struct LoadedServiceSettings {
    ServiceSettings settings;
    std::vector<std::string> problems;
};

LoadedServiceSettings LoadServiceSettings(const RunDirectory& runDirectory);

// The settings alone, for callers with nowhere to show a problem.
ServiceSettings ReadServiceSettings(const RunDirectory& runDirectory);

// Replaces the file. It holds the key, so only its owner may read it.
bool WriteServiceSettings(const RunDirectory& runDirectory, const ServiceSettings& settings);

} // namespace zendra
