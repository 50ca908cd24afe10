#include "rewrite/service_settings.h"

#include "store/file_kinds.h"
#include "store/profile.h"
#include "text/host_port.h"
#include "text/numbers.h"

#include <sys/stat.h>

#include <initializer_list>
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
constexpr std::string_view kStrength = "强度";

std::optional<int> parsePort(std::string_view text)
{
    // The range rejects 0 and 65536 and keeps the result small enough for the cast to int.
    const std::optional<long long> port = ParseNumber(text, 1, 65535);
    return port ? std::optional<int>(static_cast<int>(*port)) : std::nullopt;
}

// Reads the expected keys of one file text, each into its field, and words what it cannot use.
class SettingsReader {
public:
    // Keeps a view and a reference, so the text and the problem list must outlive the reader.
    SettingsReader(std::string_view text, std::vector<std::string>& problems) : m_text(text), m_problems(problems) {}

    void host(std::string_view name, std::string& field) const
    {
        // The name serves as both section and key: 主机= is looked up under [主机].
        const std::string value = ProfileGet(m_text, name, name);
        if (value.empty()) {
            missing(name, field);
        } else if (!IsPlainHost(value)) {
            unusable(name, value, "不是主机名或地址", field);
        } else {
            field = value;
        }
    }

    void strength(std::string_view name, RewriteStrength& field) const
    {
        const std::string value = ProfileGet(m_text, name, name);
        if (const std::optional<RewriteStrength> strength = ParseRewriteStrength(value)) {
            field = *strength;
        } else {
            m_problems.push_back(std::string(kServiceSettingsFileName) + "：“" + std::string(name) + "”的值“" + value +
                                 "”不是 light、normal 或 strong，改写强度由改写服务决定");
        }
    }

    void port(std::string_view name, int& field) const
    {
        const std::string value = ProfileGet(m_text, name, name);
        if (value.empty()) {
            // The field is still untouched here, so it holds the default that the message quotes.
            // This relies on the reader being given freshly built settings.
            missing(name, std::to_string(field));
        } else if (const std::optional<int> port = parsePort(value)) {
            field = *port;
        } else {
            unusable(name, value, "不是 1 到 65535 的端口号", std::to_string(field));
        }
    }

private:
    void missing(std::string_view name, std::string_view fallback) const
    {
        m_problems.push_back(std::string(kServiceSettingsFileName) + "：无法读取“" + std::string(name) +
                             "”，使用默认值 " + std::string(fallback));
    }

    void unusable(std::string_view name, std::string_view value, std::string_view why, std::string_view fallback) const
    {
        m_problems.push_back(std::string(kServiceSettingsFileName) + "：“" + std::string(name) + "”的值“" +
                             std::string(value) + "”" + std::string(why) + "，使用默认值 " + std::string(fallback));
    }

    std::string_view m_text;
    std::vector<std::string>& m_problems;
};

} // namespace

std::string_view RewriteStrengthName(RewriteStrength strength)
{
    switch (strength) {
    case RewriteStrength::ServiceDefault:
        return {};
    case RewriteStrength::Light:
        return "light";
    case RewriteStrength::Normal:
        return "normal";
    case RewriteStrength::Strong:
        return "strong";
    }
    return {};
}

std::optional<RewriteStrength> ParseRewriteStrength(std::string_view name)
{
    for (const RewriteStrength strength :
         {RewriteStrength::ServiceDefault, RewriteStrength::Light, RewriteStrength::Normal, RewriteStrength::Strong}) {
        if (name == RewriteStrengthName(strength)) {
            return strength;
        }
    }
    return std::nullopt;
}

std::filesystem::path ServiceSettingsFile(const RunDirectory& runDirectory)
{
    return runDirectory.root() / PathFromUtf8(kServiceSettingsFileName);
}

LoadedServiceSettings LoadServiceSettings(const RunDirectory& runDirectory)
{
    LoadedServiceSettings loaded;
    ServiceSettings& settings = loaded.settings;
    const std::filesystem::path path = ServiceSettingsFile(runDirectory);
    const std::optional<std::string> text = ReadTextFile(path);
    if (!text) {
        std::error_code error;
        if (std::filesystem::exists(path, error) || std::filesystem::is_symlink(path, error)) {
            loaded.problems.push_back(std::string(kServiceSettingsFileName) + "：无法读取文件，使用默认设置");
        }
        return loaded;
    }
    const SettingsReader reader(*text, loaded.problems);
    reader.host(kPrimaryHost, settings.primaryHost);
    reader.host(kSecondaryHost, settings.secondaryHost);
    reader.port(kPrimaryPort, settings.primaryPort);
    reader.port(kSecondaryPort, settings.secondaryPort);
    settings.key = ProfileGet(*text, kKey, kKey);
    reader.strength(kStrength, settings.strength);
    // Anyone who can read the key can have the service rewrite for them; the file is the owner's
    // alone when the program writes it, but a hand-made one takes the umask's mode.
    struct stat status {};
    if (!settings.key.empty() && ::stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        loaded.problems.push_back(std::string(kServiceSettingsFileName) +
                                  " 里有改写服务的密钥，但其他用户也能读取这个文件：请执行 chmod 600 " +
                                  PathToUtf8(path));
    }
    return loaded;
}

ServiceSettings ReadServiceSettings(const RunDirectory& runDirectory)
{
    return LoadServiceSettings(runDirectory).settings;
}

bool WriteServiceSettings(const RunDirectory& runDirectory, const ServiceSettings& settings)
{
    const std::vector<std::pair<std::string_view, std::string>> values = {
        {kPrimaryHost, settings.primaryHost},
        {kSecondaryHost, settings.secondaryHost},
        {kPrimaryPort, std::to_string(settings.primaryPort)},
        {kSecondaryPort, std::to_string(settings.secondaryPort)},
        {kKey, settings.key},
        {kStrength, std::string(RewriteStrengthName(settings.strength))},
    };
    return WriteProfileValues(ServiceSettingsFile(runDirectory), values, FileAccess::Private);
}

} // namespace zendra
