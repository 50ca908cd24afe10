/*
 * Runs a service as a child process for as long as an object lives, and reads the articles to send
 * to it. The constructor starts the program with its standard error going to a log in a new
 * temporary folder, then polls that log for the port. The processor time and memory figures come
 * from /proc under the child's pid, so they need a running child. The destructor stops the child,
 * waits for it and deletes the folder. A failed start throws nothing: port() stays 0, and callers
 * must check it first.
 */
#pragma once

// A rewrite service started by a benchmark on a free port of 127.0.0.1: ours or the python
// baseline. Both name their port on standard error as "listening on HOST:PORT".

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zendra::bench {

class SpawnedService {
public:
    // args is taken by value because argv points into its strings. The first must be the program's
    // path, as posix_spawn does not search PATH.
    explicit SpawnedService(std::vector<std::string> args)
    {
        // A writable array, since mkdtemp fills in the X characters in place.
        char pattern[] = "/tmp/zendra-bench-XXXXXX";
        m_log = std::string(::mkdtemp(pattern)) + "/service.log";
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const auto start = std::chrono::steady_clock::now();
        // posix_spawn returns an error number, not -1; a pid of -1 then skips both the polling
        // here and the kill in the destructor.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
        // Up to 60,000 sleeps of at least 1 ms, so a slow start gets a minute or more.
        for (int i = 0; m_pid > 0 && i < 60000; ++i) {
            std::smatch match;
            const std::string text = log();
            if (std::regex_search(text, match, listening)) {
                m_port = std::stoi(match[1].str());
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_startMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    // waitpid blocks until the child has ended and reaps it, so the log folder goes only once
    // nothing writes there. The error_code overload keeps remove_all from throwing in a
    // destructor.
    ~SpawnedService()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        std::error_code error;
        std::filesystem::remove_all(std::filesystem::path(m_log).parent_path(), error);
    }
    // A copy would stop the same process and delete the same folder a second time.
    SpawnedService(const SpawnedService&) = delete;
    SpawnedService& operator=(const SpawnedService&) = delete;

    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    double startMs() const { return m_startMs; }
    std::string log() const
    {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Processor time the service has used so far (user and system, all its threads), in seconds.
    double cpuSeconds() const
    {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t nameEnd = stat.rfind(')'); // the program's name may hold spaces
        if (nameEnd == std::string::npos) {
            return 0;
        }
        // Skips the bracket and the blank after it, so reading starts at field 3.
        std::istringstream fields(stat.substr(nameEnd + 2));
        std::string field;
        double ticks = 0;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        for (int number = 3; number <= 15 && fields >> field; ++number) {
            ticks += number >= 14 ? std::atof(field.c_str()) : 0.0;
        }
        // With 100 ticks a second, 250 user and 50 system ticks give 3.0 seconds.
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    // A field of /proc/PID/status in kB (VmRSS, VmHWM), 0 when unknown.
    long statusKb(const std::string& field) const
    {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            // The colon makes the whole field name match; atol then skips the blanks and stops
            // before "kB".
            if (line.rfind(field + ":", 0) == 0) {
                return std::atol(line.c_str() + field.size() + 1);
            }
        }
        return 0;
    }

private:
    std::string m_log;
    pid_t m_pid = -1;
    int m_port = 0;
    double m_startMs = 0;
};

// The corpus: one article per file, the title on the first line.
struct Article {
    std::string name;
    std::string title;
    std::string body;
};

inline std::vector<Article> LoadCorpus(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".txt") {
            files.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting keeps the rows in the same order from run to run.
    std::sort(files.begin(), files.end());
    std::vector<Article> articles;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string all = text.str();
        const std::size_t lineEnd = all.find('\n');
        Article article{file.stem().string(), all.substr(0, lineEnd), ""};
        // "T\nA\nB\n\n" gives title T and body "A\nB"; a file without a line break is all title.
        article.body = lineEnd == std::string::npos ? "" : all.substr(lineEnd + 1);
        while (!article.body.empty() && article.body.back() == '\n') {
            article.body.pop_back();
        }
        articles.push_back(std::move(article));
    }
    return articles;
}

} // namespace zendra::bench
