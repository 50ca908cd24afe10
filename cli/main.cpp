// zendra-cli: the road of one article, the batch rewrite and the publish record, without a window.

#include "cli/cli_options.h"
#include "cli/commands.h"

#include <iostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

// The value returned here is the process's exit status, whether parsing or a command decided it.
int main(int argc, char** argv)
{
    using namespace zendra::cli;
    const CommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    // A set exit status means parsing has already settled the run: both texts go out, whichever
    // are filled, and no command starts.
    if (line.exitStatus) {
        std::cout << line.output;
        std::cerr << line.error;
        return *line.exitStatus;
    }
    return std::visit(
        [&](const auto& command) {
            using Command = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<Command, RewriteCommand>) {
                return RunRewriteCommand(line.global, command);
            } else if constexpr (std::is_same_v<Command, BatchCommand>) {
                return RunBatchCommand(line.global, command);
            } else if constexpr (std::is_same_v<Command, HistoryCommand>) {
                return RunHistoryCommand(line.global, command);
            } else if constexpr (std::is_same_v<Command, PublishDueCommand>) {
                return RunPublishDueCommand(line.global, command);
            } else if constexpr (std::is_same_v<Command, QueueCommand>) {
                return RunQueueCommand(line.global, command);
            } else {
                // Takes whatever alternative the branches above do not name. A new command type
                // needs its own branch, or it lands here and compiles only if it converts to
                // PaceCommand.
                return RunPaceCommand(line.global, command);
            }
        },
        line.command);
}
