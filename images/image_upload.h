#pragma once

#include "images/ftp_client.h"
#include "store/file_kinds.h"
#include "store/run_directory.h"

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// Whether a row's file name may go into a remote path or an image address: not empty, no "/",
// "\", "\"" and no "..". Rows of the local image list come from a file anyone may edit.
bool IsPlainImageName(std::string_view name);

// What one upload-all run did, row by row.
struct UploadReport {
    int uploaded = 0;
    int failed = 0;
    // Full local paths of the rows stored on the server, in row order.
    std::vector<std::string> uploadedPaths;
    bool stopped = false;
};

// Uploads every row of the local image list (file name, full local path) to remoteFolder + file name
// over the client's connection, in row order. After each row, logLine gets the line for the upload
// log: "\r\n上传成功" + row number + "张图片" on success, "\r\n上传失败" + failures so far + "张图片" on
// failure. Only a collected image of the run directory is read (CheckCollectedImageFile) and only a
// plain name goes to the server; any other row fails without touching the server, after a line that
// names the row, why it was refused and its path. A stop ends the run before the next row; the row
// in transfer is given up.
UploadReport UploadImages(FtpClient& ftp, const RunDirectory& run, const PairList& rows, std::string_view remoteFolder,
                          const std::function<void(const std::string& logLine)>& logLine, std::stop_token stop = {});

} // namespace zendra
