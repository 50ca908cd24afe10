#include "net/http_request.h"

#include "net/cookies.h"
#include "net/curl_handle.h"
#include "net/url_helpers.h"
#include "store/file_kinds.h"
#include "text/ascii.h"
#include "text/encoding.h"
#include "text/text_helpers.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <vector>

namespace zendra {

namespace {

constexpr std::string_view kCrLf = "\r\n";
// The raw header block must fit this buffer with a terminating zero, or it counts as absent.
constexpr std::size_t kHeaderBufferBytes = 5000;
// A meta charset or an XML declaration counts within the first 1024 bytes of a body, where a
// browser's first look for one ends too.
constexpr std::size_t kDeclarationWindow = 1024;
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Where a request goes. The cookie belongs to the first address's origin only.
struct Origin {
    bool secure = false;
    std::string host;
    int port = 0;

    bool operator==(const Origin&) const = default;
};

bool isSecure(std::string_view url)
{
    return StartsWithIgnoringAsciiCase(url, "https");
}

Origin originOf(std::string_view url)
{
    return Origin{isSecure(url), UrlHost(url), UrlPort(url)};
}

// Completes the header block: the missing default lines are appended, and the one Cookie line
// carries the current cookie.
void completeHeaderBlock(std::string& block, std::string_view url, std::string_view cookie)
{
    if (block.find("Referer:") == std::string::npos) {
        if (block.empty()) {
            block = "Referer: ";
            block += url;
        } else {
            block += "\r\nReferer: ";
            block += url;
        }
    }
    if (block.find("Accept:") == std::string::npos) {
        block += "\r\nAccept: */*";
    }
    if (block.find("Accept-Language:") == std::string::npos) {
        block += "\r\nAccept-Language: zh-cn";
    }
    if (block.find("Content-Type:") == std::string::npos) {
        block += "\r\nContent-Type: application/x-www-form-urlencoded";
    }
    if (cookie.empty()) {
        return;
    }
    const std::string line = "Cookie: " + std::string(cookie);
    std::size_t lineStart = 0;
    while (lineStart <= block.size()) {
        std::size_t lineEnd = block.find(kCrLf, lineStart);
        if (lineEnd == std::string::npos) {
            lineEnd = block.size();
        }
        if (std::string_view(block).substr(lineStart, lineEnd - lineStart).starts_with("Cookie:")) {
            block.replace(lineStart, lineEnd - lineStart, line);
            return;
        }
        lineStart = lineEnd + kCrLf.size();
    }
    block += "\r\n";
    block += line;
}

// The request target goes out as the address holds it, except for bytes that would end the
// request line or start another header.
std::string requestTarget(std::string_view path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string target;
    target.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            target += '%';
            target += hex[byte >> 4];
            target += hex[byte & 0x0F];
        } else {
            target += c;
        }
    }
    return target;
}

// The time-outs, the stop token and the trusted certificates of limits; left is what remains of
// the request's whole time.
void applyLimits(CurlSetup& setup, const HttpLimits& limits, std::chrono::milliseconds left)
{
    if (!limits.caCertificates.empty()) {
        // libcurl keeps its own copy.
        curl_blob trusted{const_cast<char*>(limits.caCertificates.data()), limits.caCertificates.size(),
                          CURL_BLOB_COPY};
        setup.set({{CURLOPT_CAINFO_BLOB, &trusted}, {CURLOPT_CAPATH, static_cast<const char*>(nullptr)}});
    }
    setup.set({
        {CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(limits.connectTimeout, left).count())},
        {CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())},
        {CURLOPT_LOW_SPEED_LIMIT, 1L},
        {CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<long long>(1, (limits.stallTimeout.count() + 999) / 1000))},
    });
    if (limits.stop.stop_possible()) {
        // libcurl asks about once a second, also while the site is silent.
        curl_xferinfo_callback stopped = [](void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
            return static_cast<const std::stop_token*>(data)->stop_requested() ? 1 : 0;
        };
        setup.set({
            {CURLOPT_NOPROGRESS, 0L},
            {CURLOPT_XFERINFODATA, static_cast<const void*>(&limits.stop)},
            {CURLOPT_XFERINFOFUNCTION, stopped},
        });
    }
}

struct Answer {
    bool sent = false;     // the transport reached the server
    bool complete = false; // the whole answer was read
    HttpFailure failure = HttpFailure::NotMade;
    long status = 0;
    std::string headers; // raw block of the last response, "\r\n" line ends
    std::string body;
    std::string redirectUrl; // the Location resolved against the address, as a browser would
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* headers = static_cast<std::string*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    // Interim answers (100 Continue) come first; only the last response's block counts.
    if (line.starts_with("HTTP/")) {
        headers->clear();
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    // The block is kept a little past its buffer so that an oversized one is still recognised.
    if (headers->size() <= kHeaderBufferBytes) {
        // A stray CR or LF inside a line would end up in the cookie or the redirect address.
        for (const char c : line) {
            *headers += c == '\r' || c == '\n' ? ' ' : c;
        }
        headers->append(kCrLf);
    }
    return bytes;
}

HttpFailure failureOf(CURL* easy, CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return HttpFailure::None;
    case CURLE_COULDNT_RESOLVE_HOST:
        return HttpFailure::NameNotFound;
    case CURLE_COULDNT_CONNECT: {
        long error = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &error);
        return error == ECONNREFUSED ? HttpFailure::Refused : HttpFailure::Unreachable;
    }
    case CURLE_OPERATION_TIMEDOUT: {
        long connections = 0;
        curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connections);
        return connections == 0 ? HttpFailure::ConnectTimedOut : HttpFailure::TimedOut;
    }
    case CURLE_ABORTED_BY_CALLBACK:
        return HttpFailure::Stopped;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return HttpFailure::Tls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
        return HttpFailure::NotMade;
    default:
        return HttpFailure::BrokenOff;
    }
}

Answer perform(std::string_view url, HttpMethod method, const std::string& headerBlock, bool sendCookie,
               std::optional<std::string_view> body, const HttpLimits& limits,
               std::chrono::steady_clock::time_point deadline)
{
    Answer answer;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (limits.stop.stop_requested()) {
        answer.failure = HttpFailure::Stopped;
        return answer;
    }
    if (left.count() <= 0) {
        answer.failure = HttpFailure::TimedOut;
        return answer;
    }
    const std::string host = UrlHost(url);
    if (host.empty()) {
        return answer;
    }
    const bool secure = isSecure(url);
    const std::string base =
        std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(UrlPort(url)) + "/";
    // The site reads its addresses, the Referer and the cookie as GBK, like the forms it serves.
    const std::string target = requestTarget(Utf8ToGbkForWire(UrlPath(url)));

    const CurlEasy easy = NewCurlEasy();
    if (!easy) {
        return answer;
    }
    CURL* h = easy.get();
    CurlHeaderList lines;
    for (std::string_view line : SplitAt(headerBlock, kCrLf)) {
        if (!sendCookie && line.starts_with("Cookie:")) {
            continue;
        }
        std::string clean;
        for (const char c : line) {
            if (c != '\r' && c != '\n') {
                clean += c;
            }
        }
        if (!clean.empty()) {
            lines.append(Utf8ToGbkForWire(clean, StrayBytes::Keep));
        }
    }
    // Only our own lines go out: no "Expect: 100-continue" between them and the body.
    lines.append("Expect:");

    CappedBody received{{}, limits.maxBodyBytes, false};
    std::string headers;
    // A refused option ends the request here, before anything is sent: without it the transfer
    // would run weaker than the limits say (no certificate check, other protocols, no time-out).
    CurlSetup setup(h);
    setup.set({
        {CURLOPT_URL, base.c_str()},
        {CURLOPT_REQUEST_TARGET, target.c_str()},
        {CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)},
        {CURLOPT_PROTOCOLS_STR, "http,https"},
        {CURLOPT_PROXY, ""}, // direct connection, whatever the environment says
        {CURLOPT_NOSIGNAL, 1L},
        {CURLOPT_USERAGENT, std::string(kHttpAgent).c_str()},
        {CURLOPT_HTTPHEADER, lines.get()},
        {CURLOPT_FOLLOWLOCATION, 0L},
        {CURLOPT_SSL_VERIFYPEER, 1L},
        {CURLOPT_SSL_VERIFYHOST, 2L},
        {CURLOPT_HEADERFUNCTION, static_cast<curl_write_callback>(onHeader)},
        {CURLOPT_HEADERDATA, static_cast<void*>(&headers)},
    });
    CollectBody(setup, received);
    applyLimits(setup, limits, left);
    if (method == HttpMethod::Post) {
        // Never a null pointer: curl would then read the body from standard input.
        const std::string_view data = body.value_or(std::string_view{});
        setup.set({
            {CURLOPT_POST, 1L},
            {CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size())},
            {CURLOPT_POSTFIELDS, data.empty() ? "" : data.data()},
        });
    } else {
        setup.set({{CURLOPT_HTTPGET, 1L}});
    }
    if (!setup.ok()) {
        return answer;
    }

    const CURLcode result = setup.perform();
    long uploaded = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &uploaded);
    answer.sent = uploaded > 0;
    answer.body = std::move(received.bytes);
    answer.failure = failureOf(h, result);
    if (result != CURLE_OK) {
        // A broken transfer keeps what it read but no header information.
        return answer;
    }
    answer.complete = true;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    if (headers.size() + 1 <= kHeaderBufferBytes) {
        answer.headers = std::move(headers);
    }
    if (!answer.headers.empty()) {
        char* redirect = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr) {
            answer.redirectUrl = redirect;
        }
    }
    return answer;
}

struct HeaderFacts {
    std::string location;
    std::string cookieItems;
};

HeaderFacts readHeaderBlock(std::string_view block)
{
    HeaderFacts facts;
    for (std::string_view line : SplitAt(block, kCrLf)) {
        if (line.find("Location:") != std::string_view::npos) {
            facts.location = HeaderValue(line);
        }
        if (line.find("Set-Cookie") != std::string_view::npos) {
            std::string_view item;
            const std::size_t at = FindIgnoringAsciiCase(line, "Set-Cookie:");
            if (at != std::string_view::npos) {
                item = line.substr(at + std::string_view("Set-Cookie:").size());
            }
            item = Trim(item.substr(0, item.find(';')));
            if (!facts.cookieItems.empty()) {
                facts.cookieItems += "; ";
            }
            facts.cookieItems += item;
        }
    }
    return facts;
}

enum class Declared { None, Utf8, Gbk };

Declared charsetNamed(std::string_view name)
{
    const std::string lower = AsciiLower(name);
    if (lower == "utf-8" || lower == "utf8") {
        return Declared::Utf8;
    }
    // GB18030 reads every GBK and GB2312 byte sequence the same way and keeps what they lack.
    for (const std::string_view gbk : {"gbk", "gb2312", "gb18030", "x-gbk", "cp936", "windows-936", "euc-cn"}) {
        if (lower == gbk) {
            return Declared::Gbk;
        }
    }
    // Any other name, ISO-8859-1 above all, is what a server's default says about pages it did not
    // write: Chinese sites behind such a default still send GBK or UTF-8.
    return Declared::None;
}

// The name after "<key>=" at text[at...], quotes and blanks around it skipped; empty without "=".
std::string_view valueAfterKey(std::string_view text, std::size_t at)
{
    std::string_view rest = Trim(text.substr(at), " \t\r\n");
    if (!rest.starts_with('=')) {
        return {};
    }
    rest = Trim(rest.substr(1), " \t\r\n\"'");
    std::size_t end = 0;
    while (end < rest.size() && (IsAsciiLetter(rest[end]) || (rest[end] >= '0' && rest[end] <= '9') ||
                                 rest[end] == '-' || rest[end] == '_' || rest[end] == '.' || rest[end] == ':')) {
        ++end;
    }
    return rest.substr(0, end);
}

// The first "<key>=name" of text, the key in any letter case.
Declared declaredBy(std::string_view text, std::string_view key)
{
    for (std::size_t at = FindIgnoringAsciiCase(text, key); at != std::string_view::npos;
         at = FindIgnoringAsciiCase(text, key, at + 1)) {
        const std::string_view name = valueAfterKey(text, at + key.size());
        if (!name.empty()) {
            return charsetNamed(name);
        }
    }
    return Declared::None;
}

Declared declaredByHeaders(std::string_view headers)
{
    Declared declared = Declared::None;
    for (const std::string_view line : SplitAt(headers, kCrLf)) {
        if (StartsWithIgnoringAsciiCase(line, "Content-Type:")) {
            declared = declaredBy(line, "charset");
        }
    }
    return declared;
}

Declared declaredByBody(std::string_view body)
{
    const std::string_view start = body.substr(0, kDeclarationWindow);
    const std::string_view opening = Trim(start, " \t\r\n");
    if (opening.starts_with("<?xml")) {
        const std::size_t end = opening.find("?>");
        return declaredBy(opening.substr(0, end), "encoding");
    }
    return declaredBy(start, "charset");
}

std::string bodyAsText(std::string body, std::string_view headers, SiteCharset site)
{
    const std::size_t zero = body.find('\0');
    if (zero != std::string::npos) {
        body.resize(zero);
    }
    Declared declared = Declared::None;
    if (body.starts_with(kUtf8Mark)) {
        body.erase(0, kUtf8Mark.size());
        declared = Declared::Utf8;
    } else {
        declared = declaredByHeaders(headers);
        if (declared == Declared::None) {
            declared = declaredByBody(body);
        }
    }
    switch (declared) {
    case Declared::Utf8:
        // Declared UTF-8 that is not: each broken sequence shows as U+FFFD, the rest is kept.
        return IsValidUtf8(body) ? body : Utf16ToMultiByte(Utf8BytesToUtf16(body), CodePage::Utf8);
    case Declared::Gbk:
        return Gb18030ToUtf8(body);
    case Declared::None:
        break;
    }
    switch (site) {
    case SiteCharset::Utf8:
        return IsValidUtf8(body) ? body : Gb18030ToUtf8(body);
    case SiteCharset::Gbk:
        return Gb18030ToUtf8(body);
    case SiteCharset::Unknown:
        break;
    }
    return DecodeUserFile(body);
}

// Addresses taken from pages may hold raw spaces or UTF-8; they go out percent-encoded, as a
// browser sends them.
std::string fetchAddress(std::string_view url)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string address;
    address.reserve(url.size());
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            address += '%';
            address += hex[byte >> 4];
            address += hex[byte & 0x0F];
        } else {
            address += c;
        }
    }
    return address;
}

bool isTransportRedirect(long status)
{
    return status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

std::string HttpRequest(std::string_view url, HttpMethod method, std::string* cookie, std::string* extraHeaders,
                        std::optional<std::string_view> body, const HttpLimits& limits, SiteCharset siteCharset)
{
    return HttpExchange(url, method, cookie, extraHeaders, body, limits, siteCharset).text;
}

HttpAnswer HttpExchange(std::string_view url, HttpMethod method, std::string* cookie, std::string* extraHeaders,
                        std::optional<std::string_view> body, const HttpLimits& limits, SiteCharset siteCharset)
{
    const auto deadline = std::chrono::steady_clock::now() + limits.totalTimeout;

    std::string scratchHeaders;
    std::string& headerBlock = extraHeaders != nullptr ? *extraHeaders : scratchHeaders;
    const std::string firstAddress =
        !ContainsIgnoringAsciiCase(url, "://") ? "http://" + std::string(url) : std::string(url);
    const Origin home = originOf(firstAddress);

    // The block is completed once for the client's own follow-up chain, which continues it.
    std::string address = firstAddress;
    std::string path = UrlPath(url);
    completeHeaderBlock(headerBlock, url, cookie != nullptr ? std::string_view(*cookie) : std::string_view{});

    HttpMethod currentMethod = method;
    std::optional<std::string_view> currentBody = body;
    for (int followUps = 0;; ++followUps) {
        const bool atHome = originOf(address) == home;
        const Answer answer = perform(address, currentMethod, headerBlock, atHome, currentBody, limits, deadline);
        if (!answer.complete) {
            return {.text = answer.sent ? bodyAsText(answer.body, {}, siteCharset) : std::string{},
                    .sent = answer.sent,
                    .failure = answer.failure};
        }

        const HeaderFacts facts = readHeaderBlock(answer.headers);
        // Cookies set by another site are not the task's; they would be sent to its site next.
        if (cookie != nullptr && atHome && !facts.cookieItems.empty()) {
            MergeCookies(*cookie, facts.cookieItems);
        }

        std::string next;
        if (BetweenDelimiters(answer.headers, "HTTP/1.1 ", " Moved") == "301") {
            next = facts.location + path;
            completeHeaderBlock(headerBlock, url, cookie != nullptr ? std::string_view(*cookie) : std::string_view{});
        } else if (isTransportRedirect(answer.status) && !answer.redirectUrl.empty()) {
            next = answer.redirectUrl;
            if (answer.status != 307 && answer.status != 308 && currentMethod == HttpMethod::Post) {
                currentMethod = HttpMethod::Get;
                currentBody.reset();
            }
        } else {
            return {.text = bodyAsText(answer.body, answer.headers, siteCharset),
                    .complete = true,
                    .sent = true,
                    .status = answer.status};
        }
        // A site that keeps redirecting gets no further request; nothing usable came back.
        if (followUps >= limits.maxFollowUps) {
            return {.sent = true, .failure = HttpFailure::TooManyRedirects};
        }
        std::string nextAddress = !ContainsIgnoringAsciiCase(next, "://") ? "http://" + next : next;
        // A site answering 301 or 307 to another host had the whole form sent on there, password
        // included, and the verdict taken from that host's answer; from https, in clear text.
        if (currentMethod == HttpMethod::Post && !RedirectMayCarryBody(address, nextAddress)) {
            return {.sent = true,
                    .status = answer.status,
                    .failure = HttpFailure::RedirectNotFollowed,
                    .refusedRedirect = std::move(nextAddress)};
        }
        address = std::move(nextAddress);
        path = UrlPath(address);
    }
}

HttpFetched HttpFetch(std::string_view url, const HttpLimits& limits)
{
    HttpFetched fetched;
    if (limits.stop.stop_requested() || limits.totalTimeout.count() <= 0) {
        return fetched;
    }
    const CurlEasy easy = NewCurlEasy();
    if (!easy) {
        return fetched;
    }
    const std::string address = fetchAddress(url);
    const std::string agent(kHttpAgent);
    CappedBody received{{}, limits.maxBodyBytes, false};
    // Addresses come from pages anyone writes: no scheme but http and https, redirects included,
    // or a page could make the program read a local file or talk to another kind of server.
    CurlSetup setup(easy.get());
    setup.set({
        {CURLOPT_URL, address.c_str()},
        {CURLOPT_PROTOCOLS_STR, "http,https"},
        {CURLOPT_REDIR_PROTOCOLS_STR, "http,https"},
        {CURLOPT_FOLLOWLOCATION, 1L},
        {CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, limits.maxFollowUps))},
        {CURLOPT_PROXY, ""},
        {CURLOPT_NOSIGNAL, 1L},
        {CURLOPT_USERAGENT, agent.c_str()},
        {CURLOPT_SSL_VERIFYPEER, 1L},
        {CURLOPT_SSL_VERIFYHOST, 2L},
        {CURLOPT_HTTPGET, 1L},
    });
    CollectBody(setup, received);
    applyLimits(setup, limits, limits.totalTimeout);
    if (!setup.ok()) {
        return fetched;
    }
    const CURLcode result = setup.perform();
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &fetched.status);
    fetched.complete = result == CURLE_OK;
    fetched.overCap = received.overCap;
    fetched.bytes = std::move(received.bytes);
    return fetched;
}

} // namespace zendra
