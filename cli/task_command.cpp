#include "cli/task_command.h"

#include "rewrite/rewrite_client.h"
#include "rewrite/service_settings.h"
#include "store/task_list.h"
#include "text/encoding.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

namespace zendra::cli {

namespace {

// A task of the task list, or one whose folder exists under the work folder (a run directory
// copied by hand). The name must be a plain folder name either way.
std::optional<TaskSettings> resolveTask(const RunDirectory& run, const std::string& name)
{
    if (!IsSafeFileName(name)) {
        return std::nullopt;
    }
    const std::vector<std::string> tasks = ReadTaskList(run.taskListFile());
    const auto listed = std::find(tasks.begin(), tasks.end(), name);
    std::error_code error;
    if (listed == tasks.end() && !std::filesystem::is_directory(*run.taskFolder(name), error)) {
        return std::nullopt;
    }
    const int item = listed == tasks.end() ? -1 : static_cast<int>(listed - tasks.begin());
    return LoadTaskSettings(run, name, item);
}

// Connects the client as the application's connection thread does, with the command line's
// host in place of the primary host. Tells the user where it tried when it could not. The
// settings used come back for finding the service again after losing it.
std::optional<ServiceSettings> connectService(const RunDirectory& run, const GlobalOptions& global,
                                              RewriteClient& client)
{
    LoadedServiceSettings loaded = LoadServiceSettings(run);
    for (const std::string& problem : loaded.problems) {
        std::cerr << problem << "\n";
    }
    ServiceSettings& settings = loaded.settings;
    if (global.serviceHost) {
        settings.primaryHost = *global.serviceHost;
        settings.primaryPort = global.servicePort.value_or(settings.primaryPort);
    }
    client.initialise(settings.key, settings.strength);
    if (!ConnectToService(client, settings).connected) {
        std::cerr << "无法连接改写服务（" << settings.primaryHost << ":" << settings.primaryPort << "，"
                  << settings.secondaryHost << ":" << settings.secondaryPort << "），请确认改写服务已启动\n";
        return std::nullopt;
    }
    return settings;
}

} // namespace

FoundTask FindTask(const GlobalOptions& global, const std::string& taskName)
{
    std::optional<RunDirectory> run = ResolveRunDirectory(global.runDir);
    FoundTask found{kOk, run.value_or(RunDirectory({})), std::nullopt};
    if (!run) {
        std::cerr << kNoHomeFolderMessage << "\n";
        found.status = kFileProblem;
        return found;
    }
    // A mistyped --run-dir would otherwise read as a run directory without tasks, and the user
    // would look for the task instead of the folder. The default folder may not exist yet: it is
    // made by the first program that saves there.
    std::error_code error;
    if (global.runDir && !std::filesystem::is_directory(found.run.root(), error)) {
        std::cerr << "运行目录不存在：" << *global.runDir << "\n";
        found.status = kFileProblem;
        return found;
    }
    found.settings = resolveTask(found.run, taskName);
    if (!found.settings) {
        std::cerr << "没有这个任务：" << taskName << "\n";
        found.status = kNoTask;
    }
    return found;
}

int RunOnTask(const GlobalOptions& global, const std::string& taskName, TaskCommand& command)
{
    FoundTask found = FindTask(global, taskName);
    if (found.status != kOk) {
        return found.status;
    }
    const RunDirectory& run = found.run;
    TaskSettings& settings = *found.settings;
    if (const int prepared = command.prepare(run, settings); prepared != kOk) {
        return prepared;
    }
    RewriteClient client;
    std::optional<ServiceSettings> service = connectService(run, global, client);
    if (!service) {
        return kServiceDown;
    }
    const int status = command.work(run, settings, ExchangeReconnecting(client, std::move(*service)));
    client.close();
    return status;
}

std::string TableText(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], TerminalColumns(row[c]));
        }
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) {
                line.append(widths[c] - TerminalColumns(row[c]) + 2, ' ');
            }
        }
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

std::string ForTerminal(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

} // namespace zendra::cli
