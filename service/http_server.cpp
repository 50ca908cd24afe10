#include "service/http_server.h"

#include "text/ascii.h"
#include "text/exceptions.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <limits>
#include <map>
#include <thread>

// The server library, chosen on what each did against the same probes (100 idle and 20 slow-header
// connections held while 50 normal calls are made; six GET /health with a million fields; a request
// that half-closes after sending; a 1 GiB chunked body):
//   * cpp-httplib 0.11, used before: one thread per connection for its whole life, no deadline for a
//     request head. 0 of 6 calls answered in 30 s behind 100 idle or 20 slow connections; the flood
//     answered 200 and took 170 -> 807 MiB, kept; 5 of 30 half-closed requests answered; the chunked
//     body read whole (2.2 GiB at its peak).
//   * libmicrohttpd 0.9.75: event-driven, with connection, per-address and memory limits; 50 of 50
//     answered, the flood got 431 at 32 KiB, half-close 30 of 30. But its time-out is for inactivity
//     only: a connection sending one field a second lived past 40 s (and for ever), so a few hundred
//     of them fill any connection limit, and nothing in its interface closes one from outside.
//   * Boost.Beast over Asio (this file): event-driven too, and every limit is ours to set: a deadline
//     for the whole head, a field count, refusal of a body before a byte of it is read, the key read
//     from the head first.
namespace zendra {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// How long the accept loop rests when the system has no descriptor or memory for a new connection: the
// condition passes as connections close, and trying again at once would only spin.
constexpr std::chrono::milliseconds kAcceptRest{50};

// One connection's reads of a request head: small, as heads are; the buffer grows up to the head limit.
constexpr std::size_t kReadChunk = 4096;

std::string remoteText(const tcp::socket& socket)
{
    beast::error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    return error ? std::string() : peer.address().to_string();
}

bool transientAcceptError(const beast::error_code& error)
{
    // A connection that went before it was taken, or a system short of descriptors or memory for the
    // moment: the listener itself is fine.
    switch (error.value()) {
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ETIMEDOUT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENONET:
    case EOPNOTSUPP:
        return true;
    default:
        return false;
    }
}

std::string_view view(beast::string_view text)
{
    return {text.data(), text.size()};
}

HttpAnswer plainAnswer(int status, std::string_view reason)
{
    return {status, "text/plain", std::string(reason) + "\n", {}};
}

} // namespace

std::optional<std::string_view> HttpRequest::field(std::string_view name) const
{
    for (const auto& [fieldName, value] : fields) {
        if (EqualsIgnoringAsciiCase(fieldName, name)) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

void HttpResponder::answer(HttpAnswer answer) const
{
    if (m_deliver) {
        m_deliver(std::move(answer));
    }
}

std::string AddressText(const std::string& host, int port)
{
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

class Connection;

struct HttpServer::Impl {
    Impl(HttpHandlers h, HttpLimits l) : handlers(std::move(h)), limits(l) {}

    struct Listener {
        std::string name;
        tcp::acceptor acceptor;
        asio::steady_timer rest;
    };

    void accept(Listener& listener);
    void admit(tcp::socket socket);
    void release(const std::string& remote);
    void fail(const std::string& why);

    HttpHandlers handlers;
    HttpLimits limits;
    // Read and changed on the loop's thread only; declared before the loop, whose end destroys the
    // connections that are still open, and they give their places back here.
    std::size_t open = 0;
    std::map<std::string, std::size_t> perAddress;
    std::atomic<bool> stopping{false};
    asio::io_context io{1};
    std::vector<std::unique_ptr<Listener>> listeners;
    std::thread thread;
};

// One caller's connection, from accept to close, driven by the loop: wait for a request (idle limit),
// read its head (head deadline and size limits), ask the handlers, read the body if the head was
// accepted, hand the request over, write the answer when it comes, then wait again or close.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(HttpServer::Impl& server, tcp::socket socket, std::string remote)
        : m_server(server), m_limits(server.limits), m_stream(std::move(socket)), m_buffer(m_limits.maxHeadBytes),
          m_remote(std::move(remote))
    {
    }
    ~Connection() { m_server.release(m_remote); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start() { waitForRequest(); }

private:
    void waitForRequest();
    void readHead(Clock::time_point deadline);
    void onHead(const beast::error_code& error);
    void sendContinue();
    void readBody();
    void dispatch();
    void deliver(std::uint64_t serial, HttpAnswer answer);
    // closeAfter: the connection ends after this answer; drain: part of the request is still unread.
    void write(HttpAnswer answer, bool closeAfter, bool drain);
    void drain(std::size_t left);
    void close();
    void refuse(int status, std::string_view reason) { write(plainAnswer(status, reason), true, true); }

    HttpServer::Impl& m_server;
    const HttpLimits& m_limits;
    beast::tcp_stream m_stream;
    // Bounded by the head limit: a head that does not fit is refused, and a body passes through it in
    // pieces of at most this size.
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::string m_remote;
    HttpRequest m_head; // the current request without its body
    std::size_t m_bodyBytes = 0;
    Clock::time_point m_headAt{};
    std::uint64_t m_serial = 0; // of the request waiting for its answer; an older answer is dropped
    bool m_waitingForAnswer = false;
};

void Connection::waitForRequest()
{
    m_parser.emplace();
    m_parser->header_limit(static_cast<std::uint32_t>(m_limits.maxHeadBytes));
    // The body's limit is applied once the handlers have seen the head: the key is checked first.
    // (Not boost::none: Beast 1.74 compares the length with the optional, and every length is past none.)
    m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    m_head = {};
    m_head.remote = m_remote;
    m_bodyBytes = 0;
    const Clock::time_point headDeadline = Clock::now() + m_limits.headDeadline;
    if (m_buffer.size() > 0) {
        readHead(headDeadline); // the next request came with the last one
        return;
    }
    m_stream.expires_after(m_limits.idleKeepAlive);
    m_stream.async_read_some(m_buffer.prepare(std::min(kReadChunk, m_buffer.max_size())),
                             [self = shared_from_this(), headDeadline](const beast::error_code& error, std::size_t n) {
                                 if (error) {
                                     self->close(); // idle past the limit, or the caller has gone
                                     return;
                                 }
                                 self->m_buffer.commit(n);
                                 self->readHead(headDeadline);
                             });
}

void Connection::readHead(Clock::time_point deadline)
{
    m_stream.expires_at(deadline);
    http::async_read_header(
        m_stream, m_buffer, *m_parser,
        [self = shared_from_this()](const beast::error_code& error, std::size_t) { self->onHead(error); });
}

void Connection::onHead(const beast::error_code& error)
{
    m_headAt = Clock::now();
    if (error == http::error::header_limit || error == http::error::buffer_overflow) {
        refuse(431, "request header fields too large");
        return;
    }
    if (error == beast::error::timeout || error == http::error::end_of_stream || error == asio::error::eof ||
        error == asio::error::connection_reset || error == asio::error::operation_aborted) {
        // A head not complete by its deadline is dropped without an answer: its sender is either gone
        // or not a caller.
        close();
        return;
    }
    if (error == http::error::body_limit) {
        refuse(413, "body too large"); // told by its Content-Length, nothing of it read
        return;
    }
    if (error) {
        refuse(400, "bad request");
        return;
    }
    const auto& request = m_parser->get();
    std::size_t fields = 0;
    for (const auto& field : request) {
        if (++fields > m_limits.maxFields) {
            refuse(431, "request header fields too large");
            return;
        }
        m_head.fields.emplace_back(view(field.name_string()), view(field.value()));
    }
    m_head.method = view(request.method_string());
    m_head.target = view(request.target());
    m_head.chunked = request.find(http::field::transfer_encoding) != request.end();
    if (const boost::optional<std::uint64_t> length = m_parser->content_length()) {
        m_head.contentLength = *length;
    }

    std::optional<HttpAnswer> refused;
    if (m_server.handlers.checkHead) {
        if (const std::optional<std::string> thrown =
                RunCatching([&] { refused = m_server.handlers.checkHead(m_head); })) {
            refused = plainAnswer(500, "internal error");
            if (m_server.handlers.thrown) {
                m_server.handlers.thrown(*thrown);
            }
        }
    }
    if (refused) {
        write(std::move(*refused), true, true);
        return;
    }
    // Only a length told in advance can be held to the limit before anything is read.
    if (m_head.chunked) {
        refuse(411, "length required");
        return;
    }
    if (m_head.contentLength.value_or(0) > m_limits.maxBodyBytes) {
        refuse(413, "body too large");
        return;
    }
    m_parser->body_limit(m_limits.maxBodyBytes);
    if (m_head.contentLength.value_or(0) == 0) {
        dispatch();
        return;
    }
    const auto expect = request.find(http::field::expect);
    if (expect != request.end() && EqualsIgnoringAsciiCase(view(expect->value()), "100-continue")) {
        sendContinue();
        return;
    }
    readBody();
}

void Connection::sendContinue()
{
    auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    m_stream.expires_after(m_limits.writeDeadline);
    http::async_write(m_stream, *interim,
                      [self = shared_from_this(), interim](const beast::error_code& error, std::size_t) {
                          if (error) {
                              self->close();
                              return;
                          }
                          self->readBody();
                      });
}

void Connection::readBody()
{
    m_stream.expires_after(m_limits.bodyDeadline);
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                         if (error) {
                             self->close(); // the body did not come whole in time, or the caller went
                             return;
                         }
                         self->dispatch();
                     });
}

void Connection::dispatch()
{
    m_stream.expires_never();
    HttpRequest request = m_head;
    request.body = std::move(m_parser->get().body());
    m_bodyBytes = request.body.size();
    const std::uint64_t serial = ++m_serial;
    m_waitingForAnswer = true;
    // The responder keeps the connection while the answer is on its way: no read is pending meanwhile.
    const HttpResponder responder([self = shared_from_this(), serial,
                                   executor = m_stream.get_executor()](HttpAnswer answer) {
        asio::post(executor,
                   [self, serial, answer = std::move(answer)]() mutable { self->deliver(serial, std::move(answer)); });
    });
    if (const std::optional<std::string> thrown =
            RunCatching([&] { m_server.handlers.handle(std::move(request), responder); })) {
        if (m_server.handlers.thrown) {
            m_server.handlers.thrown(*thrown);
        }
        deliver(serial, plainAnswer(500, "internal error"));
    }
}

void Connection::deliver(std::uint64_t serial, HttpAnswer answer)
{
    if (serial != m_serial || !m_waitingForAnswer) {
        return;
    }
    m_waitingForAnswer = false;
    // A request that half-closed its side after sending is answered all the same: nothing is read
    // from it until the answer is out, and the end of its stream ends the connection only then.
    write(std::move(answer), !m_parser->get().keep_alive(), false);
}

void Connection::write(HttpAnswer answer, bool closeAfter, bool drain)
{
    struct Outgoing {
        HttpAnswer answer;
        http::response<http::span_body<const char>> response;
    };
    auto out = std::make_shared<Outgoing>();
    out->answer = std::move(answer);
    http::response<http::span_body<const char>>& response = out->response;
    response.version(11);
    response.result(static_cast<unsigned>(out->answer.status));
    response.set(http::field::content_type, out->answer.contentType);
    for (const auto& [name, value] : out->answer.fields) {
        response.set(name, value);
    }
    response.body() = {out->answer.body.data(), out->answer.body.size()};
    response.keep_alive(!closeAfter);
    if (!closeAfter) {
        response.set("Keep-Alive", "timeout=" + std::to_string(m_limits.idleKeepAlive.count() / 1000));
    }
    response.prepare_payload();
    // Logged as it goes out, not once it is out: a caller that has its answer finds the line in the log,
    // even when the service is stopped the moment after.
    if (m_server.handlers.answered) {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_headAt);
        m_server.handlers.answered(m_head, m_bodyBytes, out->answer, took);
    }
    m_stream.expires_after(m_limits.writeDeadline);
    http::async_write(m_stream, response,
                      [self = shared_from_this(), out, closeAfter, drain](const beast::error_code& error, std::size_t) {
                          if (error) {
                              self->close();
                          } else if (!closeAfter) {
                              self->waitForRequest();
                          } else if (drain) {
                              beast::error_code ignored;
                              self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                              self->m_stream.expires_after(self->m_limits.drainTime);
                              self->drain(self->m_limits.drainBytes);
                          } else {
                              self->close();
                          }
                      });
}

void Connection::drain(std::size_t left)
{
    m_buffer.clear();
    m_stream.async_read_some(m_buffer.prepare(std::min(left, m_buffer.max_size())),
                             [self = shared_from_this(), left](const beast::error_code& error, std::size_t n) {
                                 if (error || n >= left) {
                                     self->close();
                                     return;
                                 }
                                 self->drain(left - n);
                             });
}

void Connection::close()
{
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_stream.close();
}

void HttpServer::Impl::accept(Listener& listener)
{
    listener.acceptor.async_accept([this, &listener](const beast::error_code& error, tcp::socket socket) {
        if (stopping) {
            return;
        }
        if (!error) {
            admit(std::move(socket));
            accept(listener);
            return;
        }
        if (error == asio::error::operation_aborted) {
            return;
        }
        if (transientAcceptError(error)) {
            listener.rest.expires_after(kAcceptRest);
            listener.rest.async_wait([this, &listener](const beast::error_code& rested) {
                if (!rested && !stopping) {
                    accept(listener);
                }
            });
            return;
        }
        fail("the listener on " + listener.name + " stopped taking connections: " + error.message());
    });
}

void HttpServer::Impl::admit(tcp::socket socket)
{
    std::string remote = remoteText(socket);
    if (remote.empty() || open >= limits.maxConnections || perAddress[remote] >= limits.maxConnectionsPerAddress) {
        // Refused at once with a reset: the caller learns it now, and no TIME_WAIT is left here.
        beast::error_code ignored;
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
        if (!remote.empty() && perAddress[remote] == 0) {
            perAddress.erase(remote);
        }
        return;
    }
    ++open;
    ++perAddress[remote];
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Connection>(*this, std::move(socket), std::move(remote))->start();
}

void HttpServer::Impl::release(const std::string& remote)
{
    --open;
    const auto it = perAddress.find(remote);
    if (it != perAddress.end() && --it->second == 0) {
        perAddress.erase(it);
    }
}

void HttpServer::Impl::fail(const std::string& why)
{
    if (stopping.exchange(true)) {
        return;
    }
    if (handlers.failed) {
        handlers.failed(why);
    }
    io.stop();
}

HttpServer::HttpServer(HttpHandlers handlers, HttpLimits limits)
    : m_impl(std::make_unique<Impl>(std::move(handlers), limits))
{
}

HttpServer::~HttpServer()
{
    stop();
    wait();
}

HttpBound HttpServer::bind(const HttpListenAddress& address)
{
    beast::error_code error;
    tcp::resolver resolver(m_impl->io);
    const tcp::resolver::results_type found =
        resolver.resolve(address.host, std::to_string(address.port), tcp::resolver::passive, error);
    if (error) {
        return {false, 0, error.message()};
    }
    for (const auto& entry : found) {
        auto listener = std::make_unique<Impl::Listener>(
            Impl::Listener{{}, tcp::acceptor(m_impl->io), asio::steady_timer(m_impl->io)});
        tcp::acceptor& acceptor = listener->acceptor;
        // SO_REUSEADDR, so that a restarted service binds its port at once while the connections of the
        // one before wait out TIME_WAIT. Never SO_REUSEPORT: with it a second service binds a port the
        // first one holds, and the kernel silently shares the calls between them.
        acceptor.open(entry.endpoint().protocol(), error);
        if (!error) {
            acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        }
        if (!error) {
            acceptor.bind(entry.endpoint(), error);
        }
        if (!error) {
            acceptor.listen(kListenBacklog, error);
        }
        const int port = error ? 0 : acceptor.local_endpoint(error).port();
        if (error) {
            continue;
        }
        listener->name = AddressText(address.host, port);
        m_impl->listeners.push_back(std::move(listener));
        return {true, port, {}};
    }
    if (error == asio::error::address_in_use) {
        return {false, 0, "address in use"};
    }
    return {false, 0, error ? error.message() : "no address to bind"};
}

void HttpServer::run()
{
    for (const auto& listener : m_impl->listeners) {
        m_impl->accept(*listener);
    }
    m_impl->thread = std::thread([impl = m_impl.get()] {
        // An exception that leaves a handler ends only the connection it came from.
        for (;;) {
            const std::optional<std::string> thrown = RunCatching([impl] { impl->io.run(); });
            if (!thrown) {
                return;
            }
            if (impl->handlers.thrown) {
                impl->handlers.thrown(*thrown);
            }
        }
    });
}

void HttpServer::stop()
{
    m_impl->stopping = true;
    m_impl->io.stop();
}

void HttpServer::wait()
{
    if (m_impl->thread.joinable()) {
        m_impl->thread.join();
    }
    // The ports are given back now, not when the server is destroyed.
    for (const auto& listener : m_impl->listeners) {
        beast::error_code ignored;
        listener->acceptor.close(ignored);
    }
}

boost::asio::any_io_executor HttpServer::executor()
{
    return m_impl->io.get_executor();
}

} // namespace zendra
