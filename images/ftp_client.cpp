#include "images/ftp_client.h"

#include "net/curl_handle.h"
#include "store/file_kinds.h"
#include "text/ascii.h"
#include "text/host_port.h"
#include "text/text_helpers.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zendra {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A server that does not answer the goodbye must not hold the caller of disconnect for the full
// response time-out; the connection is closed either way.
constexpr long kGoodbyeTimeoutSeconds = 2;
// How often a worker waiting for the other one's transfer looks at its stop token: waiting for
// the lock is the one wait libcurl cannot interrupt for us.
constexpr milliseconds kLockPoll{20};
// A kept control connection sits idle between uploads; probes keep routers from forgetting it.
constexpr long kKeepAliveIdleSeconds = 60;
// The longest libcurl may sit waiting without a socket or timer of its own. libcurl 7.88 opens the
// passive data connection only on its next round when the server's EPSV answer came at once, and
// its own perform waits a full second for that round: every third upload or so after the first
// hundred, 500 small files took 80 s instead of half a second.
constexpr int kPollMilliseconds = 5;

const std::string kNotConnected = "没有连接FTP服务器";
const std::string kStopped = "已停止";

struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, MultiCleanup>;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void say(std::string* reason, std::string text)
{
    if (reason != nullptr) {
        *reason = std::move(text);
    }
}

// Only fixed texts: a server's own reply could echo whatever it was sent, password included.
std::string reasonFor(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "找不到服务器";
    case CURLE_COULDNT_CONNECT:
        return "无法连接服务器";
    case CURLE_LOGIN_DENIED:
        return "用户名或密码错误";
    case CURLE_OPERATION_TIMEDOUT:
        return "服务器没有回应";
    case CURLE_ABORTED_BY_CALLBACK:
        return kStopped;
    case CURLE_USE_SSL_FAILED:
        return "服务器不支持加密连接";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return "服务器证书无效";
    case CURLE_SSL_CONNECT_ERROR:
        return "加密连接失败";
    case CURLE_REMOTE_ACCESS_DENIED:
        return "无法进入或创建远程文件夹";
    case CURLE_UPLOAD_FAILED:
        return "服务器拒绝保存文件";
    case CURLE_READ_ERROR:
    case CURLE_PARTIAL_FILE:
        return "无法完整读取本地文件";
    case CURLE_URL_MALFORMAT:
        return "远程路径无效";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return "连接中断";
    case CURLE_FTP_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASS_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
        return "服务器的回答无法识别";
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_ACCEPT_FAILED:
        return "无法建立数据连接";
    default:
        return "FTP操作失败（错误 " + std::to_string(static_cast<int>(code)) + "）";
    }
}

// Whether a request failed on the kept connection because the server had closed it meanwhile (its
// idle time-out, a restart): the same request on a fresh connection may well succeed. libcurl does
// not always see the close before it reuses the connection; it then gets the server's parting 421
// as the answer to its first command, or nothing at all.
bool keptConnectionWasClosed(CURL* easy, CURLcode code)
{
    long newConnections = 0;
    long lastReply = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &newConnections);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &lastReply);
    if (newConnections != 0) {
        return false;
    }
    return lastReply == 421 || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING;
}

// "ftp://host:port" for the server box's text, or nothing when it is no host. An "ftp://" typed in
// front is forgiven; IPv6 addresses get their brackets.
std::string originFor(std::string_view server, long port)
{
    std::string_view host = Trim(server);
    if (StartsWithIgnoringAsciiCase(host, "ftp://")) {
        host.remove_prefix(6);
    }
    if (!host.empty() && host.back() == '/') {
        host.remove_suffix(1);
    }
    if (!IsPlainHost(host)) {
        return {};
    }
    const bool bareIpv6 = host.find(':') != std::string_view::npos && !host.starts_with('[');
    const std::string bracketed = bareIpv6 ? "[" + std::string(host) + "]" : std::string(host);
    return "ftp://" + bracketed + ":" + std::to_string(port);
}

// The URL path for a remote path: each name percent-encoded as UTF-8 bytes, the "/" between them
// kept. A leading "/" becomes "//", which libcurl reads as the server's root rather than the
// login folder.
std::string urlPathFor(std::string_view remotePath)
{
    std::string path = "/";
    bool first = true;
    for (const std::string_view name : SplitAt(remotePath, "/")) {
        if (!first) {
            path += '/';
        }
        first = false;
        path += PercentEncode(name);
    }
    return path;
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t readFromFile(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto* file = static_cast<std::FILE*>(user);
    const std::size_t read = std::fread(buffer, 1, size * count, file);
    return read == 0 && std::ferror(file) != 0 ? CURL_READFUNC_ABORT : read;
}

// The file to send and its size. The files sent lie in the run directory, which may come from
// elsewhere: they are opened as every file of it is, never through a link and only when regular.
struct LocalFile {
    File file;
    std::uintmax_t size = 0;
    bool link = false;
};
LocalFile openLocalFile(const std::filesystem::path& path)
{
#ifndef _WIN32
    const int fd = OpenRunFile(path, O_RDONLY);
    if (fd < 0) {
        return {nullptr, 0, errno == ELOOP};
    }
    struct stat status {};
    std::FILE* file = ::fstat(fd, &status) == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        ::close(fd);
        return {};
    }
    return {File(file), static_cast<std::uintmax_t>(status.st_size), false};
#else
    std::error_code error;
    const auto type = std::filesystem::symlink_status(path, error).type();
    if (type == std::filesystem::file_type::symlink) {
        return {nullptr, 0, true};
    }
    const std::uintmax_t size =
        type == std::filesystem::file_type::regular ? std::filesystem::file_size(path, error) : 0;
    if (type != std::filesystem::file_type::regular || error) {
        return {};
    }
    return {File(_wfopen(path.c_str(), L"rb")), size, false};
#endif
}

int stopWhenAsked(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::stop_token*>(data)->stop_requested() ? 1 : 0;
}

long wholeSeconds(milliseconds time)
{
    return static_cast<long>(std::max<long long>(1, (time.count() + 999) / 1000));
}

std::unique_lock<std::mutex> lockUnlessStopped(std::mutex& mutex, const std::stop_token& stop)
{
    if (!stop.stop_possible()) {
        return std::unique_lock(mutex);
    }
    std::unique_lock lock(mutex, std::try_to_lock);
    while (!lock.owns_lock() && !stop.stop_requested()) {
        std::this_thread::sleep_for(kLockPoll);
        lock.try_lock();
    }
    return lock;
}

} // namespace

struct FtpClient::State {
    CurlEasy easy;
    // Holds the kept connection between requests; the easy handle joins it for each one.
    CurlMulti multi;
    FtpLogin login;
    std::string origin;
    // Read without the lock, so that a window can ask while a worker is uploading.
    std::atomic<bool> loggedIn{false};

    // Everything every request of the connection shares. libcurl keeps the connection across
    // curl_easy_reset, so each request starts from a clean handle and still reuses it.
    CurlSetup prepare(const std::string& url, const FtpLimits& limits, Clock::time_point deadline,
                      const std::stop_token& stop)
    {
        CURL* h = easy.get();
        curl_easy_reset(h);
        const auto left = std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
        CurlSetup setup(h);
        setup.set({
            {CURLOPT_URL, url.c_str()},
            {CURLOPT_PROTOCOLS_STR, "ftp"},
            {CURLOPT_USERNAME, login.user.c_str()},
            {CURLOPT_PASSWORD, login.password.c_str()},
            {CURLOPT_PROXY, ""}, // direct connection, whatever the environment says
            {CURLOPT_NOSIGNAL, 1L},
            {CURLOPT_PATH_AS_IS, 1L}, // a ".." the user typed goes to the server as typed
            {CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(limits.connectTimeout, left).count())},
            {CURLOPT_SERVER_RESPONSE_TIMEOUT, wholeSeconds(limits.responseTimeout)},
            {CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())},
            // libcurl measures the speed over the last five seconds, so a transfer that stops
            // dead is given up that much later than the stall limit says.
            {CURLOPT_LOW_SPEED_LIMIT, 1L},
            {CURLOPT_LOW_SPEED_TIME, wholeSeconds(limits.stallTimeout)},
            {CURLOPT_TCP_KEEPALIVE, 1L},
            {CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds},
            {CURLOPT_TCP_KEEPINTVL, kKeepAliveIdleSeconds},
        });
        if (login.tls) {
            // Control and data connection both, or no transfer at all.
            setup.set({
                {CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)},
                {CURLOPT_SSL_VERIFYPEER, 1L},
                {CURLOPT_SSL_VERIFYHOST, 2L},
            });
        }
        if (stop.stop_possible()) {
            // libcurl asks about once a second, also while the server is silent.
            curl_xferinfo_callback stopped = stopWhenAsked;
            setup.set({
                {CURLOPT_NOPROGRESS, 0L},
                {CURLOPT_XFERINFODATA, static_cast<const void*>(&stop)},
                {CURLOPT_XFERINFOFUNCTION, stopped},
            });
        }
        return setup;
    }

    // One request, the handle's options already set.
    CURLcode perform(const CurlSetup& setup)
    {
        if (!setup.ok()) {
            return setup.code();
        }
        CURL* h = easy.get();
        if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
            return CURLE_FAILED_INIT;
        }
        CURLcode result = CURLE_FAILED_INIT;
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                break;
            }
            if (running == 0) {
                int left = 0;
                while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                    if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
                        result = message->data.result;
                    }
                }
                break;
            }
            if (curl_multi_poll(multi.get(), nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) {
                break;
            }
        }
        curl_multi_remove_handle(multi.get(), h);
        return result;
    }

    // Says goodbye on the open connection (if any) and forgets the login.
    void drop()
    {
        if (easy && multi) {
            // What the last request pointed libcurl at (its stop token, file, command list) is gone
            // by now. libcurl says goodbye with the time-outs of the handle it saw last, so it sees
            // this one once more with a short wait for the answer.
            curl_easy_reset(easy.get());
            curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy.get(), CURLOPT_SERVER_RESPONSE_TIMEOUT, kGoodbyeTimeoutSeconds);
            if (curl_multi_add_handle(multi.get(), easy.get()) == CURLM_OK) {
                curl_multi_remove_handle(multi.get(), easy.get());
            }
        }
        multi.reset();
        easy.reset();
        std::fill(login.password.begin(), login.password.end(), '\0');
        login = {};
        origin.clear();
        loggedIn = false;
    }
};

FtpClient::FtpClient(FtpLimits limits) : m_limits(limits), m_state(std::make_unique<State>())
{
}

FtpClient::~FtpClient()
{
    disconnect();
}

bool FtpClient::connect(const FtpLogin& login, std::string* reason, std::stop_token stop)
{
    const std::unique_lock lock = lockUnlessStopped(m_mutex, stop);
    if (!lock.owns_lock() || stop.stop_requested()) {
        say(reason, kStopped);
        return false;
    }
    m_state->drop();
    if (login.port < 1 || login.port > 65535) {
        say(reason, "端口无效");
        return false;
    }
    const std::string origin = originFor(login.server, login.port);
    if (origin.empty()) {
        say(reason, "服务器地址无效");
        return false;
    }
    m_state->easy = NewCurlEasy();
    m_state->multi.reset(curl_multi_init());
    if (!m_state->easy || !m_state->multi) {
        m_state->drop();
        say(reason, "无法初始化网络组件");
        return false;
    }
    m_state->login = login;
    m_state->origin = origin;

    // Asking for the login folder without a body logs in and stops: USER, PASS, PWD. The connection
    // stays open for the uploads.
    CurlSetup setup = m_state->prepare(origin + "/", m_limits, Clock::now() + m_limits.totalTimeout, stop);
    const CURLcode result = m_state->perform(setup.set({{CURLOPT_NOBODY, 1L}}));
    if (result != CURLE_OK) {
        // A time-out before any connection is a host that cannot be reached (a firewall that drops
        // the attempt); after it, a server that took the connection and then said nothing.
        long connections = 0;
        curl_easy_getinfo(m_state->easy.get(), CURLINFO_NUM_CONNECTS, &connections);
        say(reason, result == CURLE_OPERATION_TIMEDOUT && connections == 0 ? "连接服务器超时" : reasonFor(result));
        m_state->drop();
        return false;
    }
    m_state->loggedIn = true;
    return true;
}

bool FtpClient::connected() const
{
    return m_state->loggedIn;
}

bool FtpClient::upload(const std::filesystem::path& localFile, std::string_view remotePath, std::stop_token stop,
                       std::string* reason)
{
    const auto deadline = Clock::now() + m_limits.totalTimeout;
    const std::unique_lock lock = lockUnlessStopped(m_mutex, stop);
    if (!lock.owns_lock() || stop.stop_requested()) {
        say(reason, kStopped);
        return false;
    }
    if (!m_state->loggedIn) {
        say(reason, kNotConnected);
        return false;
    }
    // A line break would end the command and start another; libcurl refuses it too, but only after
    // giving up the connection.
    const bool controlBytes = std::any_of(remotePath.begin(), remotePath.end(),
                                          [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    if (remotePath.empty() || remotePath.ends_with('/') || controlBytes) {
        say(reason, "远程路径无效");
        return false;
    }
    const LocalFile local = openLocalFile(localFile);
    if (!local.file) {
        say(reason, local.link ? "本地文件是符号链接，不上传" : "无法读取本地文件");
        return false;
    }
    const File& file = local.file;
    const std::uintmax_t size = local.size;

    const std::string url = m_state->origin + urlPathFor(remotePath);
    // Servers that read names in a local code page until told otherwise; one that knows only
    // UTF-8 refuses the command, which changes nothing.
    curl_slist* utf8On = nullptr;
    if (!isAscii(remotePath)) {
        utf8On = curl_slist_append(nullptr, "*OPTS UTF8 ON");
    }
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> quote(utf8On, curl_slist_free_all);

    CURLcode result = CURLE_OK;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::rewind(file.get());
        CurlSetup setup = m_state->prepare(url, m_limits, deadline, stop);
        curl_read_callback read = readFromFile;
        setup.set({
            {CURLOPT_UPLOAD, 1L},
            {CURLOPT_TRANSFERTEXT, 0L}, // image bytes, never line-end conversion
            {CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size)},
            {CURLOPT_READFUNCTION, read},
            {CURLOPT_READDATA, static_cast<void*>(file.get())},
            {CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY)},
        });
        if (quote) {
            setup.set({{CURLOPT_QUOTE, quote.get()}});
        }
        result = m_state->perform(setup);
        if (result == CURLE_OK) {
            return true;
        }
        if (!keptConnectionWasClosed(setup.handle(), result) || stop.stop_requested() || Clock::now() >= deadline) {
            break;
        }
    }
    say(reason, reasonFor(result));
    return false;
}

void FtpClient::disconnect()
{
    std::lock_guard lock(m_mutex);
    m_state->drop();
}

} // namespace zendra
