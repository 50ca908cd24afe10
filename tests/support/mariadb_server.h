#pragma once

#include "support/temp_dir.h"

#include <mysql.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zendra::test_support {

// A plain client for tests and benchmarks: seeds tables and reads them back independently of
// the code under test. Text protocol, utf8mb4.
class MariaDbClient {
public:
    using Row = std::vector<std::optional<std::string>>;

    MariaDbClient(const std::filesystem::path& socket, const std::string& user, const std::string& password,
                  const std::string& database = {})
    {
        m_mysql = mysql_init(nullptr);
        mysql_options(m_mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        if (mysql_real_connect(m_mysql, "localhost", user.c_str(), password.c_str(),
                               database.empty() ? nullptr : database.c_str(), 0, socket.c_str(), 0) == nullptr) {
            m_error = mysql_error(m_mysql);
            mysql_close(m_mysql);
            m_mysql = nullptr;
        }
    }
    ~MariaDbClient()
    {
        if (m_mysql != nullptr) {
            mysql_close(m_mysql);
        }
    }
    MariaDbClient(const MariaDbClient&) = delete;
    MariaDbClient& operator=(const MariaDbClient&) = delete;

    bool connected() const { return m_mysql != nullptr; }
    const std::string& error() const { return m_error; }

    bool exec(const std::string& sql)
    {
        if (m_mysql == nullptr || mysql_real_query(m_mysql, sql.data(), sql.size()) != 0) {
            m_error = m_mysql ? mysql_error(m_mysql) : "not connected";
            return false;
        }
        // A statement that returns rows must have them read before the next one.
        if (MYSQL_RES* result = mysql_store_result(m_mysql)) {
            mysql_free_result(result);
        }
        return true;
    }

    std::vector<Row> rows(const std::string& sql)
    {
        std::vector<Row> rows;
        if (m_mysql == nullptr || mysql_real_query(m_mysql, sql.data(), sql.size()) != 0) {
            m_error = m_mysql ? mysql_error(m_mysql) : "not connected";
            return rows;
        }
        MYSQL_RES* result = mysql_store_result(m_mysql);
        if (result == nullptr) {
            return rows;
        }
        const unsigned count = mysql_num_fields(result);
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            const unsigned long* lengths = mysql_fetch_lengths(result);
            Row values;
            for (unsigned i = 0; i < count; ++i) {
                values.push_back(row[i] ? std::optional<std::string>(std::string(row[i], lengths[i])) : std::nullopt);
            }
            rows.push_back(std::move(values));
        }
        mysql_free_result(result);
        return rows;
    }

    // A string literal for this connection's character set, quotes and backslashes escaped.
    std::string literal(const std::string& text) const
    {
        std::string escaped(text.size() * 2 + 1, '\0');
        const unsigned long length = mysql_real_escape_string(m_mysql, escaped.data(), text.data(), text.size());
        escaped.resize(length);
        return "'" + escaped + "'";
    }

private:
    MYSQL* m_mysql = nullptr;
    std::string m_error;
};

// A MariaDB server from Debian's mariadb-server package, started on a socket and data folder of
// its own, without networking, and killed with the object. root has no password.
//
// Installing the system tables takes seconds; with a cache folder the installed data folder is
// kept there (under a name that changes with the server program) and copied for each server.
// When the programs are missing or the server does not come up, running() is false and whyNot()
// says why.
class MariaDbServer {
public:
    // serverOptions go to mariadbd after the ones of this class.
    explicit MariaDbServer(const std::filesystem::path& cacheFolder = {}, std::vector<std::string> serverOptions = {})
        : m_serverOptions(std::move(serverOptions))
    {
        const std::string server = findProgram({"/usr/sbin/mariadbd", "/usr/bin/mariadbd", "/usr/sbin/mysqld"});
        const std::string install = findProgram({"/usr/bin/mariadb-install-db", "/usr/bin/mysql_install_db"});
        if (server.empty() || install.empty()) {
            m_whyNot = "mariadbd or mariadb-install-db is not installed (Debian package mariadb-server)";
            return;
        }
        const passwd* user = ::getpwuid(::geteuid());
        m_user = user != nullptr ? user->pw_name : "root";
        m_data = m_dir.path() / "data";
        m_socket = m_dir.path() / "mariadb.sock";
        if (!prepareData(install, server, cacheFolder)) {
            return;
        }
        start(server);
    }
    ~MariaDbServer() { killHard(); }
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;

    bool running() const { return m_pid > 0; }
    const std::string& whyNot() const { return m_whyNot; }
    const std::filesystem::path& socket() const { return m_socket; }
    std::string log() const { return readBytes(m_dir.path() / "server.log"); }

    void killHard()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    // Small enough for a test machine; the data of a test or benchmark fits with room to spare.
    static std::vector<std::string> sizeOptions()
    {
        return {"--innodb-buffer-pool-size=64M", "--innodb-log-file-size=32M"};
    }

    static std::string findProgram(const std::vector<std::string>& candidates)
    {
        for (const std::string& candidate : candidates) {
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        return {};
    }

    // Runs a program to its end with its output in the log; its exit status, -1 when it did not
    // start or end normally.
    int runToEnd(std::vector<std::string> args) const
    {
        const pid_t pid = spawn(args);
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) {
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // orphanDies: the program is killed when the thread that started it ends, so that a test
    // that crashes leaves no server behind.
    pid_t spawn(std::vector<std::string>& args, bool orphanDies = false) const
    {
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const std::string logFile = (m_dir.path() / "server.log").string();
        if (orphanDies) {
            const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Only calls that are safe between fork and exec in a program with threads.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::dup2(null, 0);
                ::dup2(log, 1);
                ::dup2(log, 2);
                ::execv(argv[0], argv.data());
                ::_exit(127);
            }
            ::close(log);
            ::close(null);
            return pid;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    bool install(const std::string& installer, const std::filesystem::path& data) const
    {
        std::vector<std::string> args = {installer,
                                         "--no-defaults",
                                         "--datadir=" + data.string(),
                                         "--auth-root-authentication-method=normal",
                                         "--user=" + m_user,
                                         "--skip-test-db",
                                         "--skip-name-resolve"};
        for (const std::string& option : sizeOptions()) {
            args.push_back(option);
        }
        return runToEnd(args) == 0;
    }

    bool prepareData(const std::string& installer, const std::string& server, const std::filesystem::path& cacheFolder)
    {
        namespace fs = std::filesystem;
        std::error_code error;
        if (cacheFolder.empty()) {
            if (!install(installer, m_data)) {
                m_whyNot = "mariadb-install-db failed:\n" + log();
                return false;
            }
            return true;
        }
        // The installed folder belongs to one build of the server: its size and time name it.
        struct stat program {};
        ::stat(server.c_str(), &program);
        const fs::path cached = cacheFolder / ("data-" + std::to_string(program.st_size) + "-" +
                                               std::to_string(static_cast<long long>(program.st_mtime)));
        fs::create_directories(cacheFolder, error);
        // Tests run side by side: one installs, the others wait for it.
        const int lock = ::open((cacheFolder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock >= 0) {
            ::flock(lock, LOCK_EX);
        }
        if (!fs::is_directory(cached, error)) {
            const fs::path partial = cacheFolder / ("partial-" + std::to_string(::getpid()));
            fs::remove_all(partial, error);
            if (install(installer, partial)) {
                fs::rename(partial, cached, error);
            }
            fs::remove_all(partial, error);
        }
        if (lock >= 0) {
            ::close(lock);
        }
        fs::copy(cached, m_data, fs::copy_options::recursive, error);
        if (error) {
            m_whyNot = "could not install or copy the MariaDB data folder: " + error.message() + "\n" + log();
            return false;
        }
        return true;
    }

    void start(const std::string& server)
    {
        std::vector<std::string> args = {server,
                                         "--no-defaults",
                                         "--datadir=" + m_data.string(),
                                         "--socket=" + m_socket.string(),
                                         "--skip-networking",
                                         "--pid-file=" + (m_dir.path() / "mariadbd.pid").string(),
                                         "--user=" + m_user};
        for (const std::string& option : sizeOptions()) {
            args.push_back(option);
        }
        args.insert(args.end(), m_serverOptions.begin(), m_serverOptions.end());
        m_pid = spawn(args, true);
        if (m_pid <= 0) {
            m_whyNot = "mariadbd did not start";
            return;
        }
        for (int i = 0; i < 600; ++i) {
            if (MariaDbClient(m_socket, "root", "").connected()) {
                return;
            }
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_whyNot = "mariadbd ended at start-up:\n" + log();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        killHard();
        m_whyNot = "mariadbd did not take connections within 30 s:\n" + log();
    }

    std::vector<std::string> m_serverOptions;
    TempDir m_dir;
    std::filesystem::path m_data;
    std::filesystem::path m_socket;
    std::string m_user;
    pid_t m_pid = -1;
    std::string m_whyNot;
};

} // namespace zendra::test_support
