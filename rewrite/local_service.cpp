#include "rewrite/local_service.h"

#include "net/curl_handle.h"
#include "net/rewrite_wire.h"
#include "store/file_kinds.h"
#include "store/program_files.h"
#include "text/ascii.h"
#include "text/host_port.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace zendra {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A service on this machine answers its health check at once; one that takes longer is busy
// loading, or is not ours.
constexpr long kProbeConnectMs = 1000;
constexpr long kProbeTimeoutMs = 3000;
// Between two looks at a service that is still loading.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// A service given SIGTERM finishes the calls it holds within its deadline; the program does not
// wait that long when it closes.
constexpr auto kStopGrace = std::chrono::seconds(5);

// The service's log ends with why it stopped; the last line that says something.
std::string lastLine(const fs::path& log)
{
    const std::optional<std::string> bytes = ReadFileBytes(log);
    if (!bytes) {
        return {};
    }
    std::string_view text = Trim(*bytes, " \t\r\n");
    const std::size_t newline = text.find_last_of('\n');
    return std::string(newline == std::string_view::npos ? text : text.substr(newline + 1));
}

// A folder of the owner's alone for the key file and the log of a start.
std::optional<fs::path> privateFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zendra-rewrited-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::nullopt;
    }
    return fs::path(pattern);
}

// Ended by itself: its exit status, read once.
std::optional<int> reaped(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) {
        return std::nullopt;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

bool IsThisMachine(std::string_view host)
{
    const std::string lower = AsciiLower(host);
    return lower == "127.0.0.1" || lower == "localhost" || lower == "::1" || lower == "[::1]";
}

PortAnswer ProbeRewritePort(std::string_view host, int port)
{
    const std::string url = "http://" + HostPortText(host, port) + std::string(kHealthPath);
    CappedBody answer{{}, 4096, false};
    const CurlEasy handle = NewCurlEasy();
    if (!handle) {
        return PortAnswer::Nothing;
    }
    CurlSetup setup(handle.get());
    setup.set({
        {CURLOPT_URL, url.c_str()},
        {CURLOPT_NOSIGNAL, 1L},
        {CURLOPT_PROXY, ""},
        {CURLOPT_CONNECTTIMEOUT_MS, kProbeConnectMs},
        {CURLOPT_TIMEOUT_MS, kProbeTimeoutMs},
    });
    CollectBody(setup, answer);
    const CURLcode code = setup.perform();
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_off_t connectedAfter = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_CONNECT_TIME_T, &connectedAfter);
    if (code == CURLE_OK) {
        return status == 200 && Trim(answer.bytes, " \r\n") == "ok" ? PortAnswer::RewriteService
                                                                    : PortAnswer::SomethingElse;
    }
    // Refused, or never connected at all; anything that took the connection and then said nothing
    // or something that is not HTTP holds the port.
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || connectedAfter == 0) {
        return PortAnswer::Nothing;
    }
    return PortAnswer::SomethingElse;
}

fs::path BundledServiceProgram()
{
    const fs::path self = RunningProgramPath();
    return self.empty() ? fs::path() : self.parent_path() / "zendra-rewrited";
}

std::string LocalServiceText(const LocalServiceOutcome& outcome)
{
    using Status = LocalServiceOutcome::Status;
    switch (outcome.status) {
    case Status::NotLocal:
    case Status::AlreadyRunning:
        return {};
    case Status::Started:
        return "已启动本机改写服务 " + outcome.address;
    case Status::PortTaken:
        return outcome.address + " 上有别的程序在回答，不是改写服务，没有启动本机改写服务：请在“服务设置”中换一个端口";
    case Status::NoProgram:
        return "没有找到 " + outcome.reason + "，没有启动本机改写服务";
    case Status::Failed:
        return "本机改写服务 " + outcome.address + " 没有启动：" + outcome.reason;
    }
    return {};
}

LocalService::LocalService(fs::path program) : m_program(std::move(program))
{
}

LocalService::~LocalService()
{
    stop();
}

LocalServiceOutcome LocalService::ensure(const ServiceSettings& settings, std::chrono::milliseconds deadline,
                                         std::stop_token stop)
{
    using Status = LocalServiceOutcome::Status;
    LocalServiceOutcome outcome;
    const bool local = IsThisMachine(settings.primaryHost);
    // "localhost" names both address families; a client tries each, and finds the service on 127.0.0.1.
    const std::string host = AsciiLower(settings.primaryHost) == "localhost" ? "127.0.0.1" : settings.primaryHost;
    const std::string listen =
        HostPortText(host.starts_with('[') ? host.substr(1, host.size() - 2) : host, settings.primaryPort);
    {
        // Ours, on settings that no longer name it (the host, port or key changed), gives way.
        const std::lock_guard lock(m_mutex);
        if (m_pid > 0 && (!local || m_listen != listen || m_key != settings.key)) {
            stopLocked();
        }
    }
    if (!local) {
        return outcome;
    }
    outcome.address = HostPortText(settings.primaryHost, settings.primaryPort);
    switch (ProbeRewritePort(settings.primaryHost, settings.primaryPort)) {
    case PortAnswer::RewriteService:
        outcome.status = Status::AlreadyRunning;
        return outcome;
    case PortAnswer::SomethingElse:
        outcome.status = Status::PortTaken;
        return outcome;
    case PortAnswer::Nothing:
        break;
    }
    if (m_program.empty() || ::access(m_program.c_str(), X_OK) != 0) {
        outcome.status = Status::NoProgram;
        outcome.reason = m_program.empty() ? std::string("zendra-rewrited") : PathToUtf8(m_program);
        return outcome;
    }
    const std::optional<fs::path> folder = privateFolder();
    if (!folder) {
        outcome.status = Status::Failed;
        outcome.reason = "无法建立临时文件夹";
        return outcome;
    }
    const fs::path keyFile = *folder / "key";
    const fs::path log = *folder / "service.log";
    const auto cleanUp = [&] {
        std::error_code ignored;
        fs::remove_all(*folder, ignored);
    };
    // The service ends when this pipe closes: with this program, however it ends.
    std::vector<std::string> args = {PathToUtf8(m_program), "--listen", listen, "--until-stdin-closes"};
    if (!settings.key.empty()) {
        if (!WriteFileAtomically(keyFile, settings.key + "\n", FileAccess::Private)) {
            cleanUp();
            outcome.status = Status::Failed;
            outcome.reason = "无法写入密钥文件";
            return outcome;
        }
        args.insert(args.end(), {"--key-file", PathToUtf8(keyFile)});
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // Both ends close on exec, so no other program this one starts holds the pipe open.
    int lifeline[2] = {-1, -1};
    if (::pipe2(lifeline, O_CLOEXEC) != 0) {
        cleanUp();
        outcome.status = Status::Failed;
        outcome.reason = "无法建立管道";
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, lifeline[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(lifeline[0]);
    if (spawned != 0) {
        ::close(lifeline[1]);
        cleanUp();
        outcome.status = Status::Failed;
        outcome.reason = "无法运行 " + PathToUtf8(m_program);
        return outcome;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_pid = pid;
        m_lifeline = lifeline[1];
        m_listen = listen;
        m_key = settings.key;
    }
    const Clock::time_point until = Clock::now() + deadline;
    for (;;) {
        if (ProbeRewritePort(settings.primaryHost, settings.primaryPort) == PortAnswer::RewriteService) {
            // It has read its key; the file goes. The log stays open to it, unnamed.
            cleanUp();
            outcome.status = Status::Started;
            return outcome;
        }
        {
            const std::lock_guard lock(m_mutex);
            if (m_pid != pid) {
                // Stopped meanwhile (the program closes).
                cleanUp();
                outcome.status = Status::Failed;
                outcome.reason = "已停止";
                return outcome;
            }
            if (const std::optional<int> exit = reaped(pid)) {
                m_pid = -1;
                const std::string why = lastLine(log);
                cleanUp();
                outcome.status = Status::Failed;
                outcome.reason = why.empty() ? "退出码 " + std::to_string(*exit) : why;
                return outcome;
            }
            if (stop.stop_requested() || Clock::now() >= until) {
                const bool late = !stop.stop_requested();
                stopLocked();
                cleanUp();
                outcome.status = Status::Failed;
                outcome.reason = late ? "没有在 " + std::to_string(deadline.count() / 1000) + " 秒内回答" : "已停止";
                return outcome;
            }
        }
        // Not under the lock: stop() must not wait for this look.
        std::this_thread::sleep_for(kPollInterval);
    }
}

void LocalService::stop()
{
    const std::lock_guard lock(m_mutex);
    stopLocked();
}

void LocalService::stopLocked()
{
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, SIGTERM);
    const Clock::time_point until = Clock::now() + kStopGrace;
    while (!reaped(m_pid)) {
        if (Clock::now() >= until) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    forget();
}

void LocalService::forget()
{
    m_pid = -1;
    if (m_lifeline >= 0) {
        ::close(m_lifeline);
        m_lifeline = -1;
    }
    m_listen.clear();
    m_key.clear();
}

bool LocalService::running() const
{
    const std::lock_guard lock(m_mutex);
    return m_pid > 0;
}

pid_t LocalService::pid() const
{
    const std::lock_guard lock(m_mutex);
    return m_pid;
}

} // namespace zendra
