#pragma once

// A site whose publishing page parses what it is sent with Python's own parsers, as a real site's
// form handling would: a url-encoded body with urllib.parse, a JSON body with json.loads, both in
// the site's encoding. It writes the fields it read to a file and answers "发布成功" in its encoding,
// without naming a charset, or "错误" when the body did not parse. The page's own address says the
// site's encoding: "/post.php?enc=gbk" or "/post.php?enc=utf-8".

#include "support/ftp_server.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace zendra::test_support {

inline constexpr std::string_view kFormEchoScript = R"PY(
import json, sys, urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

record = sys.argv[1]

class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        encoding = query.get("enc", ["utf-8"])[0]
        kind = self.headers.get_content_type()
        try:
            if kind == "application/json":
                fields = json.loads(body.decode(encoding, errors="strict"))
            else:
                # As a site's form handling reads it: raw bytes in the site's encoding are taken too.
                fields = dict(urllib.parse.parse_qsl(body.decode(encoding), keep_blank_values=True,
                                                     encoding=encoding, errors="strict"))
            answer = "发布成功"
        except Exception as error:
            fields = {"error": repr(error)}
            answer = "错误"
        with open(record, "wb") as out:
            out.write(("type\0" + kind + "\0").encode("utf-8"))
            for name, value in fields.items():
                out.write((name + "\0" + str(value) + "\0").encode("utf-8"))
        data = answer.encode(encoding)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass

server = HTTPServer(("127.0.0.1", 0), Handler)
print("listening on 127.0.0.1:%d" % server.server_port, flush=True)
server.serve_forever()
)PY";

class FormEchoServer {
public:
    FormEchoServer()
    {
        writeBytes(m_dir / "site.py", kFormEchoScript);
        std::vector<std::string> args = {SystemPython(), (m_dir / "site.py").string(), recordPath().string()};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const std::string logPath = (m_dir / "site.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);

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
    ~FormEchoServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    FormEchoServer(const FormEchoServer&) = delete;
    FormEchoServer& operator=(const FormEchoServer&) = delete;

    // 0 when the server did not start; log() says why.
    int port() const { return m_port; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string log() const { return readBytes(m_dir / "site.log"); }

    // What the last post's body parsed to, as UTF-8: "type" is its Content-Type without
    // parameters, the other names are its fields; "error" when it did not parse.
    std::map<std::string, std::string> fields() const
    {
        const std::string bytes = readBytes(recordPath());
        std::map<std::string, std::string> parsed;
        std::size_t at = 0;
        while (at < bytes.size()) {
            const std::size_t nameEnd = bytes.find('\0', at);
            const std::size_t valueEnd = nameEnd == std::string::npos ? nameEnd : bytes.find('\0', nameEnd + 1);
            if (valueEnd == std::string::npos) {
                break;
            }
            parsed[bytes.substr(at, nameEnd - at)] = bytes.substr(nameEnd + 1, valueEnd - nameEnd - 1);
            at = valueEnd + 1;
        }
        return parsed;
    }

private:
    std::filesystem::path recordPath() const { return m_dir / "fields.bin"; }

    TempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace zendra::test_support
