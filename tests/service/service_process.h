#pragma once

#include "support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zendra::test_support {

// A real zendra-rewrited on a free port of 127.0.0.1 (or the one given), started for one test and
// stopped by it. Its log goes to a file in a temporary folder, where the test can read it.
class ServiceProcess {
public:
    explicit ServiceProcess(std::vector<std::string> extraArgs = {}, int port = 0)
    {
        std::vector<std::string> args = {ZENDRA_REWRITED_PATH, "--listen", "127.0.0.1:" + std::to_string(port)};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        m_log = m_dir.path() / "service.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            m_pid = -1;
            return;
        }
        waitUntilListening();
    }
    ~ServiceProcess() { stop(); }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // 0 when the service never came up.
    int port() const { return m_port; }
    // -1 once it has ended.
    pid_t pid() const { return m_pid; }
    std::string log() const { return readBytes(m_log); }
    const TempDir& dir() const { return m_dir; }

    // SIGTERM, then the exit status (-1 when it did not exit normally). For a service that
    // never came up, the status it ended with.
    int stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            // A service a test held still (SIGSTOP) takes the SIGTERM only once it runs again.
            ::kill(m_pid, SIGCONT);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return m_exitCode;
    }

    // Holds the service still (SIGSTOP): connections still complete and requests still arrive,
    // but nothing is read or answered.
    void hold() const
    {
        if (m_pid <= 0) {
            return;
        }
        ::kill(m_pid, SIGSTOP);
        // The signal stops the service only when the kernel next schedules it; on a loaded machine
        // a request sent at once may still be read before that, and would then never wait unread.
        // Returns once the process is stopped ("T" in its stat line).
        const std::string stat = "/proc/" + std::to_string(m_pid) + "/stat";
        for (int tries = 0; tries < 500; ++tries) {
            std::ifstream file(stat);
            std::string line;
            std::getline(file, line);
            const std::size_t close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T') {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // True while a request sits unread at the service's port: a connection to it with bytes in
    // its receive queue (a held service has one once a client's call is on its way).
    bool requestWaiting() const
    {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line); // the heading
        while (std::getline(table, line)) {
            unsigned localPort = 0;
            unsigned state = 0;
            unsigned long unread = 0;
            if (std::sscanf(line.c_str(), " %*u: %*x:%x %*x:%*x %x %*x:%lx", &localPort, &state, &unread) == 3 &&
                static_cast<int>(localPort) == m_port && state == 0x01 && unread > 0) {
                return true;
            }
        }
        return false;
    }
    // SIGKILL, as in a crash: the service dies with the requests it holds.
    void killHard()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            m_exitCode = -1;
        }
    }

    // The exit status (-1 when it did not exit normally) if the service ends by itself within
    // the time given; nothing while it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds within)
    {
        const auto until = std::chrono::steady_clock::now() + within;
        while (m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() >= until) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_exitCode;
    }

private:
    // Loading the dictionaries takes a moment; the port is known once the log names it.
    void waitUntilListening()
    {
        const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
        for (int i = 0; i < 6000; ++i) {
            std::smatch match;
            const std::string text = log();
            if (std::regex_search(text, match, listening)) {
                m_port = std::stoi(match[1].str());
                return;
            }
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    TempDir m_dir;
    std::filesystem::path m_log;
    pid_t m_pid = -1;
    int m_port = 0;
    int m_exitCode = -1;
};

// A port of 127.0.0.1 that refuses connections for as long as this object lives: bound, never
// listening, so nobody else can take it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace zendra::test_support
