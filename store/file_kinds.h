#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendra {

// The settings files of a task. On disk they are GBK text (written through GB18030, which
// keeps what GBK lacks) with CR LF line ends; inside the program they are UTF-8. People edit
// them by hand too, and an editor may save them as UTF-8, so reading takes either (see
// DecodeUserFile). Reading never fails: a missing or unreadable file is empty content. Writing
// replaces a file atomically, so a failed write leaves the old file; it never creates a missing
// folder.

using PairList = std::vector<std::pair<std::string, std::string>>;
using LineList = std::vector<std::string>;

inline constexpr std::string_view kFlagOn = "真";
inline constexpr std::string_view kFlagOff = "假";

// The files of the run directory are opened without following symbolic links, and only when they
// are regular files: task folders are passed around as templates, and a link planted under one of
// our names would have the program read a file of the user's into a post, or write a site's answer
// into one. A refused file is named once per process through the reporter, which writes to
// standard error until a front end sets its own (the window shows it). Files the user picks
// (an article, a list to import, batch sources) follow links as any program does.
using RefusedFileReporter = std::function<void(const std::string& message)>;
void SetRefusedFileReporter(RefusedFileReporter reporter);
// "“PATH”是符号链接……" or "“PATH”不是普通文件……".
std::string RefusedFileMessage(const std::filesystem::path& path, bool symbolicLink);
// Names a refused file through the reporter, once per path.
void ReportRefusedFile(const std::filesystem::path& path, bool symbolicLink);

#ifndef _WIN32
// open(2) for a file of the run directory: never through a link, and refused (the descriptor
// closed, -1 returned, the file reported) when what it opened is not a regular file. A missing
// file is -1 with errno ENOENT and no report. mode applies when O_CREAT is in flags.
int OpenRunFile(const std::filesystem::path& path, int flags, unsigned mode = 0600);
#endif

// Raw bytes of a regular file of the run directory; nothing when it is missing, a link, not a
// file or unreadable.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path);
// The same for a file the user picked: links are followed.
std::optional<std::string> ReadPickedFileBytes(const std::filesystem::path& path);

// Writes bytes to a temporary file beside path, flushes it and renames it over path. Something
// other than a regular file under that name (a link, a folder) is refused and reported.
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

// A file the user picked or wrote by hand (an article, a list to import, any settings file): UTF-8
// when the bytes are UTF-8 as a whole and say so, by a byte-order mark or by holding a character
// from U+0800 up (every Chinese character and punctuation mark is one); otherwise the GBK family
// every file of the program is written in. Most files made on Linux are UTF-8, those from Windows
// GBK. Stray zero bytes are dropped first, as DecodeFileText does.
//
// Bytes that are UTF-8 only for characters below U+0800 stay GBK, because short GBK Chinese often
// is such bytes: about one common character in five has GBK bytes that form a two-byte UTF-8
// sequence (one pair in thirty, measured over the 3755 most common characters), and
// 图片, the Pictures folder of Chinese Windows, is CD BC C6 AC, well-formed UTF-8 for U+037C
// U+01AC; a list of picture paths would read as that. A UTF-8 file of Latin accents alone without
// a mark is the price, and rare in a Chinese program. What the program writes therefore still
// reads as GBK.
std::string DecodeUserFile(std::string_view bytes);

// Program text as the bytes of a settings file.
std::string EncodeFileText(std::string_view text);

// A text file of the program, decoded as a file written by hand (DecodeUserFile).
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
