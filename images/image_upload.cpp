#include "images/image_upload.h"

#include "store/run_directory.h"

namespace zendra {

bool IsPlainImageName(std::string_view name)
{
    return !name.empty() && name.find_first_of("/\\\"") == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

UploadReport UploadImages(FtpClient& ftp, const PairList& rows, std::string_view remoteFolder,
                          const std::function<void(const std::string& logLine)>& logLine, std::stop_token stop)
{
    UploadReport report;
    int row = 0;
    for (const auto& [name, localPath] : rows) {
        ++row;
        if (stop.stop_requested()) {
            report.stopped = true;
            break;
        }
        const bool stored =
            IsPlainImageName(name) && ftp.upload(PathFromUtf8(localPath), std::string(remoteFolder) + name, stop);
        if (stored) {
            ++report.uploaded;
            report.uploadedPaths.push_back(localPath);
            logLine("\r\n上传成功" + std::to_string(row) + "张图片");
            continue;
        }
        // A row given up because the user stopped did not fail; it is simply not done.
        if (stop.stop_requested()) {
            report.stopped = true;
            break;
        }
        ++report.failed;
        logLine("\r\n上传失败" + std::to_string(report.failed) + "张图片");
    }
    return report;
}

} // namespace zendra
