#pragma once

#include "store/file_kinds.h"
#include "store/ftp_settings.h"
#include "store/run_directory.h"
#include "store/settings_save.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

struct ImageEngineState;

// The test picture in the run directory that the upload test sends.
inline constexpr std::string_view kTestImageName = "测试图片.jpg";

// The image settings of a task as the image engine window edits them: the upload files with the
// task's image lists and count. Values are kept as typed.
struct ImageSettings : FtpTaskSettings {
    std::string insertCount;
    PairList localImages; // file name, full local path
    LineList links;       // image addresses
    // The addresses as they were read: what other programs took since then stays taken when the
    // window's list is saved (SaveEditedImageLinks).
    LineList linksAsRead;
};

// The upload files as ReadFtpTaskSettings reads them, with the task's local images, addresses and
// image count. A task name that cannot be a folder of ours reads nothing.
ImageSettings LoadImageSettings(const RunDirectory& run, std::string_view taskName);

// Writes the upload files (WriteFtpTaskSettings), the image count, then the local image list and the
// link list. The link list keeps what articles took since linksAsRead was read, and gets what the
// window added or removed. A file
// that cannot be written does not stop the others; the outcome names the first.
SettingsSaveOutcome SaveImageSettings(const RunDirectory& run, std::string_view taskName,
                                      const ImageSettings& settings);

// "共" + count + "个图片链接可用".
std::string LinkCountLabel(std::size_t count);

// The link base with a "/" at its end.
std::string LinkBaseWithSlash(std::string_view linkBase);

// Link generation over the local image list: each row whose file reached the server and whose
// name is a plain name becomes "http://" + linkBase + name, in row order; its file is to be
// deleted once the lists are saved. Every other row stays in the local list.
struct GeneratedLinks {
    LineList links;
    PairList keptRows;
    std::vector<std::string> filesToDelete;
};
GeneratedLinks GenerateImageLinks(const PairList& rows, std::string_view linkBase, const ImageEngineState& state);

// Deletes the files of rows that became links, after the lists that no longer name them were
// saved. Only regular files inside a collection folder of the run directory are deleted; returns
// how many were.
std::size_t DeleteLinkedImages(const RunDirectory& run, const std::vector<std::string>& files);

} // namespace zendra
