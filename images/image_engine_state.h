#pragma once

#include "images/ftp_client.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace zendra {

// What the image engine keeps while the program runs, beside its window: the FTP connection,
// the download count that numbers collected files, and which local files reached the server.
// The window comes and goes; this lasts until the program exits.
struct ImageEngineState {
    FtpClient ftp;
    // Images kept by collections since the count was last reset (a completed collection, or the
    // window closed by its close box).
    std::atomic<int> downloadCount{0};

    // Full local paths uploaded in this run of the program. Only these get an image address:
    // an address for a file that never reached the server would put a broken picture into an
    // article.
    void markUploaded(const std::string& path);
    bool wasUploaded(const std::string& path) const;

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_uploaded;
};

} // namespace zendra
