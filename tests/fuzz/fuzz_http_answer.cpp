// Whatever a site answers, the client returns well-formed text, keeps the cookie a cookie
// string, and stays within its follow-up bound.
#include "net/http_request.h"
#include "support/raw_http_server.h"
#include "text/encoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

namespace {

void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Guards answer, which the entry point writes and the server's handler reads.
std::mutex answerMutex;
std::string answer;

// The server starts on the first call and serves all later inputs, so its list of requests grows
// across runs.
zendra::test_support::RawHttpServer& site()
{
    static zendra::test_support::RawHttpServer server([](zendra::test_support::RawExchange& e) {
        // Copies the bytes under the lock and sends after releasing it, so a slow send never
        // blocks the next write.
        std::string bytes;
        {
            std::lock_guard lock(answerMutex);
            bytes = answer;
        }
        e.send(bytes);
    });
    return server;
}

} // namespace

// Input: the raw answer the site sends to every request (a redirect leads back to the same site).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::lock_guard lock(answerMutex);
        answer.assign(reinterpret_cast<const char*>(data), size);
    }
    // Short limits keep an answer that never completes from holding up the run: about two seconds
    // in total.
    zendra::HttpLimits limits;
    limits.connectTimeout = std::chrono::milliseconds(1000);
    limits.stallTimeout = std::chrono::milliseconds(1000);
    limits.totalTimeout = std::chrono::milliseconds(2000);
    limits.maxBodyBytes = 1 << 16;
    // Taken before the call so that only this input's requests are counted below.
    const std::size_t before = site().requests().size();

    std::string cookie = "sid=1";
    std::string headers = "Referer: http://x/";
    const std::string text =
        zendra::HttpRequest(site().origin() + "/a/b", zendra::HttpMethod::Post, &cookie, &headers, "x=1", limits);

    check(zendra::IsValidUtf8(text), "the answer is program text");
    check(text.find('\0') == std::string::npos, "the answer ends at its first zero byte");
    // The limit counts body bytes, while the text is UTF-8 and can be longer; the factor allows 4
    // * 65536 = 262144 bytes.
    check(text.size() <= 4 * static_cast<std::size_t>(limits.maxBodyBytes), "the body is capped");
    check(cookie.find('\r') == std::string::npos && cookie.find('\n') == std::string::npos,
          "no line break reaches the cookie");
    // HttpRequest extends the caller's header block in place, after the line it was given.
    check(headers.starts_with("Referer: http://x/\r\nAccept: */*"), "the block keeps its beginning");
    // The 1 is the first request itself.
    check(site().requests().size() - before <= 1 + static_cast<std::size_t>(limits.maxFollowUps),
          "follow-ups are bounded");
    return 0;
}
