#pragma once

// The service's HTTP/1.1 server: listening sockets, connections and their limits, on Boost.Beast over
// one Asio event loop. What a request means is left to the handlers given to it.

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendra {

// What a connection may hold and for how long; each bound names the failure it prevents. The figures
// come from bench_service_load and the probes of the server this one replaced.
struct HttpLimits {
    // The whole request head (request line and fields) must arrive within this time of the wait for it
    // starting. A caller sending one header line a second held a connection for ever; twelve of them
    // stopped the service.
    std::chrono::milliseconds headDeadline{10'000};
    // A connection with no byte of a next request for this long is closed: a hundred idle connections
    // held every connection thread of the server this one replaced, and the calls behind them waited.
    std::chrono::milliseconds idleKeepAlive{5'000};
    // Request line and fields together, and the number of fields. Our clients send under 300 bytes and
    // 6 fields, nginx in front under 1 KiB; six GET /health with a million fields each took the old
    // service from 170 MiB to 807 MiB, kept after they ended. Past either: 431 and the connection closes.
    std::size_t maxHeadBytes = 16 * 1024;
    std::size_t maxFields = 64;
    // A body must announce its length, at most this many bytes, and is refused before it is read
    // otherwise (411 for a chunked one, 413): a chunked body of 1 GiB was once read whole, 2.2 GiB held.
    std::size_t maxBodyBytes = 1024 * 1024;
    // A body announced by Content-Length must arrive whole within this time: 1 MiB at 35 KiB/s.
    std::chrono::milliseconds bodyDeadline{30'000};
    // An answer must be taken by the caller within this time, or the connection is dropped.
    std::chrono::milliseconds writeDeadline{30'000};
    // Connections open at once, and from one address. One past either is closed as soon as it is
    // accepted, before anything of it is read. Each costs a descriptor and up to its body (1088 KiB),
    // and systemd gives a service 1,024 descriptors. One address is allowed half, so a single caller
    // cannot take every place; nginx in front uses one connection per call in flight.
    std::size_t maxConnections = 512;
    std::size_t maxConnectionsPerAddress = 256;
    // After an answer that refused a body still on its way, the rest is read and thrown away for up to
    // this long and this much before the connection closes: closing with unread bytes sends a reset,
    // and the caller loses the answer (a 401 or 413 to a client still writing its body).
    std::chrono::milliseconds drainTime{2'000};
    std::size_t drainBytes = 4 * 1024 * 1024;
};

struct HttpRequest {
    std::string method;
    std::string target;
    std::string remote; // the caller's address
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<std::uint64_t> contentLength;
    bool chunked = false; // Transfer-Encoding: chunked (or any transfer coding)
    std::string body;     // only in handle(), and only when the head was accepted

    // The value of the first field of that name (any letter case), nothing when there is none.
    std::optional<std::string_view> field(std::string_view name) const;
};

struct HttpAnswer {
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    std::vector<std::pair<std::string, std::string>> fields;
};

// Hands one answer back to its connection, from any thread; a second answer is ignored, and an answer
// to a connection that has gone is dropped.
class HttpResponder {
public:
    HttpResponder() = default;
    explicit HttpResponder(std::function<void(HttpAnswer)> deliver) : m_deliver(std::move(deliver)) {}
    void answer(HttpAnswer answer) const;

private:
    std::function<void(HttpAnswer)> m_deliver;
};

struct HttpHandlers {
    // Once the head is in, before any byte of the body is read: an answer refuses the request (the
    // body is never read; the connection closes after the answer).
    std::function<std::optional<HttpAnswer>(const HttpRequest& head)> checkHead;
    // The whole request. The answer may come later, from any thread.
    std::function<void(HttpRequest request, HttpResponder responder)> handle;
    // Every answer written, with the time from the head's arrival: the service's log line. For a head
    // refused by the server itself (431, 400) method and target may be empty.
    std::function<void(const HttpRequest& head, std::size_t bodyBytes, const HttpAnswer& answer,
                       std::chrono::milliseconds took)>
        answered;
    // A listening socket failed: the server stops by itself then, and this says which and why
    // ("the listener on HOST:PORT stopped taking connections: ..."). Never after a stop().
    std::function<void(const std::string& why)> failed;
    // A connection ended on an exception that left a handler; the others go on.
    std::function<void(const std::string& what)> thrown;
};

struct HttpListenAddress {
    std::string host;
    int port = 0; // 0: any free port
};

// The outcome of binding one address.
struct HttpBound {
    bool ok = false;
    int port = 0;       // the port actually bound
    std::string reason; // why not: "address in use", or the system's words
};

// Serves every bound address on one event-loop thread: a connection holds no thread while it waits for
// its caller or for its answer, so sockets that send slowly or nothing cost a descriptor and a few
// kilobytes, never the service.
class HttpServer {
public:
    HttpServer(HttpHandlers handlers, HttpLimits limits = {});
    ~HttpServer(); // stop() and wait()
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens (SO_REUSEADDR, never SO_REUSEPORT; a queue of kListenBacklog), before run().
    HttpBound bind(const HttpListenAddress& address);
    // Starts the event loop's thread. Called at most once.
    void run();
    // Safe from any thread, also before run(); wait() returns once the loop's thread has ended.
    void stop();
    void wait();
    // The loop's executor, for timers of the handlers.
    boost::asio::any_io_executor executor();

private:
    friend class Connection;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Connections wait in the listening socket's queue until the server takes them; one that finds the
// queue full loses its SYN, and the client tries again only a second later. A queue of 5 overflowed
// under a burst of 200 callers: only 6 got in at once.
inline constexpr int kListenBacklog = 512;

// An address as the log names it: HOST:PORT, [V6]:PORT.
std::string AddressText(const std::string& host, int port);

} // namespace zendra
