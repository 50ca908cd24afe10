#pragma once

#include "publish/modules.h"
#include "store/run_directory.h"

#include <string>
#include <vector>

namespace zendra {

// Modules that come with the program, so that common site software works without writing a
// module by hand.
struct ReadyModule {
    std::string name;
    ModuleFields fields;
};
const std::vector<ReadyModule>& ReadyModules();

// Adds each ready module the run directory has never been given to its module list (at the end)
// and writes its file. A ready module is given once: one the user deleted stays deleted, and a
// module of the user's with the same name is left alone. Returns false when a file could not be
// written.
bool ProvideReadyModules(const RunDirectory& run);

} // namespace zendra
