#pragma once

// A real FTP server (pyftpdlib, run by the system's python) on a free port of 127.0.0.1, for the
// FTP client's tests and its benchmark. One user whose login folder is home(); inside it a folder
// "locked" where that user may list but not write. The server writes a line to its event file for
// each connection and each login, so a test can count how often the client logged in.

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
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace zendra::test_support {

inline constexpr std::string_view kFtpServerScript = R"PY(
import argparse, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
for name in ("--home", "--user", "--password", "--events", "--locked", "--tls-cert"):
    parser.add_argument(name)
parser.add_argument("--idle-timeout", type=float, default=300)
parser.add_argument("--read-limit", type=int, default=0)
args = parser.parse_args()
logging.basicConfig(level=logging.WARNING)

authorizer = DummyAuthorizer()
authorizer.add_user(args.user, args.password, args.home, perm="elradfmwMT")
authorizer.override_perm(args.user, args.locked, perm="elr", recursive=True)

if args.tls_cert:
    # Signed by itself: a client that checks certificates must refuse it.
    from OpenSSL import crypto
    key = crypto.PKey()
    key.generate_key(crypto.TYPE_RSA, 2048)
    cert = crypto.X509()
    cert.get_subject().CN = "127.0.0.1"
    cert.set_serial_number(1)
    cert.gmtime_adj_notBefore(-3600)
    cert.gmtime_adj_notAfter(3600)
    cert.set_issuer(cert.get_subject())
    cert.set_pubkey(key)
    cert.sign(key, "sha256")
    with open(args.tls_cert, "wb") as out:
        out.write(crypto.dump_certificate(crypto.FILETYPE_PEM, cert))
        out.write(crypto.dump_privatekey(crypto.FILETYPE_PEM, key))

events = open(args.events, "a", buffering=1)

class Handler(TLS_FTPHandler if args.tls_cert else FTPHandler):
    authorizer = authorizer
    auth_failed_timeout = 0
    timeout = args.idle_timeout
    def on_connect(self):
        events.write("connect\n")
    def on_login(self, username):
        events.write("login\n")

if args.tls_cert:
    Handler.certfile = args.tls_cert
if args.read_limit:
    class SlowReader(ThrottledDTPHandler):
        read_limit = args.read_limit
    Handler.dtp_handler = SlowReader

server = FTPServer(("127.0.0.1", 0), Handler)
print("listening on 127.0.0.1:%d" % server.socket.getsockname()[1], flush=True)
# A fixed poll interval: left to itself, the loop waits for the next socket event when a timer is
# already due (a zero wait means "for ever" to its epoll), so the idle time-out would never fire.
server.serve_forever(timeout=0.05, handle_exit=True)
)PY";

struct FtpServerOptions {
    // The server closes a control connection idle this long.
    double idleTimeoutSeconds = 300;
    // Uploads are read at most this fast; 0 for no limit.
    int readBytesPerSecond = 0;
    // Explicit TLS with a self-signed certificate.
    bool tls = false;
};

// The Debian python, as "command -p python3" finds it: the system's default PATH, not the caller's.
inline std::string SystemPython()
{
    std::string path(::confstr(_CS_PATH, nullptr, 0), '\0');
    ::confstr(_CS_PATH, path.data(), path.size());
    path.resize(path.find('\0'));
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = dir + "/python3";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "/usr/bin/python3";
}

class FtpServer {
public:
    static constexpr const char* kUser = "zendra";
    static constexpr const char* kPassword = "s3cr3t-口令";

    explicit FtpServer(FtpServerOptions options = {})
    {
        std::filesystem::create_directories(home() / "locked");
        writeBytes(m_dir / "server.py", kFtpServerScript);
        std::vector<std::string> args = {SystemPython(),   (m_dir / "server.py").string(),
                                         "--home",         home().string(),
                                         "--user",         kUser,
                                         "--password",     kPassword,
                                         "--events",       eventsPath().string(),
                                         "--locked",       (home() / "locked").string(),
                                         "--idle-timeout", std::to_string(options.idleTimeoutSeconds),
                                         "--read-limit",   std::to_string(options.readBytesPerSecond)};
        if (options.tls) {
            args.push_back("--tls-cert");
            args.push_back((m_dir / "server.pem").string());
        }
        start(args);
    }
    ~FtpServer() { kill(); }
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // 0 when the server did not start; log() says why.
    int port() const { return m_port; }
    std::filesystem::path home() const { return m_dir.path() / "home"; }
    std::string log() const { return readBytes(m_dir / "server.log"); }

    int logins() const { return countEvents("login"); }
    int connections() const { return countEvents("connect"); }

    // The process freezes: connections are still accepted by the system, but nothing answers.
    void pause() { sendSignal(SIGSTOP); }
    void resume() { sendSignal(SIGCONT); }

    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    std::filesystem::path eventsPath() const { return m_dir / "events.txt"; }

    void sendSignal(int number) const
    {
        if (m_pid > 0) {
            ::kill(m_pid, number);
        }
    }

    int countEvents(std::string_view kind) const
    {
        std::istringstream lines(readBytes(eventsPath()));
        int count = 0;
        for (std::string line; std::getline(lines, line);) {
            count += line == kind ? 1 : 0;
        }
        return count;
    }

    void start(std::vector<std::string>& args)
    {
        const std::string logPath = (m_dir / "server.log").string();
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);

        // The line comes after the socket listens, so the port accepts connections once it is read.
        const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            std::smatch match;
            const std::string text = log();
            if (std::regex_search(text, match, listening)) {
                m_port = std::stoi(match[1].str());
                return;
            }
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    TempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

// A port of 127.0.0.1 where nothing listens, for as long as this lives: the socket holds the port
// without listening, so no other program can take it meanwhile and connections are refused.
class ClosedPort {
public:
    ClosedPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~ClosedPort() { ::close(m_fd); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace zendra::test_support
