#include "rewrite/rewrite_client.h"

#include "net/curl_handle.h"
#include "net/rewrite_wire.h"
#include "text/host_port.h"

#include <algorithm>

namespace zendra {

namespace {

constexpr long kConnectTimeoutMs = 3000;
constexpr long kHealthTimeoutMs = 5000;

std::string baseUrlFor(std::string_view host, int port)
{
    return "http://" + HostPortText(host, port);
}

// Settings shared by the health check and the call. The service is reached directly: a
// proxy from the environment must not see the articles or the key.
void setCommonOptions(CurlSetup& setup, const std::string& url, long timeoutMs, CappedBody& body)
{
    // The lower bound of 1 ms matters because libcurl reads a total time-out of 0 as no limit.
    // Without NOSIGNAL, libcurl may use signals for time-outs, which is unsuitable with several
    // threads.
    setup.set({
        {CURLOPT_URL, url.c_str()},
        {CURLOPT_NOSIGNAL, 1L},
        {CURLOPT_PROXY, ""},
        {CURLOPT_CONNECTTIMEOUT_MS, std::min(kConnectTimeoutMs, std::max(timeoutMs, 1L))},
        {CURLOPT_TIMEOUT_MS, std::max(timeoutMs, 1L)},
    });
    CollectBody(setup, body);
}

// The service is gone, not merely slow or refusing this one request: nothing listens, or the
// connection broke before a whole answer came back (a service killed or restarted mid-call).
bool lostService(CURLcode code)
{
    // A time-out is deliberately not among these codes: a slow service keeps its connected state.
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return true;
    default:
        return false;
    }
}

CallResult failedCall(CallFailure failure, long status = 0, std::string error = {})
{
    CallResult result;
    result.failure = failure;
    result.status = status;
    result.error = std::move(error);
    return result;
}

} // namespace

void RewriteClient::initialise(std::string key, RewriteStrength strength)
{
    const std::lock_guard lock(m_mutex);
    m_key = std::move(key);
    m_strength = strength;
}

bool RewriteClient::connect(int port, std::string_view host)
{
    if (host.empty() || port < 1 || port > 65535) {
        return false;
    }
    const std::string base = baseUrlFor(host, port);
    CappedBody answer{{}, 4096, false};
    const CurlEasy handle = NewCurlEasy();
    if (!handle) {
        return false;
    }
    CurlSetup setup(handle.get());
    setCommonOptions(setup, base + std::string(kHealthPath), kHealthTimeoutMs, answer);
    // The health check carries no key, so a wrong one shows only at the first call, as KeyRefused.
    if (setup.perform() != CURLE_OK) {
        return false;
    }
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        return false;
    }
    // Locked only after the probe succeeds: calls go on during the check, and a failed probe
    // leaves the earlier address in place.
    const std::lock_guard lock(m_mutex);
    m_baseUrl = base;
    m_lost = false;
    return true;
}

CallResult RewriteClient::call(std::string_view request, int timeoutMs, const CallOptions& options) const
{
    std::string base;
    std::string key;
    RewriteStrength strength = RewriteStrength::ServiceDefault;
    unsigned closes = 0;
    {
        const std::lock_guard lock(m_mutex);
        base = m_baseUrl;
        key = m_key;
        strength = m_strength;
        closes = m_closes.load();
    }
    if (base.empty() || timeoutMs <= 0) {
        return failedCall(CallFailure::Unreachable);
    }
    // Deflated text never grows much past the limit; anything bigger is refused unread.
    // A reply larger than the text limit can hold is no reply of ours; the cap keeps a
    // misbehaving peer from filling memory.
    CappedBody reply{{}, kMaxRewriteBodyBytes, false};
    const CurlEasy handle = NewCurlEasy();
    if (!handle) {
        return failedCall(CallFailure::NotMade, 0, "libcurl cannot make a handle");
    }
    CurlHeaderList headers;
    headers.append("Content-Type: application/octet-stream");
    headers.append("Expect:");
    if (!key.empty()) {
        headers.append(std::string(kKeyHeader) + ": " + key);
    }
    if (strength != RewriteStrength::ServiceDefault) {
        headers.append(std::string(kStrengthHeader) + ": " + std::string(RewriteStrengthName(strength)));
    }
    if (options.keepTitle) {
        headers.append(std::string(kKeepTitleHeader) + ": 1");
    }
    struct Watch {
        const std::atomic<unsigned>* closes;
        unsigned seen;
    } watch{&m_closes, closes};
    // libcurl asks about once a second, also while the service is silent.
    curl_xferinfo_callback closed = [](void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        const auto* w = static_cast<const Watch*>(data);
        return w->closes->load() != w->seen ? 1 : 0;
    };
    CurlSetup setup(handle.get());
    setCommonOptions(setup, base + std::string(kRewritePath), timeoutMs, reply);
    setup.set({
        {CURLOPT_NOPROGRESS, 0L},
        {CURLOPT_XFERINFODATA, static_cast<void*>(&watch)},
        {CURLOPT_XFERINFOFUNCTION, closed},
        {CURLOPT_HTTPHEADER, headers.get()},
        {CURLOPT_POST, 1L},
        {CURLOPT_POSTFIELDS, request.data()},
        {CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size())},
    });
    if (!setup.ok()) {
        return failedCall(CallFailure::NotMade, 0, setup.error());
    }
    if (const CURLcode code = setup.perform(); code != CURLE_OK) {
        if (lostService(code)) {
            const std::lock_guard lock(m_mutex);
            if (m_baseUrl == base) {
                m_lost = true;
            }
            return failedCall(CallFailure::Unreachable);
        }
        return failedCall(code == CURLE_OPERATION_TIMEDOUT ? CallFailure::TimedOut : CallFailure::NotMade);
    }
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        const CallFailure failure = status == 401   ? CallFailure::KeyRefused
                                    : status == 503 ? CallFailure::Busy
                                    : status >= 500 ? CallFailure::ServiceError
                                                    : CallFailure::Refused;
        return failedCall(failure, status);
    }
    return {true, CallFailure::None, status, std::move(reply.bytes), {}};
}

void RewriteClient::close()
{
    const std::lock_guard lock(m_mutex);
    // Later calls find no address and fail at once; the raised count stops those already running.
    m_baseUrl.clear();
    ++m_closes;
}

void RewriteClient::disconnect()
{
    const std::lock_guard lock(m_mutex);
    m_baseUrl.clear();
}

bool RewriteClient::connected() const
{
    const std::lock_guard lock(m_mutex);
    return !m_baseUrl.empty() && !m_lost;
}

ConnectOutcome ConnectToService(RewriteClient& client, const ServiceSettings& settings)
{
    const struct {
        const std::string& host;
        int port;
    } tries[] = {
        {settings.primaryHost, settings.primaryPort},
        {settings.primaryHost, settings.primaryPort},
        {settings.secondaryHost, settings.secondaryPort},
        {settings.secondaryHost, settings.secondaryPort},
    };
    ConnectOutcome outcome;
    for (const auto& attempt : tries) {
        // Counts the successful attempt too: if the primary host fails twice and the secondary
        // answers first time, tries is 3. With four failures, host stays empty and port 0.
        ++outcome.tries;
        if (client.connect(attempt.port, attempt.host)) {
            outcome.connected = true;
            outcome.host = attempt.host;
            outcome.port = attempt.port;
            break;
        }
    }
    return outcome;
}

ServiceCheck CheckService(const ServiceSettings& settings)
{
    // Short enough to wait for in a window, long enough for a service that is busy for a moment.
    constexpr int kCheckTimeoutMs = 15000;
    RewriteClient client;
    client.initialise(settings.key, settings.strength);
    const ConnectOutcome connected = ConnectToService(client, settings);
    ServiceCheck check;
    if (!connected.connected) {
        return check;
    }
    check.host = connected.host;
    check.port = connected.port;
    const ExchangeResult exchanged = ExchangeText(client, "测试连接。", kCheckTimeoutMs);
    check.failure = exchanged.failure;
    check.status = exchanged.ok                                   ? ServiceCheck::Status::Connected
                   : exchanged.failure == CallFailure::KeyRefused ? ServiceCheck::Status::KeyRefused
                                                                  : ServiceCheck::Status::Failed;
    return check;
}

std::string_view CallFailureText(CallFailure failure)
{
    switch (failure) {
    case CallFailure::None:
        return {};
    case CallFailure::Unreachable:
        return "改写服务连接不上";
    case CallFailure::KeyRefused:
        return "改写服务拒绝了密钥";
    case CallFailure::Busy:
        return "改写服务正忙";
    case CallFailure::Refused:
        return "改写服务拒绝了这篇文章";
    case CallFailure::ServiceError:
        return "改写服务出错";
    case CallFailure::TimedOut:
        return "改写服务超时没有回答";
    case CallFailure::NotMade:
        return "改写请求没有发出";
    }
    return {};
}

ExchangeResult ExchangeText(const RewriteClient& client, std::string_view requestText, int timeoutMs,
                            const CallOptions& options)
{
    const CallResult result = client.call(OutboundTransform(EncodeWireText(requestText)), timeoutMs, options);
    if (!result.ok) {
        return {false, {}, result.failure};
    }
    const std::optional<std::string> bytes = InboundTransform(result.reply);
    if (!bytes) {
        return {false, {}, CallFailure::Refused};
    }
    return {true, DecodeWireText(*bytes), CallFailure::None};
}

} // namespace zendra
