#include "store/file_kinds.h"

#include "store/run_directory.h"
#include "text/encoding.h"
#include "text/numbers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zendra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kPairSeparator = "||";

fs::path temporaryBeside(const fs::path& path)
{
    static std::atomic<unsigned> counter{0};
    std::string name(".");
    name += path.filename().string();
    name += ".tmp-";
#ifndef _WIN32
    name += std::to_string(::getpid()) + "-";
#endif
    name += std::to_string(counter.fetch_add(1));
    return path.parent_path() / name;
}

#ifndef _WIN32
// A writer killed between creating its temporary file and the rename leaves that file behind.
// Once its process is gone nobody will finish it, so the next write of the same file removes it;
// otherwise every killed save would leave one more hidden file in the folder for good.
void removeAbandonedTemporaries(const fs::path& path)
{
    const std::string prefix = "." + path.filename().string() + ".tmp-";
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(path.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) {
            continue;
        }
        const std::size_t dash = name.find('-', prefix.size());
        const std::optional<long long> pid =
            ParseNumber(std::string_view(name).substr(prefix.size(), dash - prefix.size()), 1, 1LL << 30);
        if (pid && *pid != ::getpid() && ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
}
#endif

std::string withoutZeroBytes(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        if (c != '\0') {
            out.push_back(c);
        }
    }
    return out;
}

// In well-formed UTF-8 a byte from E0 up leads a sequence of three or four bytes.
bool holdsCharacterFromU0800(std::string_view utf8)
{
    return std::any_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xE0; });
}

} // namespace

namespace {

std::mutex refusedMutex;
RefusedFileReporter refusedReporter;
std::set<fs::path> refusedPaths;

void reportRefused(const fs::path& path, bool symbolicLink)
{
    RefusedFileReporter reporter;
    {
        const std::scoped_lock lock(refusedMutex);
        // Once per path: the file is read again at every save and every rewrite.
        if (!refusedPaths.insert(path).second) {
            return;
        }
        reporter = refusedReporter;
    }
    const std::string message = RefusedFileMessage(path, symbolicLink);
    if (reporter) {
        reporter(message);
    } else {
        std::fprintf(stderr, "zendra: %s\n", message.c_str());
    }
}

#ifndef _WIN32
std::optional<std::string> readDescriptor(int fd)
{
    std::string bytes;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(status.st_size));
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// O_NONBLOCK so that a FIFO under a file's name cannot hold the open until someone writes to it;
// it is refused by the check after the open, and a regular file ignores the flag.
int openRegular(const fs::path& path, int flags, unsigned mode, bool followLinks)
{
    const int base = flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    int fd = -1;
    do {
        fd = ::open(path.c_str(), base, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP && !followLinks) {
            reportRefused(path, true);
            errno = ELOOP;
        }
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        if (!followLinks) {
            reportRefused(path, false);
        }
        errno = EINVAL;
        return -1;
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
#endif

std::optional<std::string> readFile(const fs::path& path, bool followLinks)
{
#ifndef _WIN32
    const int fd = openRegular(path, O_RDONLY, 0, followLinks);
    if (fd < 0) {
        return std::nullopt;
    }
    return readDescriptor(fd);
#else
    (void)followLinks;
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
#endif
}

} // namespace

void ReportRefusedFile(const fs::path& path, bool symbolicLink)
{
    reportRefused(path, symbolicLink);
}

void SetRefusedFileReporter(RefusedFileReporter reporter)
{
    const std::scoped_lock lock(refusedMutex);
    refusedReporter = std::move(reporter);
}

std::string RefusedFileMessage(const fs::path& path, bool symbolicLink)
{
    return "“" + PathToUtf8(path) + "”" +
           (symbolicLink ? "是符号链接，程序不通过链接读写文件，已跳过它；请换成普通文件"
                         : "不是普通文件，程序不读写它，已跳过它；请换成普通文件");
}

#ifndef _WIN32
int OpenRunFile(const fs::path& path, int flags, unsigned mode)
{
    return openRegular(path, flags, mode, false);
}
#endif

std::optional<std::string> ReadFileBytes(const fs::path& path)
{
    return readFile(path, false);
}

std::optional<std::string> ReadPickedFileBytes(const fs::path& path)
{
    return readFile(path, true);
}

namespace {

bool replaceFile(const fs::path& path, std::string_view bytes, FileAccess access, bool syncData)
{
    std::error_code error;
    const fs::file_status standing = fs::symlink_status(path, error);
    if (fs::exists(standing) && !fs::is_regular_file(standing)) {
        // A rename would replace a link harmlessly, but the user would lose what the link was
        // for without a word, and a folder cannot be replaced at all.
        reportRefused(path, fs::is_symlink(standing));
        return false;
    }
    // The saver writes every list back after each rewrite although most are unchanged; a file
    // that already holds these bytes is left alone, which spares the disk a flush per file.
    if (fs::is_regular_file(standing) && fs::file_size(path, error) == bytes.size() && !error) {
        if (const std::optional<std::string> current = ReadFileBytes(path); current && *current == bytes) {
            if (access == FileAccess::Private) {
                fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, error);
            }
            return true;
        }
    }
    const fs::path temporary = temporaryBeside(path);
#ifndef _WIN32
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, access == FileAccess::Private ? 0600 : 0666);
    if (fd < 0) {
        return false;
    }
    // The replacement keeps the permissions of the file it replaces, so a file made private
    // stays private when one of its values is written by someone else.
    struct stat existing {};
    if (access == FileAccess::Shared && ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        (void)::fchmod(fd, existing.st_mode & 07777);
    }
    bool written = true;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename makes it the file; otherwise a crash could
    // leave an empty file where the old one was.
    written = written && (!syncData || ::fdatasync(fd) == 0);
    written = ::close(fd) == 0 && written;
#else
    bool written = false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        written = static_cast<bool>(out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush());
    }
#endif
    if (written) {
        fs::rename(temporary, path, error);
        written = !error;
    }
    if (!written) {
        fs::remove(temporary, error);
    }
#ifndef _WIN32
    if (written) {
        removeAbandonedTemporaries(path);
    }
#endif
    return written;
}

} // namespace

bool WriteFileAtomically(const fs::path& path, std::string_view bytes, FileAccess access)
{
    return replaceFile(path, bytes, access, true);
}

bool WriteOutputFile(const fs::path& path, std::string_view bytes)
{
    return replaceFile(path, bytes, FileAccess::Shared, false);
}

std::string DecodeFileText(std::string_view bytes)
{
    // GBK text can begin with EF BB BF too (two characters); only well-formed UTF-8 after the
    // mark makes it a UTF-8 file.
    if (bytes.starts_with("\xEF\xBB\xBF") && IsValidUtf8(bytes.substr(3))) {
        return Utf16ToMultiByte(Utf8BytesToUtf16(withoutZeroBytes(bytes.substr(3))), CodePage::Utf8);
    }
    if (bytes.starts_with("\xFF\xFE")) {
        std::u16string units;
        units.reserve(bytes.size() / 2);
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                    static_cast<unsigned char>(bytes[i + 1]) << 8);
            if (unit != u'\0') {
                units.push_back(unit);
            }
        }
        return Utf16ToMultiByte(units, CodePage::Utf8);
    }
    if (bytes.find('\0') != std::string_view::npos) {
        return Gb18030ToUtf8(withoutZeroBytes(bytes));
    }
    return Gb18030ToUtf8(bytes);
}

std::string DecodeUserFile(std::string_view bytes)
{
    const std::string_view mark = "\xEF\xBB\xBF";
    const bool marked = bytes.starts_with(mark);
    const std::string_view body = marked ? bytes.substr(mark.size()) : bytes;
    // Zero bytes are dropped before the test, as DecodeFileText drops them, so that one stray zero
    // does not turn a UTF-8 file into GBK.
    std::string kept;
    std::string_view text = body;
    if (body.find('\0') != std::string_view::npos) {
        kept = withoutZeroBytes(body);
        text = kept;
    }
    if (IsValidUtf8(text) && (marked || holdsCharacterFromU0800(text))) {
        return std::string(text);
    }
    return DecodeFileText(bytes);
}

std::string EncodeFileText(std::string_view text)
{
    return Utf8ToGb18030(text);
}

std::optional<std::string> ReadTextFile(const fs::path& path)
{
    std::optional<std::string> bytes = ReadFileBytes(path);
    if (!bytes) {
        return std::nullopt;
    }
    return DecodeUserFile(*bytes);
}

bool WriteTextFile(const fs::path& path, std::string_view text, FileAccess access)
{
    return WriteFileAtomically(path, EncodeFileText(text), access);
}

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // A plain loop: find_first_of calls memchr on the set once per character.
        std::size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') {
            ++end;
        }
        if (end == text.size()) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + (text.compare(end, 2, kCrLf) == 0 ? 2 : 1);
    }
    return lines;
}

bool ReadFlagFile(const fs::path& path, bool whenMissing)
{
    const std::optional<std::string> text = ReadTextFile(path);
    if (!text) {
        return whenMissing;
    }
    return *text == kFlagOn;
}

bool WriteFlagFile(const fs::path& path, bool on)
{
    return WriteTextFile(path, on ? kFlagOn : kFlagOff);
}

std::string ReadValueFile(const fs::path& path)
{
    return ReadTextFile(path).value_or(std::string());
}

bool WriteValueFile(const fs::path& path, std::string_view value)
{
    return WriteTextFile(path, value);
}

PairList ParsePairList(std::string_view text)
{
    PairList rows;
    for (const std::string_view line : SplitLines(text)) {
        const std::size_t separator = line.find(kPairSeparator);
        if (separator == std::string_view::npos ||
            line.find(kPairSeparator, separator + kPairSeparator.size()) != std::string_view::npos) {
            continue;
        }
        const std::string_view first = line.substr(0, separator);
        const std::string_view second = line.substr(separator + kPairSeparator.size());
        if (!first.empty() && !second.empty()) {
            rows.emplace_back(first, second);
        }
    }
    return rows;
}

std::string FormatPairList(const PairList& rows)
{
    std::size_t size = 0;
    for (const auto& [first, second] : rows) {
        size += first.size() + second.size() + 4;
    }
    std::string text;
    text.reserve(size);
    for (const auto& [first, second] : rows) {
        text.append(first).append(kPairSeparator).append(second).append(kCrLf);
    }
    return text;
}

PairList ReadPairListFile(const fs::path& path)
{
    return ParsePairList(ReadValueFile(path));
}

bool WritePairListFile(const fs::path& path, const PairList& rows)
{
    return WriteTextFile(path, FormatPairList(rows));
}

LineList ParseLineList(std::string_view text)
{
    const std::vector<std::string_view> lines = SplitLines(text);
    return LineList(lines.begin(), lines.end());
}

std::string FormatLineList(const LineList& rows)
{
    std::size_t size = 0;
    for (const std::string& row : rows) {
        size += row.size() + 2;
    }
    std::string text;
    text.reserve(size);
    for (const std::string& row : rows) {
        text.append(row).append(kCrLf);
    }
    return text;
}

LineList ReadLineListFile(const fs::path& path)
{
    return ParseLineList(ReadValueFile(path));
}

bool WriteLineListFile(const fs::path& path, const LineList& rows)
{
    return WriteTextFile(path, FormatLineList(rows));
}

} // namespace zendra
