#include "store/run_directory.h"

#include "store/folder_probe.h"
#include "text/command_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zendra {

namespace fs = std::filesystem;

fs::path PathFromUtf8(std::string_view utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool IsSafeFileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

fs::path RunDirectory::taskListFile() const
{
    return m_root / PathFromUtf8("任务.txt");
}

fs::path RunDirectory::editorPage() const
{
    return m_root / "html.htm";
}

fs::path RunDirectory::workFolder() const
{
    return m_root / "wenjian";
}

fs::path RunDirectory::moduleNameList() const
{
    return m_root / PathFromUtf8("模块名.ini");
}

std::optional<fs::path> RunDirectory::moduleFile(std::string_view moduleName) const
{
    if (!IsSafeFileName(moduleName)) {
        return std::nullopt;
    }
    return m_root / PathFromUtf8(std::string(moduleName) + ".ini");
}

std::optional<fs::path> RunDirectory::taskFolder(std::string_view taskName) const
{
    if (!IsSafeFileName(taskName)) {
        return std::nullopt;
    }
    return workFolder() / PathFromUtf8(taskName);
}

std::optional<fs::path> RunDirectory::taskFile(std::string_view taskName, std::string_view fileName) const
{
    std::optional<fs::path> folder = taskFolder(taskName);
    if (!folder) {
        return std::nullopt;
    }
    return *folder / PathFromUtf8(fileName);
}

fs::path DefaultRunDirectory()
{
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return fs::path(buffer).parent_path();
#else
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && *dataHome == '/') {
        return fs::path(dataHome) / "ZendraSEO";
    }
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".local" / "share" / "ZendraSEO";
#endif
}

RunDirOption TakeRunDirOption(std::vector<std::string>& args)
{
    const OptionValue option = TakeOption(args, "--run-dir");
    RunDirOption result;
    result.ok = !option.missing() && !(option.given() && option.value.empty());
    if (option.given()) {
        result.directory = option.value;
    }
    return result;
}

RunDirectory ResolveRunDirectory(const std::optional<std::string>& option)
{
    if (option && !option->empty()) {
        return RunDirectory(PathFromUtf8(*option));
    }
    return RunDirectory(DefaultRunDirectory());
}

bool CreateOwnerOnlyFolder(const fs::path& folder)
{
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        return true;
    }
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        fs::create_directories(folder.parent_path(), error);
    }
    // mkdir with the mode, not a later chmod: no moment in which others may look in.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return fs::is_directory(folder, error);
}

bool CreateTaskFolder(const RunDirectory& runDirectory, std::string_view taskName)
{
    const std::optional<fs::path> folder = runDirectory.taskFolder(taskName);
    if (!folder || !CreateOwnerOnlyFolder(runDirectory.root()) || !CreateOwnerOnlyFolder(runDirectory.workFolder())) {
        return false;
    }
    std::error_code error;
    fs::create_directory(*folder, error);
    return fs::is_directory(*folder, error);
}

bool PrepareRunDirectory(const RunDirectory& runDirectory)
{
    if (!CreateOwnerOnlyFolder(runDirectory.root())) {
        return false;
    }
    return FolderAcceptsFiles(runDirectory.root());
}

} // namespace zendra
