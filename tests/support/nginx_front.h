#pragma once

// A real nginx in front of services on loopback, configured from the file we ship
// (deploy/nginx/zendra-rewrited.conf) with only the addresses changed, so that what runs is
// what an operator installs. Shared by the deploy test and the load benchmark.

#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef ZENDRA_NGINX_CONF
#error "ZENDRA_NGINX_CONF must name deploy/nginx/zendra-rewrited.conf"
#endif

extern char** environ;

namespace zendra::test_support {

inline constexpr const char* kNginxPath = "/usr/sbin/nginx";

inline bool NginxAvailable()
{
    return ::access(kNginxPath, X_OK) == 0;
}

struct FrontConfig {
    std::string text;
    std::string error; // what the shipped file lacks; empty when text is usable
};

// What follows the first argument of a directive: " max_fails=3;" of "server ADDRESS max_fails=3;".
inline std::string AfterFirstArgument(std::string_view directive)
{
    std::string_view rest = directive.substr(std::min(directive.find(' '), directive.size()));
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    return std::string(rest.substr(std::min(rest.find_first_of(" ;"), rest.size())));
}

// The shipped file with a test's addresses: its upstream server lines become one line per port
// of 127.0.0.1, each with the parameters of the first shipped line; its listen line becomes
// 127.0.0.1:listenPort; its access log goes to accessLog. Everything else stays as shipped.
inline FrontConfig FrontConfigFor(std::string_view shipped, const std::vector<int>& upstreamPorts, int listenPort,
                                  const std::filesystem::path& accessLog)
{
    FrontConfig config;
    bool inUpstream = false;
    bool serversDone = false;
    bool listenDone = false;
    bool accessLogDone = false;
    std::istringstream lines{std::string(shipped)};
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find_first_not_of(" \t");
        const std::string_view code =
            start == std::string::npos ? std::string_view() : std::string_view(line).substr(start);
        const std::string indent = line.substr(0, start == std::string::npos ? 0 : start);
        if (code.starts_with('#') || code.empty()) {
            config.text += line + "\n";
        } else if (code.starts_with("upstream ")) {
            inUpstream = true;
            config.text += line + "\n";
        } else if (inUpstream && code.starts_with('}')) {
            inUpstream = false;
            config.text += line + "\n";
        } else if (inUpstream && code.starts_with("server ")) {
            if (!serversDone) {
                for (const int port : upstreamPorts) {
                    config.text +=
                        indent + "server 127.0.0.1:" + std::to_string(port) + AfterFirstArgument(code) + "\n";
                }
                serversDone = true;
            }
        } else if (code.starts_with("listen ")) {
            if (!listenDone) {
                config.text += indent + "listen 127.0.0.1:" + std::to_string(listenPort) + ";\n";
                listenDone = true;
            }
        } else if (code.starts_with("access_log ")) {
            config.text += indent + "access_log " + accessLog.string() + AfterFirstArgument(code) + "\n";
            accessLogDone = true;
        } else {
            config.text += line + "\n";
        }
    }
    if (!serversDone) {
        config.error = "no server line in an upstream block";
    } else if (!listenDone) {
        config.error = "no listen line";
    } else if (!accessLogDone) {
        config.error = "no access_log line";
    }
    return config;
}

// A port of 127.0.0.1 that was free a moment ago. nginx cannot take port 0 and name it, so a
// front end that loses the race for it tries another.
inline int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// nginx as the current user, everything it writes (pid, logs, temporary bodies) in a temporary
// folder, started for one test and stopped by it.
class NginxFront {
public:
    // workerProcesses 0: one per core, as "auto".
    explicit NginxFront(const std::vector<int>& upstreamPorts, int workerProcesses = 1)
    {
        const std::string shipped = readBytes(ZENDRA_NGINX_CONF);
        for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
            const int port = FreeLoopbackPort();
            const FrontConfig config = FrontConfigFor(shipped, upstreamPorts, port, accessLogPath());
            if (!config.error.empty()) {
                m_error = std::string(ZENDRA_NGINX_CONF) + ": " + config.error;
                return;
            }
            writeBytes(m_dir / "zendra-rewrited.conf", config.text);
            writeBytes(m_dir / "nginx.conf", mainConfig(workerProcesses));
            std::filesystem::remove(pidPath());
            std::filesystem::remove(m_dir / "error.log");
            if (start()) {
                m_port = port;
            } else if (errorLog().find("Address already in use") == std::string::npos) {
                break;
            }
        }
        if (m_port == 0 && m_error.empty()) {
            m_error = "nginx did not start:\n" + errorLog();
        }
    }
    ~NginxFront() { stop(); }
    NginxFront(const NginxFront&) = delete;
    NginxFront& operator=(const NginxFront&) = delete;

    // 0 when nginx did not start; error() says why.
    int port() const { return m_port; }
    const std::string& error() const { return m_error; }
    std::string accessLog() const { return readBytes(accessLogPath()); }
    std::string errorLog() const { return readBytes(m_dir / "error.log"); }

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    std::filesystem::path accessLogPath() const { return m_dir / "access.log"; }
    std::filesystem::path pidPath() const { return m_dir / "nginx.pid"; }

    std::string mainConfig(int workerProcesses) const
    {
        const std::string dir = m_dir.path().string();
        std::string text = "daemon off;\nmaster_process on;\nworker_processes " +
                           (workerProcesses > 0 ? std::to_string(workerProcesses) : std::string("auto")) + ";\n";
        // As root the workers would otherwise become nobody, who cannot enter this folder (0700).
        if (::geteuid() == 0) {
            text += "user root;\n";
        }
        text += "pid " + dir + "/nginx.pid;\nerror_log " + dir + "/error.log warn;\n";
        text += "events {\n    worker_connections 1024;\n}\n";
        text += "http {\n";
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            text += "    " + std::string(kind) + "_temp_path " + dir + "/" + kind + ";\n";
        }
        text += "    include " + dir + "/zendra-rewrited.conf;\n}\n";
        return text;
    }

    // True once the master has written its pid file, which it does after it holds its port.
    bool start()
    {
        const std::string dir = m_dir.path().string();
        std::vector<std::string> args = {kNginxPath,          "-p", dir + "/",         "-c",
                                         dir + "/nginx.conf", "-e", dir + "/error.log"};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const std::string output = dir + "/nginx.out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            m_pid = -1;
            return false;
        }
        // nginx tries a busy port for 2.5 s before it gives up.
        for (int i = 0; i < 1000; ++i) {
            if (!readBytes(pidPath()).empty()) {
                return true;
            }
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop();
        return false;
    }

    TempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_error;
};

} // namespace zendra::test_support
