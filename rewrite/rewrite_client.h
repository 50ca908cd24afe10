#pragma once

#include "net/rewrite_wire.h"
#include "rewrite/service_settings.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zendra {

// Call time-outs of the two callers: one article, and one file of the batch rewrite.
inline constexpr int kSingleRewriteTimeoutMs = 300000;
inline constexpr int kBatchRewriteTimeoutMs = 100000000;

// Why a call brought no reply, as far as the caller can act on it.
enum class CallFailure {
    None,
    // Nothing answered, or the connection broke before the reply: the service is down or
    // restarting. Work that can wait tries again later.
    Unreachable,
    // 401: the service wants a key, and the one the program sends (改写服务.ini) is not it.
    KeyRefused,
    // 503: the service's work queue is full for now.
    Busy,
    // 400, 413, 415: the service would not take this request.
    Refused,
    // Another error status (500): the service failed on this request.
    ServiceError,
    // No reply within the call's time.
    TimedOut,
    // The client was closed while the call ran, or could not set the call up.
    NotMade,
};

struct CallResult {
    bool ok = false;
    CallFailure failure = CallFailure::None;
    long status = 0;   // the HTTP status when one came
    std::string reply; // empty when the call failed
    // Why the call was never made, when the transfer could not be set up as asked (a libcurl
    // option refused); empty otherwise.
    std::string error;
};

// What one call asks of the service beside its text.
struct CallOptions {
    bool keepTitle = false; // the title comes back as it went (kKeepTitleHeader)
};

// The one client object of the application. connect() may run on the connection thread
// while the rewrite job and the batch worker call; every operation is safe from any thread.
class RewriteClient {
public:
    RewriteClient() = default;
    RewriteClient(const RewriteClient&) = delete;
    RewriteClient& operator=(const RewriteClient&) = delete;

    // Prepares the transfer library and takes the shared key (empty for none) and the strength every
    // call asks for. Taken again, they hold for the calls that start afterwards.
    void initialise(std::string key = {}, RewriteStrength strength = RewriteStrength::ServiceDefault);
    // True when the service at host:port answers its health check; it then serves the calls.
    bool connect(int port, std::string_view host);
    // One request out, one reply back, blocking up to timeoutMs. Through an unconnected
    // client it fails at once; a close() from another thread ends it within about a second.
    // A call that cannot reach the service, or whose connection dies before the reply, leaves
    // the client no longer connected(): the next caller connects anew, and may find the
    // secondary host. Until then calls still go to the address they went to.
    CallResult call(std::string_view request, int timeoutMs, const CallOptions& options = {}) const;
    void close();
    // Unconnected, without ending the calls under way: the next caller connects anew, as after
    // the settings changed.
    void disconnect();

    bool connected() const;

private:
    mutable std::mutex m_mutex;
    std::string m_baseUrl; // empty while unconnected
    // Counts the closes: a call that sees it change gives up, so closing the application never
    // waits for a rewrite that may take minutes.
    std::atomic<unsigned> m_closes{0};
    // Set by a call that lost the service, cleared by the next successful connect().
    mutable std::atomic<bool> m_lost{false};
    std::string m_key;
    RewriteStrength m_strength = RewriteStrength::ServiceDefault;
};

struct ConnectOutcome {
    bool connected = false;
    int tries = 0;
    std::string host; // where the client connected
    int port = 0;
};

// The connection thread's work: the primary host twice, then the secondary host twice,
// stopping at the first success.
ConnectOutcome ConnectToService(RewriteClient& client, const ServiceSettings& settings);

// What "测试连接" found: whether a service answered, and whether it took the key and strength with a
// real rewrite of a short text. Only the first host that answered is tried with it.
struct ServiceCheck {
    enum class Status {
        Connected,  // a service answered and rewrote the text
        NoAnswer,   // neither host answered its health check
        KeyRefused, // 401
        Failed,     // another answer; failure says which
    };
    Status status = Status::NoAnswer;
    std::string host; // where it answered
    int port = 0;
    CallFailure failure = CallFailure::None;
};

// Connects a client of its own with these settings (ConnectToService), then rewrites one short text.
ServiceCheck CheckService(const ServiceSettings& settings);

struct ExchangeResult {
    bool ok = false;
    std::string text; // the reply text, UTF-8; empty when the call failed
    CallFailure failure = CallFailure::None;
};

// The words for a call that brought no reply, for a message or a log line.
std::string_view CallFailureText(CallFailure failure);

// One whole exchange: text to GB18030, outbound transform, call, inbound transform, reply
// read as GB18030 up to its first zero byte.
ExchangeResult ExchangeText(const RewriteClient& client, std::string_view requestText, int timeoutMs,
                            const CallOptions& options = {});

} // namespace zendra
