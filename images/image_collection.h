#pragma once

#include "net/http_request.h"
#include "store/run_directory.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// Where pictures are searched: scheme and host of the image search service. Kept in "搜索服务.ini"
// in the run directory (section and key "图片搜索"), beside the web search; the default when it is
// missing or empty.
inline constexpr std::string_view kImageSearchServicesFileName = run_files::kSearchServices;
inline constexpr std::string_view kImageSearchKey = "图片搜索";
inline constexpr std::string_view kDefaultImageSearchEndpoint = "https://image.so.com";

std::string ReadImageSearchEndpoint(const RunDirectory& run);

// endpoint + "/s?q=" + PercentEncode(keyword) + "&c=0&s=&page=" + page.
std::string ImageSearchAddress(std::string_view endpoint, std::string_view keyword, int page);

// The folder name a collection keyword is kept under. A keyword is typed by the user and names a
// folder directly in the run directory, so it must never lead elsewhere: every character a file
// name cannot hold on Windows or here (\ / : * ? " < > | and control characters) becomes "_", and
// trailing dots and spaces (which Windows drops) are removed. Nothing when no usable name remains
// (empty, only dots and spaces). mapped tells whether the name differs from the keyword.
struct CollectionFolderName {
    std::string name;
    bool mapped = false;
};
std::optional<CollectionFolderName> CollectionFolderNameFor(std::string_view keyword);

// The folder of a keyword's collection and its two bookkeeping files: the download record
// (name + ".ym") and the progress file (name + ".ini", section "记录", keys "关键词" and "页").
struct CollectionPlace {
    std::filesystem::path folder;
    std::filesystem::path record;
    std::filesystem::path progress;
};
std::optional<CollectionPlace> CollectionPlaceFor(const RunDirectory& run, std::string_view keyword);

// What a start does before the worker runs: the folder and an empty download record when there is
// no record yet; "页" and "关键词" set empty when there is no progress file yet; then "关键词" = the
// keyword. False when the folder or a file cannot be written.
bool PrepareCollection(const CollectionPlace& place, std::string_view keyword);

// A download is kept only when it is an image by its first bytes (JPEG, PNG, GIF, BMP, WebP) and
// not larger than this.
inline constexpr std::size_t kMaxImageBytes = std::size_t{20} << 20;
bool LooksLikeImage(std::string_view bytes);

// The image block of a result page: the text between the first `<ul class="images">` and the
// next "</ul>", empty when either is missing.
std::string ImageBlock(std::string_view page);

// The addresses of a block's entries ("'img_src':'" address "','img_size", in this letter case), in
// the order they stand, read in one pass from the front; an entry whose address is empty still
// counts as one (an empty address). A stop ends the reading with the entries read so far.
std::vector<std::string> ImageEntries(std::string_view block, std::stop_token stop = {});

// The last "/"-separated piece of an address.
std::string ImageNameOf(std::string_view address);

// What the collection needs from outside, passed in so that tests control it.
struct CollectionSeams {
    std::string endpoint{kDefaultImageSearchEndpoint};
    // Result pages and images; a download is also capped at kMaxImageBytes.
    HttpLimits limits;
    // Today's date for file names, local time.
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    // A whole number from low to high, both included.
    std::function<int(int low, int high)> random;
    // Result pages in a row that bring no new image before the collection gives up: a search that
    // keeps answering with the same pictures would otherwise never end.
    int maxFruitlessPages = 10;
};

struct CollectionProgress {
    // The target typed in the window, read at every check (the user may change it meanwhile).
    std::function<int()> target;
    // After each kept download, with the new download count.
    std::function<void(int downloadCount)> downloaded;
};

enum class CollectionEnd {
    Completed, // the download count reached the target; the folder's images were renamed and listed
    NoImages,  // no image block, results ran out, or too many fruitless pages
    Stopped,   // the window went; nothing renamed, nothing listed
};

struct CollectionOutcome {
    CollectionEnd end = CollectionEnd::NoImages;
    // Completed: the full paths of the folder's ".jpg" files after renaming, in name order.
    std::vector<std::filesystem::path> images;
};

// The collection worker: pages from the stored page on, each image entry not yet in the download
// record downloaded into the folder as YYYYMMDD + download count + ".jpg" (a free variant of the
// name when that file exists), its name appended to the record, the count raised; until the count
// reaches or passes the target. A failed download (no answer, error status, empty, not an image,
// too large) is not saved, recorded or counted. Every image file is written whole or not at all.
CollectionOutcome CollectImages(const CollectionPlace& place, std::string_view keyword, std::atomic<int>& downloadCount,
                                const CollectionSeams& seams, const CollectionProgress& progress,
                                std::stop_token stop = {});

// The two rename passes of a completed collection over every ".jpg" and then every ".bmp" of the
// folder, never overwriting a file; returns the folder's ".jpg" files afterwards, in name order.
std::vector<std::filesystem::path> RenameCollectedImages(const std::filesystem::path& folder,
                                                         std::chrono::system_clock::time_point now,
                                                         const std::function<int(int low, int high)>& random);

// Pictures of the user's own, copied into a keyword's collection folder (prepared as a start
// prepares it) under the names a completed collection gives its pictures: YYYYMMDD + place in the
// folder + two random numbers + ".jpg", never over a file, each written whole or not at all. A file
// that is not an image by its first bytes, or is larger than kMaxImageBytes, is refused.
enum class LocalImageRefusal { None, Unreadable, NotAnImage, TooLarge, NotWritten };
struct LocalImageCopy {
    std::filesystem::path source;
    std::filesystem::path copy; // empty when refused
    LocalImageRefusal refusal = LocalImageRefusal::None;
};
std::vector<LocalImageCopy> AddLocalImages(const CollectionPlace& place,
                                           const std::vector<std::filesystem::path>& files,
                                           std::chrono::system_clock::time_point now,
                                           const std::function<int(int low, int high)>& random,
                                           std::stop_token stop = {});

// What a path from the local image list names. The list is a file of the task folder, and task
// folders are passed around: a row may name any file of the user's, or a link planted beside the
// pictures. Only a regular file (not a link) directly inside a collection folder of this run
// directory, that is a folder of the run directory holding its own download record, is Collected;
// only such a file is ever uploaded or deleted.
enum class CollectedFileVerdict {
    Collected,
    Missing,      // the folder is a collection folder, but nothing stands under the name
    Outside,      // not directly inside a collection folder, once every link of its folders is resolved
    SymbolicLink, // a link inside a collection folder, wherever it leads
    NotRegular,   // a folder, a pipe, a device
    Bookkeeping,  // the folder's download record or progress file
};
struct CollectedFileCheck {
    CollectedFileVerdict verdict = CollectedFileVerdict::Outside;
    // Collected: the file in its real folder (the folder's links resolved); open it without following a
    // link in its last part.
    std::filesystem::path file;
};
CollectedFileCheck CheckCollectedImageFile(const RunDirectory& run, const std::filesystem::path& path);
bool IsCollectedImageFile(const RunDirectory& run, const std::filesystem::path& path);

} // namespace zendra
