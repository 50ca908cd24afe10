#include "images/image_upload.h"

#include "images/image_collection.h"

#include <optional>

namespace zendra {

namespace {

// Why a row is not uploaded, for the log; nothing for a row that may go, and for a file that is
// simply gone (its failure line says enough, as for any failed upload).
std::optional<std::string> refusal(const std::string& name, const CollectedFileCheck& check)
{
    if (!IsPlainImageName(name)) {
        return "文件名不能用作远程文件名";
    }
    switch (check.verdict) {
    case CollectedFileVerdict::Collected:
    case CollectedFileVerdict::Missing:
        return std::nullopt;
    case CollectedFileVerdict::Outside:
        return "文件不在采集图片的文件夹中";
    case CollectedFileVerdict::SymbolicLink:
        return "文件是符号链接";
    case CollectedFileVerdict::NotRegular:
        return "不是普通文件";
    case CollectedFileVerdict::Bookkeeping:
        return "是采集记录文件，不是图片";
    }
    return "文件不在采集图片的文件夹中";
}

// A row is text from a file anyone may edit: a line break in it must not start a line of its own
// in the log.
std::string shownInLog(std::string_view text)
{
    std::string shown(text);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return shown;
}

} // namespace

bool IsPlainImageName(std::string_view name)
{
    return !name.empty() && name.find_first_of("/\\\"") == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

UploadReport UploadImages(FtpClient& ftp, const RunDirectory& run, const PairList& rows, std::string_view remoteFolder,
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
        const CollectedFileCheck check = CheckCollectedImageFile(run, PathFromUtf8(localPath));
        const std::optional<std::string> refused = refusal(name, check);
        if (refused) {
            const std::string& what = IsPlainImageName(name) ? localPath : name;
            logLine("\r\n第" + std::to_string(row) + "行没有上传，" + *refused + "：" + shownInLog(what));
        }
        const bool stored = !refused && check.verdict == CollectedFileVerdict::Collected &&
                            ftp.upload(check.file, std::string(remoteFolder) + name, stop);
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
