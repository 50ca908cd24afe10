#pragma once

#include "rewrite/service_settings.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

namespace zendra {

// A rewrite service of the program's own, for a user whose settings name this machine and who runs
// no service there: the program starts zendra-rewrited for as long as it runs itself.

// 127.0.0.1, localhost or ::1 (with or without brackets).
bool IsThisMachine(std::string_view host);

// What answers at host:port: nothing (the connection is refused), a rewrite service (its health
// check says "ok"), or something else (another program holds the port).
enum class PortAnswer { Nothing, RewriteService, SomethingElse };
PortAnswer ProbeRewritePort(std::string_view host, int port);

// zendra-rewrited beside the running program: bin/ of the installed layout and of the build.
std::filesystem::path BundledServiceProgram();

struct LocalServiceOutcome {
    enum class Status {
        NotLocal,       // the primary host is another machine: nothing to start
        AlreadyRunning, // a service answers there already (a system service, or ours): used as it is
        Started,        // ours, started now and answering
        PortTaken,      // another program answers on the port
        NoProgram,      // no zendra-rewrited beside the program
        Failed,         // it ended or did not answer in time; reason says why
    };
    Status status = Status::NotLocal;
    std::string address; // host:port
    std::string reason;
};

// The outcome as the status bar says it; empty for NotLocal and AlreadyRunning, which need no word.
std::string LocalServiceText(const LocalServiceOutcome& outcome);

// The program's own service process. Safe from any thread; the destructor stops it.
class LocalService {
public:
    // Loading the dictionaries takes about two seconds; a slow disk may take many more.
    static constexpr std::chrono::seconds kStartDeadline{60};

    explicit LocalService(std::filesystem::path program);
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    // When the settings' primary host is this machine and nothing answers on its port, starts the
    // program there with the settings' key and waits for its health check, at most until the
    // deadline or a stop request. The key reaches it in a file only the owner can read, removed once
    // the service has read it: a command line is visible to every user. A service of ours started
    // with other settings is stopped first.
    LocalServiceOutcome ensure(const ServiceSettings& settings, std::chrono::milliseconds deadline,
                               std::stop_token stop = {});
    // SIGTERM, and after a grace period SIGKILL; returns once the process has ended.
    void stop();
    bool running() const;
    pid_t pid() const;

private:
    void stopLocked();
    // After the process has ended.
    void forget();

    const std::filesystem::path m_program;
    mutable std::mutex m_mutex;
    pid_t m_pid = -1;
    int m_lifeline = -1;  // the pipe's write end; the service stops when it closes
    std::string m_listen; // what it was started on
    std::string m_key;    // and with which key
};

} // namespace zendra
