#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace zendra {

enum class HttpMethod { Get, Post };

// The agent every request announces; sites' publishing forms were recorded with it.
inline constexpr std::string_view kHttpAgent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; QK3VN; .NET CLR 2.0.50727; .NET CLR 3.0.04506.648; "
    ".NET CLR 3.5.21022)";

// Bounds that keep one request from hanging a worker or filling memory. The defaults are what
// the program uses; tests shorten them.
struct HttpLimits {
    std::chrono::milliseconds connectTimeout{15'000};
    // A transfer that delivers nothing for this long is given up.
    std::chrono::milliseconds stallTimeout{60'000};
    // No request, follow-ups included, takes longer than this.
    std::chrono::milliseconds totalTimeout{300'000};
    std::size_t maxBodyBytes = std::size_t{64} << 20;
    // Follow-ups of redirects, the client's own "301" rule and the transport's together.
    int maxFollowUps = 10;
    // A window that closes while its request runs asks it to end; the transfer gives up within
    // about a second, as if the site had broken off.
    std::stop_token stop;
    // Certificates (PEM) trusted in place of the system's authorities; empty for the system's.
    // Tests trust their own server's certificate with it.
    std::string caCertificates;
};

// The encoding a site is set up with (its module's setting), for reading an answer that does not
// say what it is in. Callers without a site say Unknown.
enum class SiteCharset { Unknown, Gbk, Utf8 };

// Sends one GET or POST and returns the answer's body as text (UTF-8 inside the program).
//
// extraHeaders (header lines joined by "\r\n") is completed with Referer, Accept,
// Accept-Language, Content-Type and Cookie lines where they are missing and written back; the
// lines reach the server in that order after Host and User-Agent. cookie, when given, is sent
// and receives the Set-Cookie items of the answer. An answer "HTTP/1.1 301 Moved" is followed
// to its Location with the first address's path appended; other redirects are followed the way
// a browser's transport does. A POST is followed with its body only where RedirectMayCarryBody
// lets it go (url_helpers.h); a redirect that would carry it elsewhere is not followed and the
// exchange ends with RedirectNotFollowed. 302 and 303 turn a POST into a GET without its body and
// are followed anywhere. The body ends at its first zero byte.
//
// The body is read in the charset the answer declares: a UTF-8 byte-order mark, else the charset
// of its Content-Type, else a meta charset or XML declaration in its first 1024 bytes. Declared
// charsets other than the UTF-8 and GBK families count as undeclared. Undeclared, it is read as
// UTF-8 when siteCharset is Utf8 and the bytes are valid UTF-8, as GBK for a GBK site or when not
// valid UTF-8, and for an Unknown site as UTF-8 only when valid UTF-8 that holds a character from
// U+0800 up (the rule for files users write), since short GBK text is often valid UTF-8 as well.
//
// A request that cannot be made gives the empty text; a transfer that breaks off gives what
// was read. The cookie never goes to another host, port or scheme than the first address's.
std::string HttpRequest(std::string_view url, HttpMethod method, std::string* cookie = nullptr,
                        std::string* extraHeaders = nullptr, std::optional<std::string_view> body = std::nullopt,
                        const HttpLimits& limits = {}, SiteCharset siteCharset = SiteCharset::Unknown);

// Why an exchange brought no whole answer.
enum class HttpFailure {
    None,
    NotMade,         // the address, or an option the transport refused: nothing was sent
    NameNotFound,    // the host name is not known
    Refused,         // the host refused the connection: nothing listens on that port
    Unreachable,     // no route to the host
    ConnectTimedOut, // no connection within the connect time-out
    Tls,             // the certificate could not be verified or the TLS handshake failed
    TimedOut,        // connected, but the answer did not come whole within the time-outs
    BrokenOff,       // the connection ended before the answer was whole, or the answer was over the cap
    TooManyRedirects,
    // A POST redirected, with its body, to another host or port, or from https to http: the body
    // was not sent there. HttpAnswer::refusedRedirect names the address.
    RedirectNotFollowed,
    Stopped,
};

struct HttpAnswer {
    std::string text = {}; // what HttpRequest gives
    // The site's last answer was read to its end. False when the request could not be made, the
    // site broke off or went silent, a time-out or a stop ended it, the redirects never ended, or
    // one was not followed.
    bool complete = false;
    // Some of the request reached the site.
    bool sent = false;
    // The HTTP status of the whole answer; 0 without one. A redirect not followed gives its own.
    long status = 0;
    HttpFailure failure = HttpFailure::None;
    // The address of a redirect not followed (RedirectNotFollowed), as the site gave it.
    std::string refusedRedirect = {};
};

// HttpRequest, telling also whether the answer is whole: a verdict on a site's answer is only
// sound on a whole one.
HttpAnswer HttpExchange(std::string_view url, HttpMethod method, std::string* cookie = nullptr,
                        std::string* extraHeaders = nullptr, std::optional<std::string_view> body = std::nullopt,
                        const HttpLimits& limits = {}, SiteCharset siteCharset = SiteCharset::Unknown);

// A GET of raw bytes, as pictures and result pages are fetched: http and https only, redirects
// included (at most limits.maxFollowUps, never to another scheme), certificates checked, the
// client's time-outs, no cookie and no headers but the agent. A body over limits.maxBodyBytes is
// cut there and reported as overCap, with complete false.
struct HttpFetched {
    bool complete = false; // a whole answer was read
    long status = 0;       // of the last answer; 0 when none came
    std::string bytes;
    bool overCap = false;
};
HttpFetched HttpFetch(std::string_view url, const HttpLimits& limits = {});

} // namespace zendra
