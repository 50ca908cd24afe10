#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// Paths are built from UTF-8 names; file names stay exactly as the program writes them.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// True when name can be used as one file or folder name inside a folder of ours: not empty,
// not "." or "..", no path separator, no control character. Task names, module names and
// every other name that becomes a path pass this before they touch the disk.
bool IsSafeFileName(std::string_view name);

// The folder holding the task list, the work folder, the modules and the editor page.
class RunDirectory {
public:
    explicit RunDirectory(std::filesystem::path root) : m_root(std::move(root)) {}

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path taskListFile() const;   // 任务.txt
    std::filesystem::path editorPage() const;     // html.htm
    std::filesystem::path workFolder() const;     // wenjian
    std::filesystem::path moduleNameList() const; // 模块名.ini
    // A module's file, name + ".ini" in the run directory; nothing for a name that is not a
    // plain file name, so that no module can be read, written or deleted elsewhere.
    std::optional<std::filesystem::path> moduleFile(std::string_view moduleName) const;
    // The folder of a task and a file in it; nothing for a name that is not a plain file name
    // (the empty name of "no task", "..", anything with a separator). Every path built from a
    // task name comes from here, so a task list copied from another machine cannot lead a load,
    // a save or a delete outside the work folder.
    std::optional<std::filesystem::path> taskFolder(std::string_view taskName) const;
    std::optional<std::filesystem::path> taskFile(std::string_view taskName, std::string_view fileName) const;

private:
    std::filesystem::path m_root;
};

// Where the run directory is when none is given: the program's folder on Windows, elsewhere
// $XDG_DATA_HOME/ZendraSEO (~/.local/share/ZendraSEO), never the build folder.
std::filesystem::path DefaultRunDirectory();

// Takes "--run-dir DIR" or "--run-dir=DIR" out of args; the last one given wins. Returns the
// directory, or nothing when the option is absent. A "--run-dir" without a value is an error,
// reported through ok = false.
struct RunDirOption {
    bool ok = true;
    std::optional<std::string> directory;
};
RunDirOption TakeRunDirOption(std::vector<std::string>& args);

// The run directory to use: the option when given, otherwise the default.
RunDirectory ResolveRunDirectory(const std::optional<std::string>& option);

// Creates the run directory when it is missing and tells whether files can be written there,
// so that a program can warn at once instead of losing every setting without a word.
bool PrepareRunDirectory(const RunDirectory& runDirectory);

// Creates the folder, and its missing parents, when it is missing. The folder itself is made
// readable by its owner alone: the run directory and its work folder hold login cookies, keys and
// whole articles. A folder that exists keeps its mode. False when the folder is not there after.
bool CreateOwnerOnlyFolder(const std::filesystem::path& folder);

// A task's folder, with the work folder and the run directory made as CreateOwnerOnlyFolder makes
// them when missing. False for a name that is not a plain file name or a folder that cannot be made.
bool CreateTaskFolder(const RunDirectory& runDirectory, std::string_view taskName);

} // namespace zendra
