#pragma once

#include "cli/cli_options.h"

namespace zendra::cli {

// The two commands, each on the shared road; they return the program's exit status.
int RunRewriteCommand(const GlobalOptions& global, const RewriteCommand& command);
int RunBatchCommand(const GlobalOptions& global, const BatchCommand& command);

} // namespace zendra::cli
