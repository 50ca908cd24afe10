#include "store/folder_probe.h"

#include "store/run_directory.h"
#include "text/ascii.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace zendra {

bool FolderAcceptsFiles(const std::filesystem::path& folder)
{
    // A name of its own for each probe, created only if nothing stands there: a fixed name could
    // be a link someone left in the folder, and the probe would empty the file it points at.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path probe =
        folder / (".probe-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp");
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ssize_t written = -1;
    do {
        written = ::write(fd, "\x02\x03\x04", 3);
    } while (written < 0 && errno == EINTR);
    const bool closed = ::close(fd) == 0;
    ::unlink(probe.c_str());
    return written == 3 && closed;
}

bool ProbeFolder(std::string_view folderPath)
{
    folderPath = Trim(folderPath, " ");
    return !folderPath.empty() && FolderAcceptsFiles(PathFromUtf8(folderPath));
}

} // namespace zendra
