#include "rewrite/rewrite_client.h"

#include "publish/curl_global.h"
#include "text/encoding.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace zendra {

namespace {

constexpr std::string_view kKeyHeader = "X-Zendra-Key: ";
constexpr long kConnectTimeoutMs = 3000;
constexpr long kHealthTimeoutMs = 5000;

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// A reply larger than the text limit can hold is no reply of ours; the cap keeps a
// misbehaving peer from filling memory.
struct Sink {
    std::string body;
    std::size_t limit = 0;
    bool overflow = false;
};

std::size_t writeToSink(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    if (sink->body.size() + bytes > sink->limit) {
        sink->overflow = true;
        return 0;
    }
    sink->body.append(data, bytes);
    return bytes;
}

std::string baseUrlFor(std::string_view host, int port)
{
    std::string url = "http://";
    const bool bareIpv6 = host.find(':') != std::string_view::npos && host.front() != '[';
    url += bareIpv6 ? "[" + std::string(host) + "]" : std::string(host);
    url += ":" + std::to_string(port);
    return url;
}

// Settings shared by the health check and the call. The service is reached directly: a
// proxy from the environment must not see the articles or the key.
CurlHandle newHandle(const std::string& url, long timeoutMs, Sink& sink)
{
    CurlHandle handle(curl_easy_init());
    if (!handle) {
        return handle;
    }
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(kConnectTimeoutMs, std::max(timeoutMs, 1L)));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(timeoutMs, 1L));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeToSink);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    return handle;
}

} // namespace

std::string OutboundTransform(std::string_view bytes)
{
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                 static_cast<uLong>(bytes.size())) != Z_OK) {
        return {};
    }
    out.resize(size);
    return out;
}

Inflated InflateLimited(std::string_view bytes, std::size_t maxSize)
{
    Inflated result;
    z_stream stream{};
    if (bytes.size() > UINT_MAX || inflateInit(&stream) != Z_OK) {
        return result;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    char chunk[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            break;
        }
        const std::size_t produced = sizeof chunk - stream.avail_out;
        if (result.bytes.size() + produced > maxSize) {
            inflateEnd(&stream);
            return {InflateStatus::TooLarge, {}};
        }
        result.bytes.append(chunk, produced);
    }
    // Bytes after the end of the stream mean the body is not one deflated text.
    const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!complete) {
        return {InflateStatus::Malformed, {}};
    }
    result.status = InflateStatus::Ok;
    return result;
}

std::optional<std::string> InboundTransform(std::string_view bytes, std::size_t maxSize)
{
    Inflated inflated = InflateLimited(bytes, maxSize);
    if (inflated.status != InflateStatus::Ok) {
        return std::nullopt;
    }
    return std::move(inflated.bytes);
}

void RewriteClient::initialise(std::string key)
{
    InitialiseCurl();
    const std::lock_guard lock(m_mutex);
    m_key = std::move(key);
}

bool RewriteClient::connect(int port, std::string_view host, bool /*flag*/)
{
    InitialiseCurl();
    if (host.empty() || port < 1 || port > 65535) {
        return false;
    }
    const std::string base = baseUrlFor(host, port);
    Sink sink{{}, 4096, false};
    CurlHandle handle = newHandle(base + "/health", kHealthTimeoutMs, sink);
    if (!handle || curl_easy_perform(handle.get()) != CURLE_OK) {
        return false;
    }
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        return false;
    }
    const std::lock_guard lock(m_mutex);
    m_baseUrl = base;
    return true;
}

CallResult RewriteClient::call(std::string_view request, int timeoutMs) const
{
    std::string base;
    std::string key;
    unsigned closes = 0;
    {
        const std::lock_guard lock(m_mutex);
        base = m_baseUrl;
        key = m_key;
        closes = m_closes.load();
    }
    if (base.empty() || timeoutMs <= 0) {
        return {};
    }
    // Deflated text never grows much past the limit; anything bigger is refused unread.
    Sink sink{{}, kMaxRewriteTextBytes + 65536, false};
    CurlHandle handle = newHandle(base + "/rewrite", timeoutMs, sink);
    if (!handle) {
        return {};
    }
    HeaderList headers(curl_slist_append(nullptr, "Content-Type: application/octet-stream"));
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    if (!key.empty()) {
        headers.reset(curl_slist_append(headers.release(), (std::string(kKeyHeader) + key).c_str()));
    }
    CURL* h = handle.get();
    struct Watch {
        const std::atomic<unsigned>* closes;
        unsigned seen;
    } watch{&m_closes, closes};
    // libcurl asks about once a second, also while the service is silent.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(
        h, CURLOPT_XFERINFOFUNCTION, +[](void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
            const auto* w = static_cast<const Watch*>(data);
            return w->closes->load() != w->seen ? 1 : 0;
        });
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
    if (curl_easy_perform(h) != CURLE_OK) {
        return {};
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        return {};
    }
    return {true, std::move(sink.body)};
}

void RewriteClient::close()
{
    const std::lock_guard lock(m_mutex);
    m_baseUrl.clear();
    ++m_closes;
}

bool RewriteClient::connected() const
{
    const std::lock_guard lock(m_mutex);
    return !m_baseUrl.empty();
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
        ++outcome.tries;
        if (client.connect(attempt.port, attempt.host, true)) {
            outcome.connected = true;
            outcome.host = attempt.host;
            outcome.port = attempt.port;
            break;
        }
    }
    return outcome;
}

ExchangeResult ExchangeText(const RewriteClient& client, std::string_view requestText, int timeoutMs)
{
    const CallResult result = client.call(OutboundTransform(Utf8ToGb18030(requestText)), timeoutMs);
    if (!result.ok) {
        return {};
    }
    const std::optional<std::string> bytes = InboundTransform(result.reply);
    if (!bytes) {
        return {};
    }
    const std::string_view gb18030(bytes->data(), std::min(bytes->size(), bytes->find('\0')));
    return {true, Gb18030ToUtf8(gb18030)};
}

} // namespace zendra
