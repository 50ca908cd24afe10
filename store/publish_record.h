#pragma once

#include "store/run_directory.h"
#include "store/task_lock.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// Every post a task makes leaves one line in the task's publish record, so that the same article
// is not posted twice and the user can see what each site answered. The file is GBK text like
// every file of the program, one entry per line ending in CR LF, the five fields separated by
// tabs: time, verdict, title, address, answer. It never holds the form data, and with it no
// cookie and no password.

inline constexpr std::string_view kVerdictSucceeded = "成功";
inline constexpr std::string_view kVerdictFailed = "失败";

// Enough of a site's answer to recognise its message, and short enough that an entry stays a line
// one can read.
inline constexpr std::size_t kRecordedAnswerCharacters = 200;

struct PublishRecordEntry {
    std::string time;    // local time, "YYYY-MM-DD HH:MM:SS"
    std::string verdict; // kVerdictSucceeded, kVerdictFailed
    std::string title;
    std::string address; // where the post went
    std::string answer;  // the site's answer as decoded text

    bool operator==(const PublishRecordEntry&) const = default;
};

// The task's record file; nothing for a task name that is not a plain file name.
std::optional<std::filesystem::path> PublishRecordFile(const RunDirectory& run, std::string_view taskName);

// A value as it is stored: tabs, line breaks and other control characters become spaces, so that
// a value can neither end its field nor its line.
std::string RecordFieldText(std::string_view value);

// One entry as a line of program text, CR LF included: every field through RecordFieldText, the
// answer first cut to kRecordedAnswerCharacters characters.
std::string FormatPublishRecordLine(const PublishRecordEntry& entry);
// One line without its line break; nothing when it is not an entry (a torn or foreign line).
std::optional<PublishRecordEntry> ParsePublishRecordLine(std::string_view line);

// Adds an entry at the end of the task's record, creating the file when it is missing (never the
// task folder). Safe against other writers and crashes: the entry is whole or absent. False when
// the name is not a plain file name or the entry could not be written.
bool AppendPublishRecord(const RunDirectory& run, std::string_view taskName, const PublishRecordEntry& entry);

// The entries in the order they were written; lines that are no entry are skipped. A missing or
// unreadable file, or a name that is not a plain file name, gives none.
std::vector<PublishRecordEntry> ReadPublishRecord(const RunDirectory& run, std::string_view taskName);

// Whether the task has already posted this exact title with success (compared as stored, see
// RecordFieldText).
bool PublishedBefore(const RunDirectory& run, std::string_view taskName, std::string_view title);

// Keeps other posts for the same task out while one is looked up, posted and recorded, whichever
// program makes them: otherwise two programs could both find a title unpublished and both post
// it. It is the task's lock (task_lock.h), which the picture addresses share.
using PublishRecordLock = TaskLock;

} // namespace zendra
