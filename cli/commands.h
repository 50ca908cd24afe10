#pragma once

#include "cli/cli_options.h"

namespace zendra::cli {

// The commands, each on the shared road (history on its first steps only); they return the
// program's exit status.
int RunRewriteCommand(const GlobalOptions& global, const RewriteCommand& command);
int RunBatchCommand(const GlobalOptions& global, const BatchCommand& command);
int RunHistoryCommand(const GlobalOptions& global, const HistoryCommand& command);
int RunPublishDueCommand(const GlobalOptions& global, const PublishDueCommand& command);
int RunQueueCommand(const GlobalOptions& global, const QueueCommand& command);
int RunPaceCommand(const GlobalOptions& global, const PaceCommand& command);

} // namespace zendra::cli
