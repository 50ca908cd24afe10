#pragma once

#include "cli/cli_options.h"
#include "rewrite/rewrite_job.h"
#include "store/run_directory.h"
#include "store/task_settings.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra::cli {

// The steps every command on a task shares: the run directory and the task are found, the command
// reads what it works on, the rewrite service is connected, the command works through it, and the
// connection is closed. Each step that fails ends the command with its exit status.
class TaskCommand {
public:
    virtual ~TaskCommand() = default;
    // Before any connection, so that a missing file never waits for the service.
    virtual int prepare(const RunDirectory& run, TaskSettings& settings) = 0;
    virtual int work(const RunDirectory& run, TaskSettings& settings, const RewriteExchange& exchange) = 0;
};

int RunOnTask(const GlobalOptions& global, const std::string& taskName, TaskCommand& command);

// The first steps of the road alone, for commands that need no service: the run directory and the
// task. When a step fails, status is its exit status and the user has been told why.
struct FoundTask {
    int status = kOk;
    RunDirectory run;
    std::optional<TaskSettings> settings;
};
FoundTask FindTask(const GlobalOptions& global, const std::string& taskName);

// Rows of cells as a table for a terminal: columns lined up, two spaces apart, the last one not
// padded. A Chinese character takes two columns, so padding by bytes or characters would tilt
// every row that holds one.
std::string TableText(const std::vector<std::vector<std::string>>& rows);

// Terminals want LF; the program's logs end their lines with CR LF.
std::string ForTerminal(std::string_view text);

} // namespace zendra::cli
