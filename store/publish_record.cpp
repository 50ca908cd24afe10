#include "store/publish_record.h"

#include "store/file_kinds.h"
#include "text/encoding.h"
#include "text/text_helpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zendra {

namespace {

constexpr std::size_t kFieldCount = 5;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "YYYY-MM-DD HH:MM:SS". Checking the shape lets the reader reject a line that a torn entry ran
// into: its first field then holds more than one time.
bool isRecordTime(std::string_view text)
{
    constexpr std::string_view shape = "0000-00-00 00:00:00";
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '0' ? !isDigit(text[i]) : text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

int openRecord(const std::filesystem::path& file, int flags)
{
    // The answer of a logged-in site page may name the account; the record is its owner's alone.
    return OpenRunFile(file, flags, 0600);
}

} // namespace

std::optional<std::filesystem::path> PublishRecordFile(const RunDirectory& run, std::string_view taskName)
{
    return run.taskFile(taskName, kPublishRecordFile);
}

std::string RecordFieldText(std::string_view value)
{
    std::string text;
    text.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        const std::string_view rest = value.substr(i);
        // The C1 controls (U+0080 to U+009F, NEL among them) and the line and paragraph
        // separators U+2028 and U+2029 break lines or steer terminals as C0 controls do.
        const bool c1 = byte == 0xC2 && rest.size() >= 2 && (static_cast<unsigned char>(rest[1]) & 0xE0) == 0x80;
        const bool separator = rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9");
        if (byte < 0x20 || byte == 0x7F || c1 || separator) {
            text += ' ';
            i += c1 ? 1 : separator ? 2 : 0;
        } else {
            text += value[i];
        }
    }
    return text;
}

std::string FormatPublishRecordLine(const PublishRecordEntry& entry)
{
    return RecordFieldText(entry.time) + '\t' + RecordFieldText(entry.verdict) + '\t' + RecordFieldText(entry.title) +
           '\t' + RecordFieldText(entry.address) + '\t' +
           RecordFieldText(Utf8Prefix(entry.answer, kRecordedAnswerCharacters)) + "\r\n";
}

std::optional<PublishRecordEntry> ParsePublishRecordLine(std::string_view line)
{
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    const std::vector<std::string_view> fields = SplitAt(line, "\t");
    if (fields.size() != kFieldCount || !isRecordTime(fields[0]) || fields[1].empty()) {
        return std::nullopt;
    }
    return PublishRecordEntry{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                              std::string(fields[3]), std::string(fields[4])};
}

// Why one write() is enough: the file is opened with O_APPEND, so the kernel moves to the end and
// writes in one step, and Linux holds the file's lock for the whole write to a regular file, so
// entries of two processes (the window and a zendra-cli, or two of them) never interleave, and a
// process that dies leaves its entry whole or absent. A write comes back short only when the
// disk is full; its tail then has no line break, and the reader skips it together with the entry
// that runs into it. (Network file systems do not all keep O_APPEND's promise; a run directory
// lives on a local disk.)
bool AppendPublishRecord(const RunDirectory& run, std::string_view taskName, const PublishRecordEntry& entry)
{
    const std::optional<std::filesystem::path> file = PublishRecordFile(run, taskName);
    if (!file) {
        return false;
    }
    const std::string bytes = EncodeFileText(FormatPublishRecordLine(entry));
    const int fd = openRecord(*file, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) {
        return false;
    }
    ssize_t written = -1;
    do {
        written = ::write(fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    bool ok = written == static_cast<ssize_t>(bytes.size());
    // A post whose entry a power cut takes away would be posted again; one sync per post costs
    // milliseconds against the post's own round trip.
    ok = ::fdatasync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

std::vector<PublishRecordEntry> ReadPublishRecord(const RunDirectory& run, std::string_view taskName)
{
    std::vector<PublishRecordEntry> entries;
    const std::optional<std::filesystem::path> file = PublishRecordFile(run, taskName);
    if (!file) {
        return entries;
    }
    const std::optional<std::string> bytes = ReadFileBytes(*file);
    if (!bytes) {
        return entries;
    }
    // Split before decoding: GBK and GB18030 never use a line-break byte inside a character, so a
    // broken character stays within its line. The piece after the last line break is an entry
    // still being written, or the tail of a failed one.
    std::vector<std::string_view> lines = SplitAt(*bytes, "\n");
    lines.pop_back();
    for (const std::string_view line : lines) {
        if (std::optional<PublishRecordEntry> entry = ParsePublishRecordLine(DecodeFileText(line))) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

bool PublishedBefore(const RunDirectory& run, std::string_view taskName, std::string_view title)
{
    const std::string stored = RecordFieldText(title);
    for (const PublishRecordEntry& entry : ReadPublishRecord(run, taskName)) {
        if (entry.verdict == kVerdictSucceeded && entry.title == stored) {
            return true;
        }
    }
    return false;
}

} // namespace zendra
