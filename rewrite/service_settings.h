#pragma once

#include "store/run_directory.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// How much the service is asked to change, sent with every call; ServiceDefault sends nothing and
// leaves it to the service's own --strength.
enum class RewriteStrength { ServiceDefault, Light, Normal, Strong };

// The names on the wire and in the file: "light", "normal", "strong"; "" for the service's default.
std::string_view RewriteStrengthName(RewriteStrength strength);
// The name back; "" is the service's default, anything else unknown nothing.
std::optional<RewriteStrength> ParseRewriteStrength(std::string_view name);

// Where the application finds its rewrite service. Kept in a profile file of the run
// directory; a missing file, or a missing or unusable value, gives the default.
struct ServiceSettings {
    std::string primaryHost = "127.0.0.1";
    std::string secondaryHost = "127.0.0.1";
    int primaryPort = 8013;
    int secondaryPort = 8014;
    std::string key; // shared key sent with every call; empty for none
    RewriteStrength strength = RewriteStrength::ServiceDefault;

    bool operator==(const ServiceSettings&) const = default;
};

inline constexpr std::string_view kServiceSettingsFileName = run_files::kServiceSettings;

std::filesystem::path ServiceSettingsFile(const RunDirectory& runDirectory);

// The settings and what was wrong with the file they came from. A file that exists but cannot be
// read, and each host or port it lacks or holds in a form that cannot be used, is one sentence
// for the user naming the file and the key and the default taken instead
// ("改写服务.ini：无法读取“主机”，使用默认值 127.0.0.1"). A missing file is no problem: the
// defaults are what a fresh run directory means. The key and the strength are optional; the key is
// never quoted.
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
