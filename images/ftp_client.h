#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

namespace zendra {

// Bounds that keep an FTP server from hanging a worker. The defaults are what the program uses;
// tests shorten them.
struct FtpLimits {
    std::chrono::milliseconds connectTimeout{15'000};
    // The server has this long to answer each command.
    std::chrono::milliseconds responseTimeout{30'000};
    // A transfer that moves nothing for this long is given up.
    std::chrono::milliseconds stallTimeout{30'000};
    // No single operation (a login, one upload) takes longer than this.
    std::chrono::milliseconds totalTimeout{600'000};
};

// Where and as whom to log in. port is the port box's value; 0 and anything above 65535 are refused
// by connect.
struct FtpLogin {
    std::string server; // host name or address, as typed
    std::string user;
    std::string password;
    long port = 21;
    // Explicit TLS (AUTH TLS on the plain port), certificates checked; plain FTP otherwise.
    bool tls = false;
};

// The image engine's one FTP connection: logged in by connect, reused by every upload, closed by
// disconnect. Passive mode. Operations from several threads take turns.
//
// Nothing here ever writes the password anywhere: not into an address, a reason or a log.
class FtpClient {
public:
    explicit FtpClient(FtpLimits limits = {});
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Logs in, and keeps the connection for the uploads. False when the server cannot be reached
    // or refuses the login; reason (when given) then says why, in Chinese, without the password:
    // the host is not known, refused the connection or could not be reached in time, the login
    // was refused, or the server took the connection and then did not answer.
    // A client already connected is disconnected first. A stop ends the attempt within about a
    // second, as a failure.
    bool connect(const FtpLogin& login, std::string* reason = nullptr, std::stop_token stop = {});
    bool connected() const;

    // Stores the local file's bytes unchanged (binary) at remotePath, relative to the login folder
    // unless it starts with "/". The remote path is sent as UTF-8. Fails when not connected, when
    // the file cannot be read, when the server refuses, or when stop is requested (within about a
    // second, also in the middle of a transfer). A connection the server closed meanwhile is made
    // again with the same login.
    bool upload(const std::filesystem::path& localFile, std::string_view remotePath, std::stop_token stop = {},
                std::string* reason = nullptr);

    // Says goodbye to the server and forgets the login; uploads fail until the next connect.
    void disconnect();

private:
    struct State;
    mutable std::mutex m_mutex;
    FtpLimits m_limits;
    std::unique_ptr<State> m_state;
};

} // namespace zendra
