#pragma once

#include "store/run_directory.h"

#include <string>
#include <string_view>

namespace zendra {

// The image engine's upload files in a task folder, one value each.
namespace image_files {
inline constexpr std::string_view kServer = "ftp地址.txt";
inline constexpr std::string_view kUser = "ftp用户名.txt";
inline constexpr std::string_view kPassword = "ftp密码.txt";
inline constexpr std::string_view kPort = "ftp端口.txt";
inline constexpr std::string_view kRemoteFolder = "ftp远程路径.txt";
inline constexpr std::string_view kLinkBase = "ftp图片生成路径.txt";
inline constexpr std::string_view kKeyword = "优化关键词.txt";
// Whether uploads use explicit TLS: a flag file ("真" or "假"), off when missing.
inline constexpr std::string_view kTls = "ftp加密.txt";
} // namespace image_files

inline constexpr std::string_view kDefaultFtpPort = "21";

// What those files hold, kept as typed.
struct FtpTaskSettings {
    std::string server;
    std::string user;
    std::string password;
    std::string port{kDefaultFtpPort};
    std::string remoteFolder;
    std::string linkBase; // host and path of the uploaded images as the web sees them, no scheme
    std::string keyword;  // the collection keyword
    bool tls = false;
};

// Missing files give empty fields; a port file that is missing or empty gives "21" (one holding a
// space keeps the space). A task name that cannot be a folder of ours reads nothing.
FtpTaskSettings ReadFtpTaskSettings(const RunDirectory& run, std::string_view taskName);

// Writes the seven value files and the TLS flag; the password file is readable by its owner only.
// A file that cannot be written does not stop the others. The name of the first that failed, empty
// when all were written.
std::string WriteFtpTaskSettings(const RunDirectory& run, std::string_view taskName, const FtpTaskSettings& settings);

} // namespace zendra
