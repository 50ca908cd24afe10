#include "store/task_lock.h"

#include "store/file_kinds.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace zendra {

TaskLock::TaskLock(const RunDirectory& run, std::string_view taskName, std::stop_token stop)
{
    const std::optional<std::filesystem::path> file = run.taskFile(taskName, kPublishRecordFile);
    if (!file) {
        return;
    }
    // The answer of a logged-in site page may name the account; the record is its owner's alone.
    m_fd = OpenRunFile(*file, O_RDWR | O_APPEND | O_CREAT, 0600);
    if (m_fd < 0) {
        return;
    }
    // flock rather than fcntl locks: an fcntl lock would be dropped when any descriptor of the
    // file closes, and appending an entry opens and closes one. Polling keeps the wait stoppable;
    // a twentieth of a second is nothing beside a post.
    constexpr auto kPoll = std::chrono::milliseconds(50);
    while (!(m_held = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0)) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || stop.stop_requested()) {
            return;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

TaskLock::~TaskLock()
{
    if (m_fd >= 0) {
        ::close(m_fd); // releases the lock
    }
}

} // namespace zendra
