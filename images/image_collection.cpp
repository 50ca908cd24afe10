#include "images/image_collection.h"

#include "store/file_kinds.h"
#include "store/profile.h"
#include "text/ascii.h"
#include "text/date_time.h"
#include "text/encoding.h"
#include "text/numbers.h"
#include "text/text_helpers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zendra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProgressSection = "记录";
constexpr std::string_view kPageKey = "页";
constexpr std::string_view kKeywordKey = "关键词";
constexpr std::string_view kRecordExtension = ".ym";
constexpr std::string_view kProgressExtension = ".ini";
constexpr std::string_view kRecordSeparator = "|";

constexpr std::string_view kBlockStart = "<ul class=\"images\">";
constexpr std::string_view kBlockEnd = "</ul>";
constexpr std::string_view kEntryStart = "'img_src':'";
constexpr std::string_view kEntryEnd = "','img_size";

constexpr std::string_view kImageExtension = ".jpg";
constexpr std::string_view kSwapExtension = ".bmp";

// A folder that already holds "name.jpg", "name_2.jpg" ... up to this many gets no further
// image under that name rather than a search without end.
constexpr int kMaxNameVariants = 1000;
// The renamed files carry two random numbers; a folder so full that this many draws all meet
// existing names keeps the file under its old name rather than overwriting one.
constexpr int kMaxRenameDraws = 50;

std::function<int(int, int)> defaultRandom()
{
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    return [engine](int low, int high) { return std::uniform_int_distribution<int>(low, high)(*engine); };
}

// "YYYYMMDD" of the local calendar day.
std::string dateTag(std::chrono::system_clock::time_point when)
{
    const PublishMoment moment = PublishMomentAt(when);
    return ZeroPad(moment.year, 4) + ZeroPad(moment.month, 2) + ZeroPad(moment.day, 2);
}

bool isWebAddress(std::string_view address)
{
    return StartsWithIgnoringAsciiCase(address, "http://") || StartsWithIgnoringAsciiCase(address, "https://");
}

// Result pages are UTF-8; an older or misconfigured service may still send the GBK family.
std::string pageText(std::string bytes)
{
    return IsValidUtf8(bytes) ? std::move(bytes) : Gb18030ToUtf8(bytes);
}

bool isFileOrLink(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

enum class Move { Done, TargetExists, Failed };

// Renames a file only when nothing stands under the new name. Where the system offers it the
// check and the rename are one step, so not even a file appearing meanwhile is replaced.
Move moveWithoutReplacing(const fs::path& from, const fs::path& to)
{
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return Move::Done;
    }
    if (errno == EEXIST) {
        return Move::TargetExists;
    }
    // Some file systems do not know the flag; the check below then stands alone.
    if (errno != EINVAL && errno != ENOSYS) {
        return Move::Failed;
    }
#endif
    if (isFileOrLink(to)) {
        return Move::TargetExists;
    }
    std::error_code error;
    fs::rename(from, to, error);
    return error ? Move::Failed : Move::Done;
}

// Regular files (not links) of the folder with exactly this extension, in name order.
std::vector<fs::path> filesWithExtension(const fs::path& folder, std::string_view extension)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code statusError;
        if (it->symlink_status(statusError).type() == fs::file_type::regular && it->path().extension() == extension) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

void renamePass(const fs::path& folder, std::string_view from, std::string_view to, std::string_view date,
                const std::function<int(int, int)>& random)
{
    const std::vector<fs::path> files = filesWithExtension(folder, from);
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (int draw = 0; draw < kMaxRenameDraws; ++draw) {
            const int r1 = random(1, 1000);
            const int r2 = random(1, 999);
            const std::string name =
                std::string(date) + std::to_string(i) + std::to_string(r1) + std::to_string(r2) + std::string(to);
            if (moveWithoutReplacing(files[i], folder / name) != Move::TargetExists) {
                break;
            }
        }
    }
}

// The download record is appended to in place, never through a link a copied folder brought.
bool appendBytes(const fs::path& path, std::string_view bytes)
{
    const int fd = OpenRunFile(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && done == bytes.size();
}

// One run of the collection worker and what it keeps between entries.
class CollectionRun {
public:
    CollectionRun(const CollectionPlace& place, std::atomic<int>& downloadCount, const CollectionSeams& seams,
                  const CollectionProgress& progress, std::stop_token stop)
        : m_place(place), m_downloadCount(downloadCount), m_seams(seams), m_progress(progress),
          // A caller may hand the stop token over in the limits alone.
          m_stop(stop.stop_possible() ? stop : seams.limits.stop),
          m_record(ReadTextFile(place.record).value_or(std::string()))
    {
        m_limits = seams.limits;
        m_limits.stop = m_stop;
    }

    CollectionOutcome run(std::string_view keyword)
    {
        int page = LeadingInteger(ReadProfileString(m_place.progress, kProgressSection, kPageKey));
        int fruitless = 0;
        const int maxFruitless = std::max(1, m_seams.maxFruitlessPages);
        while (!m_stop.stop_requested()) {
            const HttpFetched fetched = HttpFetch(ImageSearchAddress(m_seams.endpoint, keyword, page), m_limits);
            if (m_stop.stop_requested()) {
                break;
            }
            const std::string block = ImageBlock(pageText(fetched.bytes));
            WriteProfileString(m_place.progress, kProgressSection, kPageKey, std::to_string(page));
            if (block.empty()) {
                return {CollectionEnd::NoImages, {}};
            }
            bool gained = false;
            for (const std::string& address : ImageEntries(block, m_stop)) {
                if (m_stop.stop_requested()) {
                    return {CollectionEnd::Stopped, {}};
                }
                if (!take(address)) {
                    continue;
                }
                gained = true;
                if (targetReached()) {
                    const auto now = m_seams.now ? m_seams.now() : std::chrono::system_clock::now();
                    return {CollectionEnd::Completed, RenameCollectedImages(m_place.folder, now, m_seams.random)};
                }
            }
            fruitless = gained ? 0 : fruitless + 1;
            if (fruitless >= maxFruitless) {
                return {CollectionEnd::NoImages, {}};
            }
            ++page;
        }
        return {CollectionEnd::Stopped, {}};
    }

private:
    // Downloads and keeps one entry's image when it is new; true when it was counted.
    bool take(const std::string& address)
    {
        const std::string name = ImageNameOf(address);
        if (m_record.find(name) != std::string::npos || !isWebAddress(address)) {
            return false;
        }
        HttpLimits limits = m_limits;
        limits.maxBodyBytes = std::min(limits.maxBodyBytes, kMaxImageBytes);
        const HttpFetched fetched = HttpFetch(address, limits);
        if (!fetched.complete || fetched.overCap || fetched.status < 200 || fetched.status > 299 ||
            !LooksLikeImage(fetched.bytes) || m_stop.stop_requested()) {
            return false;
        }
        const auto now = m_seams.now ? m_seams.now() : std::chrono::system_clock::now();
        if (!save(dateTag(now) + std::to_string(m_downloadCount.load()), fetched.bytes)) {
            return false;
        }
        // A record that cannot be written only means the image may come again on a later run.
        const std::string entry = name + std::string(kRecordSeparator);
        appendBytes(m_place.record, EncodeFileText(entry));
        m_record += entry;
        const int count = ++m_downloadCount;
        if (m_progress.downloaded) {
            m_progress.downloaded(count);
        }
        return true;
    }

    bool targetReached() const
    {
        const int target = m_progress.target ? m_progress.target() : 0;
        return m_downloadCount.load() >= target;
    }

    // The image goes to a hidden file first and then takes the first free name of stem + ".jpg",
    // stem + "_2.jpg", ...: no file of the folder is replaced, and no half image is ever seen.
    bool save(const std::string& stem, std::string_view bytes)
    {
        const fs::path partial = m_place.folder / ".collecting.part";
        if (!WriteOutputFile(partial, bytes)) {
            return false;
        }
        for (int variant = 1; variant <= kMaxNameVariants; ++variant) {
            const std::string suffix = variant == 1 ? std::string() : "_" + std::to_string(variant);
            const Move move =
                moveWithoutReplacing(partial, m_place.folder / (stem + suffix + std::string(kImageExtension)));
            if (move == Move::Done) {
                return true;
            }
            if (move == Move::Failed) {
                break;
            }
        }
        std::error_code error;
        fs::remove(partial, error);
        return false;
    }

    const CollectionPlace& m_place;
    std::atomic<int>& m_downloadCount;
    const CollectionSeams& m_seams;
    const CollectionProgress& m_progress;
    std::stop_token m_stop;
    HttpLimits m_limits;
    // The download record as the file holds it; this worker is its only writer while it runs.
    std::string m_record;
};

} // namespace

std::string ReadImageSearchEndpoint(const RunDirectory& run)
{
    std::string endpoint =
        ReadProfileString(run.root() / PathFromUtf8(kImageSearchServicesFileName), kImageSearchKey, kImageSearchKey);
    while (!endpoint.empty() && endpoint.back() == '/') {
        endpoint.pop_back();
    }
    return endpoint.empty() ? std::string(kDefaultImageSearchEndpoint) : endpoint;
}

std::string ImageSearchAddress(std::string_view endpoint, std::string_view keyword, int page)
{
    return std::string(endpoint) + "/s?q=" + PercentEncode(keyword) + "&c=0&s=&page=" + std::to_string(page);
}

std::optional<CollectionFolderName> CollectionFolderNameFor(std::string_view keyword)
{
    constexpr std::string_view kForbidden = "\\/:*?\"<>|";
    std::string name;
    name.reserve(keyword.size());
    for (const char c : keyword) {
        const auto byte = static_cast<unsigned char>(c);
        name += kForbidden.find(c) != std::string_view::npos || byte < 0x20 || byte == 0x7F ? '_' : c;
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        name.pop_back();
    }
    if (!IsSafeFileName(name)) {
        return std::nullopt;
    }
    const bool mapped = name != keyword;
    return CollectionFolderName{std::move(name), mapped};
}

std::optional<CollectionPlace> CollectionPlaceFor(const RunDirectory& run, std::string_view keyword)
{
    const std::optional<CollectionFolderName> folderName = CollectionFolderNameFor(keyword);
    if (!folderName) {
        return std::nullopt;
    }
    const fs::path folder = run.root() / PathFromUtf8(folderName->name);
    return CollectionPlace{folder, folder / PathFromUtf8(folderName->name + std::string(kRecordExtension)),
                           folder / PathFromUtf8(folderName->name + std::string(kProgressExtension))};
}

bool PrepareCollection(const CollectionPlace& place, std::string_view keyword)
{
    std::error_code error;
    fs::create_directories(place.folder, error);
    if (error || !fs::is_directory(place.folder, error)) {
        return false;
    }
    if (!isFileOrLink(place.record) && !WriteFileAtomically(place.record, {})) {
        return false;
    }
    if (!isFileOrLink(place.progress) && !(WriteProfileString(place.progress, kProgressSection, kPageKey, {}) &&
                                           WriteProfileString(place.progress, kProgressSection, kKeywordKey, {}))) {
        return false;
    }
    return WriteProfileString(place.progress, kProgressSection, kKeywordKey, keyword);
}

bool LooksLikeImage(std::string_view bytes)
{
    if (bytes.size() > kMaxImageBytes) {
        return false;
    }
    return bytes.starts_with("\xFF\xD8\xFF") || bytes.starts_with("\x89PNG\r\n\x1A\n") || bytes.starts_with("GIF87a") ||
           bytes.starts_with("GIF89a") || bytes.starts_with("BM") ||
           (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP");
}

std::string ImageBlock(std::string_view page)
{
    return TextBetween(page, kBlockStart, kBlockEnd);
}

std::vector<std::string> ImageEntries(std::string_view block, std::stop_token stop)
{
    // One pass from the front, with the stop looked at between entries. Taking each entry out and
    // searching again from the start was quadratic: a block of bare marks took 7 s at 152 KB and 108 s
    // at 608 KB (pages reach 64 MiB, and closing the window waited for it); one pass reads 64 MiB in 55 ms.
    std::vector<std::string> addresses;
    std::size_t from = 0;
    while (!stop.stop_requested()) {
        const std::size_t start = block.find(kEntryStart, from);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t begin = start + kEntryStart.size();
        const std::size_t end = block.find(kEntryEnd, begin);
        // No later start has an end after it either; looking again from each of them is quadratic.
        if (end == std::string_view::npos) {
            break;
        }
        addresses.emplace_back(block.substr(begin, end - begin));
        from = end + kEntryEnd.size();
    }
    return addresses;
}

std::string ImageNameOf(std::string_view address)
{
    const std::size_t slash = address.rfind('/');
    return std::string(slash == std::string_view::npos ? address : address.substr(slash + 1));
}

CollectionOutcome CollectImages(const CollectionPlace& place, std::string_view keyword, std::atomic<int>& downloadCount,
                                const CollectionSeams& seams, const CollectionProgress& progress, std::stop_token stop)
{
    return CollectionRun(place, downloadCount, seams, progress, std::move(stop)).run(keyword);
}

std::vector<fs::path> RenameCollectedImages(const fs::path& folder, std::chrono::system_clock::time_point now,
                                            const std::function<int(int low, int high)>& random)
{
    const std::function<int(int, int)> draw = random ? random : defaultRandom();
    const std::string date = dateTag(now);
    // Through another extension, so that a new name never meets an old one of the same pass.
    renamePass(folder, kImageExtension, kSwapExtension, date, draw);
    renamePass(folder, kSwapExtension, kImageExtension, date, draw);
    return filesWithExtension(folder, kImageExtension);
}

namespace {

LocalImageCopy copyLocalImage(const CollectionPlace& place, const fs::path& source, std::string_view date,
                              std::size_t placeInFolder, const std::function<int(int, int)>& draw)
{
    LocalImageCopy result{source, {}, LocalImageRefusal::None};
    std::error_code error;
    const auto size = fs::file_size(source, error);
    if (error || !fs::is_regular_file(source, error)) {
        result.refusal = LocalImageRefusal::Unreadable;
        return result;
    }
    if (size > kMaxImageBytes) {
        result.refusal = LocalImageRefusal::TooLarge;
        return result;
    }
    const std::optional<std::string> bytes = ReadPickedFileBytes(source);
    if (!bytes) {
        result.refusal = LocalImageRefusal::Unreadable;
        return result;
    }
    if (!LooksLikeImage(*bytes) || bytes->size() > kMaxImageBytes) {
        result.refusal = bytes->size() > kMaxImageBytes ? LocalImageRefusal::TooLarge : LocalImageRefusal::NotAnImage;
        return result;
    }
    // A hidden file of its own (a collection may be writing its own meanwhile), then a free name.
    const fs::path partial = place.folder / ".local-image.part";
    if (!WriteOutputFile(partial, *bytes)) {
        result.refusal = LocalImageRefusal::NotWritten;
        return result;
    }
    for (int attempt = 0; attempt < kMaxRenameDraws; ++attempt) {
        const std::string name = std::string(date) + std::to_string(placeInFolder) + std::to_string(draw(1, 1000)) +
                                 std::to_string(draw(1, 999)) + std::string(kImageExtension);
        const Move move = moveWithoutReplacing(partial, place.folder / name);
        if (move == Move::Done) {
            result.copy = place.folder / name;
            return result;
        }
        if (move == Move::Failed) {
            break;
        }
    }
    fs::remove(partial, error);
    result.refusal = LocalImageRefusal::NotWritten;
    return result;
}

} // namespace

std::vector<LocalImageCopy> AddLocalImages(const CollectionPlace& place, const std::vector<fs::path>& files,
                                           std::chrono::system_clock::time_point now,
                                           const std::function<int(int low, int high)>& random, std::stop_token stop)
{
    const std::function<int(int, int)> draw = random ? random : defaultRandom();
    const std::string date = dateTag(now);
    std::size_t placeInFolder = filesWithExtension(place.folder, kImageExtension).size();
    std::vector<LocalImageCopy> copies;
    for (const fs::path& file : files) {
        if (stop.stop_requested()) {
            break;
        }
        copies.push_back(copyLocalImage(place, file, date, placeInFolder, draw));
        if (!copies.back().copy.empty()) {
            ++placeInFolder;
        }
    }
    return copies;
}

CollectedFileCheck CheckCollectedImageFile(const RunDirectory& run, const fs::path& path)
{
    using Verdict = CollectedFileVerdict;
    std::error_code error;
    const fs::path root = fs::weakly_canonical(fs::absolute(run.root(), error), error);
    if (error) {
        return {Verdict::Outside, {}};
    }
    if (path.filename().empty()) {
        return {Verdict::NotRegular, {}};
    }
    // The real folder, links resolved: a linked folder that leads elsewhere is elsewhere.
    const fs::path folder = fs::weakly_canonical(fs::absolute(path, error).parent_path(), error);
    if (error || folder == root || folder.parent_path() != root) {
        return {Verdict::Outside, {}};
    }
    const std::string folderName = PathToUtf8(folder.filename());
    const fs::path record = folder / PathFromUtf8(folderName + std::string(kRecordExtension));
    if (fs::symlink_status(record, error).type() != fs::file_type::regular) {
        return {Verdict::Outside, {}};
    }
    const fs::path file = folder / path.filename();
    switch (fs::symlink_status(file, error).type()) {
    case fs::file_type::regular:
        break;
    case fs::file_type::not_found:
        return {Verdict::Missing, {}};
    case fs::file_type::symlink:
        return {Verdict::SymbolicLink, {}};
    default:
        return {error ? Verdict::Missing : Verdict::NotRegular, {}};
    }
    const fs::path progress = folder / PathFromUtf8(folderName + std::string(kProgressExtension));
    if (file == record || file == progress) {
        return {Verdict::Bookkeeping, {}};
    }
    return {Verdict::Collected, file};
}

bool IsCollectedImageFile(const RunDirectory& run, const fs::path& path)
{
    return CheckCollectedImageFile(run, path).verdict == CollectedFileVerdict::Collected;
}

} // namespace zendra
