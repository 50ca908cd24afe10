#pragma once

#include "store/run_directory.h"

#include <stop_token>
#include <string_view>

namespace zendra {

// The task's publish record. Its file is only ever appended to, never replaced, so it is also
// the one file of a task folder whose lock every program can share (a settings file is replaced
// by rename, and a lock on the old file would guard nothing).
inline constexpr std::string_view kPublishRecordFile = "发布记录.txt";

// Keeps every other program and thread out of the task's shared read-modify-writes while it is
// held: looking up, posting and recording a title, taking picture addresses. Waits for the holder
// (whose work ends within its time-outs) unless stop is requested. Holds nothing when the record
// file cannot be opened or created, or the name is not a plain file name.
//
// The lock belongs to this object, not to the thread: a second TaskLock on the same task in the
// same process waits for the first like any other program, so a thread must not take it twice.
class TaskLock {
public:
    TaskLock(const RunDirectory& run, std::string_view taskName, std::stop_token stop = {});
    ~TaskLock();
    TaskLock(const TaskLock&) = delete;
    TaskLock& operator=(const TaskLock&) = delete;

    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

} // namespace zendra
