#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendra {

// The settings files of a task. On disk they are GBK text (written through GB18030, which
// keeps what GBK lacks) with CR LF line ends; inside the program they are UTF-8. Reading never
// fails: a missing or unreadable file is empty content. Writing replaces a file atomically, so
// a failed write leaves the old file; it never creates a missing folder.

using PairList = std::vector<std::pair<std::string, std::string>>;
using LineList = std::vector<std::string>;

inline constexpr std::string_view kFlagOn = "真";
inline constexpr std::string_view kFlagOff = "假";

// Raw bytes of a regular file; nothing when it is missing, not a file or unreadable.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path);

// Writes bytes to a temporary file beside path, flushes it and renames it over path.
// Who may read a file we write. Private files hold a site's login cookie.
enum class FileAccess { Shared, Private };

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         FileAccess access = FileAccess::Shared);

// A file the program makes for the user (a batch article): replaced whole like a settings file,
// so a failed write leaves no half file, but not forced to disk one by one; a batch of
// thousands would otherwise spend most of its time waiting for the disk.
bool WriteOutputFile(const std::filesystem::path& path, std::string_view bytes);

// File bytes as program text: GB18030, or UTF-8/UTF-16 when a byte-order mark says so. Stray
// zero bytes are dropped so that the text after them is kept.
std::string DecodeFileText(std::string_view bytes);

// A file the user picked or wrote by hand (an article, a list to import): UTF-8, with or without
// a byte-order mark, when the bytes are UTF-8 as a whole; otherwise the GBK family every file of
// the program is written in. Most files made on Linux are UTF-8, those from Windows GBK.
std::string DecodeUserFile(std::string_view bytes);

// Program text as the bytes of a settings file.
std::string EncodeFileText(std::string_view text);

std::optional<std::string> ReadTextFile(const std::filesystem::path& path);
bool WriteTextFile(const std::filesystem::path& path, std::string_view text, FileAccess access = FileAccess::Shared);

// Splits at line breaks: CR LF, and lone LF or CR from files edited elsewhere. A final line
// break does not start another line.
std::vector<std::string_view> SplitLines(std::string_view text);

// Flag file: on only when the whole content is exactly "真". whenMissing answers for a file
// that is missing or cannot be read.
bool ReadFlagFile(const std::filesystem::path& path, bool whenMissing = false);
bool WriteFlagFile(const std::filesystem::path& path, bool on);

// Value file: the whole content, no line break added.
std::string ReadValueFile(const std::filesystem::path& path);
bool WriteValueFile(const std::filesystem::path& path, std::string_view value);

// Pair-list file: "first||second" per line. A line becomes a row only when it splits into
// exactly two non-empty parts; every other line is skipped.
PairList ParsePairList(std::string_view text);
std::string FormatPairList(const PairList& rows);
PairList ReadPairListFile(const std::filesystem::path& path);
bool WritePairListFile(const std::filesystem::path& path, const PairList& rows);

// Line-list file: every line is a row, empty lines inside the file included.
LineList ParseLineList(std::string_view text);
std::string FormatLineList(const LineList& rows);
LineList ReadLineListFile(const std::filesystem::path& path);
bool WriteLineListFile(const std::filesystem::path& path, const LineList& rows);

} // namespace zendra
