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

// The program's own settings files in the run directory that end in ".ini" like the module files
// beside them. A module may not take one of their names: deleting it would delete the file.
namespace run_files {
inline constexpr std::string_view kModuleNames = "模块名.ini";
inline constexpr std::string_view kServiceSettings = "改写服务.ini";
inline constexpr std::string_view kDatabaseBatch = "数据库批量配置.ini";
inline constexpr std::string_view kSearchServices = "搜索服务.ini";
inline constexpr std::string_view kAll[] = {kModuleNames, kServiceSettings, kDatabaseBatch, kSearchServices};
} // namespace run_files

// Whether moduleName + ".ini" is one of those files.
bool IsReservedModuleName(std::string_view moduleName);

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
    // plain file name or is reserved, so that no module can be read, written or deleted
    // elsewhere or in place of one of the program's own files.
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
// $XDG_DATA_HOME/ZendraSEO (~/.local/share/ZendraSEO), never the build folder. The home folder
// is $HOME, or the user's entry in the password database when HOME is unset (a service or cron
// job); nothing when neither gives an absolute path, for a shared fallback such as /tmp could be
// made first by any other local user.
std::optional<std::filesystem::path> DefaultRunDirectory();
inline constexpr std::string_view kNoHomeFolderMessage =
    "找不到当前用户的主文件夹（HOME 没有设置，系统的用户数据库里也没有），请用 --run-dir 指定运行目录";

// Takes "--run-dir DIR" or "--run-dir=DIR" out of args; the last one given wins. Returns the
// directory, or nothing when the option is absent. A "--run-dir" without a value is an error,
// reported through ok = false.
struct RunDirOption {
    bool ok = true;
    std::optional<std::string> directory;
};
RunDirOption TakeRunDirOption(std::vector<std::string>& args);

// The run directory to use: the option when given, otherwise the default; nothing when there is
// no default (kNoHomeFolderMessage says why).
std::optional<RunDirectory> ResolveRunDirectory(const std::optional<std::string>& option);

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
