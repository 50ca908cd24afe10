/*
 * Settles where the run directory is, builds the paths below it and creates its folders. A program
 * takes the option out of its arguments, resolves it to a RunDirectory and then prepares that
 * folder; only the last step touches the disk to create something. Task and module names are
 * checked before they are joined to a path, and a refused name gives nullopt, which callers must
 * test for. Task folders are made later, when one is needed.
 */
#include "store/run_directory.h"

#include "store/folder_probe.h"
#include "text/command_line.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zendra {

namespace fs = std::filesystem;

fs::path PathFromUtf8(std::string_view utf8)
{
    // The char8_t string makes the path read the bytes as UTF-8. A plain char string would be read
    // in the platform's narrow encoding, which on Windows is usually a code page.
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
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as below
        // 0x20, so without the cast every Chinese name would be refused.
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
    return m_root / PathFromUtf8(run_files::kModuleNames);
}

bool IsReservedModuleName(std::string_view moduleName)
{
    for (const std::string_view file : run_files::kAll) {
        // The 4 is the length of ".ini". With the sizes equal, prefix and suffix together cover
        // the whole file name, so a module whose name is only the beginning of a reserved one is
        // still allowed.
        if (file.size() == moduleName.size() + 4 && file.starts_with(moduleName) && file.ends_with(".ini")) {
            return true;
        }
    }
    return false;
}

std::optional<fs::path> RunDirectory::moduleFile(std::string_view moduleName) const
{
    if (!IsSafeFileName(moduleName) || IsReservedModuleName(moduleName)) {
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

// The check covers taskName. fileName is joined as it stands, so it must already be a plain file
// name.
std::optional<fs::path> RunDirectory::taskFile(std::string_view taskName, std::string_view fileName) const
{
    std::optional<fs::path> folder = taskFolder(taskName);
    if (!folder) {
        return std::nullopt;
    }
    return *folder / PathFromUtf8(fileName);
}

#ifndef _WIN32
namespace {

std::string homeFromPasswordDatabase()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size, hence the fallback.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct passwd entry {};
    struct passwd* found = nullptr;
    // ERANGE means the buffer was too small for the entry's strings. It doubles until it reaches 1
    // MiB: from 16384 bytes that is six doublings, and the call with the full 1048576 bytes is the
    // last.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1U << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    // pw_dir points into buffer, so it is copied before the buffer goes.
    return found != nullptr && found->pw_dir != nullptr ? std::string(found->pw_dir) : std::string();
}

} // namespace
#endif

std::optional<fs::path> DefaultRunDirectory()
{
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return fs::path(buffer).parent_path();
#else
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask; it would otherwise
    // depend on the current folder.
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && *dataHome == '/') {
        return fs::path(dataHome) / "ZendraSEO";
    }
    std::string home;
    if (const char* fromEnvironment = std::getenv("HOME"); fromEnvironment != nullptr) {
        home = fromEnvironment;
    }
    // A relative HOME is treated like a missing one, for the same reason.
    if (home.empty() || home.front() != '/') {
        home = homeFromPasswordDatabase();
    }
    if (home.empty() || home.front() != '/') {
        return std::nullopt;
    }
    return fs::path(home) / ".local" / "share" / "ZendraSEO";
#endif
}

RunDirOption TakeRunDirOption(std::vector<std::string>& args)
{
    const OptionValue option = TakeOption(args, "--run-dir");
    RunDirOption result;
    // `--run-dir=` with nothing after it is refused like a missing value. Without the option, ok
    // stays true and directory stays empty.
    result.ok = !option.missing() && !(option.given() && option.value.empty());
    if (option.given()) {
        result.directory = option.value;
    }
    return result;
}

std::optional<RunDirectory> ResolveRunDirectory(const std::optional<std::string>& option)
{
    if (option && !option->empty()) {
        return RunDirectory(PathFromUtf8(*option));
    }
    if (std::optional<fs::path> folder = DefaultRunDirectory()) {
        return RunDirectory(std::move(*folder));
    }
    return std::nullopt;
}

bool CreateOwnerOnlyFolder(const fs::path& folder)
{
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        return true;
    }
    // Missing parents get the ordinary mode; only the last folder is made with 0700. The
    // comparison covers a root such as "/", which is its own parent.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        fs::create_directories(folder.parent_path(), error);
    }
    // mkdir with the mode, not a later chmod: no moment in which others may look in.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    // EEXIST also arises when another program made the folder after the first look, or when a
    // plain file has that name. This last test tells the two apart.
    return fs::is_directory(folder, error);
}

bool CreateTaskFolder(const RunDirectory& runDirectory, std::string_view taskName)
{
    const std::optional<fs::path> folder = runDirectory.taskFolder(taskName);
    // The outer folders come first, so that they are made with the owner-only mode.
    if (!folder || !CreateOwnerOnlyFolder(runDirectory.root()) || !CreateOwnerOnlyFolder(runDirectory.workFolder())) {
        return false;
    }
    std::error_code error;
    fs::create_directory(*folder, error);
    // create_directory returns false for a folder that already exists, so success is judged by
    // what is there now.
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
