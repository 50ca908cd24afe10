#pragma once

#include "batch/database_batch.h"
#include "batch/database_connection.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace zendra {

// The key of the last row done, as the database gave it, in the settings file of the run
// directory (a section per database and table, see DatabaseResumeKey).
std::optional<DatabaseValue> ReadResumeValue(const RunDirectory& run, const DatabaseSettings& settings);
// Remembers key, or forgets the point with nullptr. False when the file could not be written.
bool WriteResumeValue(const RunDirectory& run, const DatabaseSettings& settings, const DatabaseValue* key);

// Notes the last row done on a thread of its own. Each note is a durable replacement of the
// settings file and waits for the disk: 4 ms a flush on the machine measured, as long as a
// rewrite, and the run would wait for it after every row. Only the newest key counts, so keys
// noted while a write is under way fold into the next write: a crash costs the rows noted since
// the last write ended (one or two), which a continue then takes again.
class ResumeNotes {
public:
    ResumeNotes(const RunDirectory& run, const DatabaseSettings& settings);
    ~ResumeNotes();
    ResumeNotes(const ResumeNotes&) = delete;
    ResumeNotes& operator=(const ResumeNotes&) = delete;

    void note(const DatabaseValue& key);
    // Waits until the newest key is on disk; false when any write failed.
    bool finish();

private:
    void work(std::stop_token stop);

    const RunDirectory& m_run;
    const DatabaseSettings& m_settings;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::condition_variable m_idle;
    std::optional<DatabaseValue> m_pending;
    bool m_writing = false;
    bool m_failed = false;
    std::jthread m_thread; // last: started once everything it uses is there
};

// A key as the log and the window show it: its text, bytes in hexadecimal after "0x".
std::string DatabaseKeyText(const DatabaseValue& key);

} // namespace zendra
