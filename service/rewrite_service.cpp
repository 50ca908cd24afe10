#include "service/rewrite_service.h"

#include "net/rewrite_wire.h"
#include "service/work_pool.h"
#include "text/encoding.h"
#include "text/host_port.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <ostream>
#include <random>
#include <thread>

namespace zendra {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kOutcomeHeader = "X-Zendra-Outcome";

// When the current request started, for the log line written after the answer. Every
// request runs on one server thread from routing to logging.
thread_local Clock::time_point t_requestStart{};

std::string utcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return text;
}

std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

// A finished or abandoned rewrite, shared by the server thread that waits and the worker.
struct PendingRewrite {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<std::string> reply;
    std::atomic<bool> abandoned{false};
};

std::string reasonBody(std::string_view reason)
{
    return std::string(reason) + "\n";
}

} // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text)
{
    const std::optional<HostPort> address = ParseHostPort(text);
    if (!address || !address->port) {
        return std::nullopt;
    }
    return ListenAddress{address->host, *address->port};
}

bool KeysEqual(std::string_view given, std::string_view expected)
{
    // Every byte of the expected key is visited whatever was given, so the time taken says
    // nothing about how much of a guess was right.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given[i] : '\0';
        difference |= static_cast<unsigned char>(g ^ expected[i]);
    }
    return difference == 0;
}

struct RewriteService::Impl {
    Impl(const RewriteEngine& e, ServiceOptions o, std::ostream& l)
        : engine(e), options(std::move(o)), log(l),
          pool(static_cast<std::size_t>(options.workers), static_cast<std::size_t>(options.workers) * 2)
    {
    }

    void configure(httplib::Server& server, RewriteService& owner);

    const RewriteEngine& engine;
    ServiceOptions options;
    std::ostream& log;
    std::mutex logMutex;
    WorkPool pool;
    std::vector<std::unique_ptr<httplib::Server>> servers;
    std::vector<std::thread> listeners;
    std::random_device randomSource;
    std::mutex randomMutex;
};

RewriteService::RewriteService(const RewriteEngine& engine, ServiceOptions options, std::ostream& log)
    : m_impl(std::make_unique<Impl>(engine, std::move(options), log))
{
}

RewriteService::~RewriteService()
{
    stop();
    wait();
}

void RewriteService::logLine(std::string_view line)
{
    const std::lock_guard lock(m_impl->logMutex);
    m_impl->log << utcNow() << ' ' << line << std::endl;
}

void RewriteService::Impl::configure(httplib::Server& server, RewriteService& owner)
{
    // Server threads mostly wait for the engine's workers; a few more than workers lets
    // requests queue at the engine, where the queue is bounded.
    const std::size_t serverThreads = static_cast<std::size_t>(options.workers) * 2 + 2;
    server.new_task_queue = [serverThreads] { return new httplib::ThreadPool(serverThreads); };
    server.set_payload_max_length(kMaxRewriteBodyBytes);
    server.set_read_timeout(std::chrono::seconds(10));
    server.set_write_timeout(std::chrono::seconds(10));
    server.set_keep_alive_timeout(5);
    server.set_tcp_nodelay(true);

    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        t_requestStart = Clock::now();
        // The body is ours to inflate, under our limit; the library would inflate it
        // without one.
        if (request.has_header("Content-Encoding")) {
            response.status = 415;
            response.set_content(reasonBody("content encoding not accepted"), "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get(std::string(kHealthPath), [](const httplib::Request&, httplib::Response& response) {
        response.set_content("ok\n", "text/plain");
    });
    server.Post(
        std::string(kRewritePath), [this, &owner](const httplib::Request& request, httplib::Response& response) {
            if (!options.key.empty() && !KeysEqual(request.get_header_value(std::string(kKeyHeader)), options.key)) {
                response.status = 401;
                response.set_content(reasonBody("missing or wrong key"), "text/plain");
                return;
            }
            RewriteAnswer answer = owner.answerRewrite(request.body);
            response.status = answer.status;
            if (answer.timedOut) {
                response.set_header(kOutcomeHeader, "timeout");
            }
            response.set_content(answer.body, answer.status == 200 ? "application/octet-stream" : "text/plain");
        });
    server.set_logger([&owner](const httplib::Request& request, const httplib::Response& response) {
        const bool known = request.path == kRewritePath || request.path == kHealthPath;
        long long ms = 0;
        if (t_requestStart != Clock::time_point{}) {
            ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t_requestStart).count();
            t_requestStart = {};
        }
        std::string line = request.remote_addr + " " + request.method + " " + (known ? request.path : "(other)") + " " +
                           std::to_string(response.status) + " in=" + std::to_string(request.body.size()) +
                           " out=" + std::to_string(response.body.size()) + " ms=" + std::to_string(ms);
        if (response.has_header(kOutcomeHeader)) {
            line += " " + response.get_header_value(kOutcomeHeader);
        }
        owner.logLine(line);
    });
}

RewriteAnswer RewriteService::answerRewrite(std::string_view body)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_impl->options.deadlineMs);
    Inflated inflated = InflateLimited(body, kMaxRewriteTextBytes);
    if (inflated.status == InflateStatus::TooLarge) {
        return {413, reasonBody("text larger than 1 MiB"), false};
    }
    if (inflated.status != InflateStatus::Ok) {
        return {400, reasonBody("body is not a deflated text"), false};
    }
    std::string text = DecodeWireText(inflated.bytes);
    // The segmenter writes a word it cannot decode to standard error, which is our log; the
    // log must never hold article text.
    if (!IsValidUtf8(text)) {
        return {400, reasonBody("text is not GB18030"), false};
    }

    std::uint64_t seed = 0;
    if (m_impl->options.seed) {
        seed = *m_impl->options.seed ^ fnv1a(text);
    } else {
        const std::lock_guard lock(m_impl->randomMutex);
        seed = (std::uint64_t{m_impl->randomSource()} << 32) ^ m_impl->randomSource();
    }

    auto pending = std::make_shared<PendingRewrite>();
    const RewriteEngine& engine = m_impl->engine;
    const bool queued = m_impl->pool.trySubmit([pending, &engine, text = std::move(text), seed, deadline] {
        const StopCheck stop = [&] { return pending->abandoned.load() || Clock::now() >= deadline; };
        std::optional<std::string> reply;
        if (!stop()) {
            reply = engine.rewrite(text, seed, stop);
        }
        {
            const std::lock_guard lock(pending->mutex);
            pending->reply = std::move(reply);
            pending->done = true;
        }
        pending->finished.notify_one();
    });
    if (!queued) {
        return {503, reasonBody("busy, try again"), false};
    }
    std::optional<std::string> reply;
    {
        std::unique_lock lock(pending->mutex);
        if (pending->finished.wait_until(lock, deadline, [&] { return pending->done; })) {
            reply = std::move(pending->reply);
        }
    }
    if (!reply) {
        pending->abandoned = true;
        return {200, OutboundTransform(EncodeWireText(kTimeoutReply)), true};
    }
    return {200, OutboundTransform(EncodeWireText(*reply)), false};
}

bool RewriteService::start(std::string& error)
{
    std::vector<std::string> bound;
    for (const ListenAddress& address : m_impl->options.listen) {
        auto server = std::make_unique<httplib::Server>();
        m_impl->configure(*server, *this);
        int port = address.port;
        if (port == 0) {
            port = server->bind_to_any_port(address.host);
        } else if (!server->bind_to_port(address.host, port)) {
            port = -1;
        }
        if (port <= 0) {
            error = "cannot listen on " + address.host + ":" + std::to_string(address.port);
            stop();
            wait();
            return false;
        }
        const bool v6 = address.host.find(':') != std::string::npos;
        bound.push_back((v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(port));
        m_impl->servers.push_back(std::move(server));
    }
    // Only once every address is bound: a caller waiting for these lines may rely on them.
    for (const std::string& address : bound) {
        logLine("listening on " + address);
    }
    for (const auto& server : m_impl->servers) {
        httplib::Server* s = server.get();
        m_impl->listeners.emplace_back([s] { s->listen_after_bind(); });
    }
    // A stop that came before a listener runs would be lost; start() returns only when all run.
    for (const auto& server : m_impl->servers) {
        for (int i = 0; i < 5000 && !server->is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

void RewriteService::stop()
{
    for (const auto& server : m_impl->servers) {
        server->stop();
    }
}

void RewriteService::wait()
{
    for (std::thread& listener : m_impl->listeners) {
        if (listener.joinable()) {
            listener.join();
        }
    }
    m_impl->listeners.clear();
}

} // namespace zendra
