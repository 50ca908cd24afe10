#include "service/rewrite_service.h"

#include "net/rewrite_wire.h"
#include "service/http_server.h"
#include "service/work_pool.h"
#include "text/encoding.h"
#include "text/exceptions.h"
#include "text/host_port.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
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

std::string reasonBody(std::string_view reason)
{
    return std::string(reason) + "\n";
}

// An address as the log names it.
std::string addressText(const std::string& host, int port)
{
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The library's connection threads, each connection run through a guard: an exception that left
// one of them would end the service with every call in it.
class GuardedTaskQueue final : public httplib::TaskQueue {
public:
    GuardedTaskQueue(std::size_t threads, WorkPool::FailureReport report)
        : m_pool(threads, std::numeric_limits<std::size_t>::max(), std::move(report))
    {
    }
    void enqueue(std::function<void()> job) override { m_pool.trySubmit(std::move(job)); }
    void shutdown() override { m_pool.finish(); }

private:
    WorkPool m_pool;
};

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

// One listening address and the thread that serves it.
struct Listener {
    std::string name; // as the log names it, with the port actually bound
    std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>();
    int fd = -1; // the listening socket, once bound
    std::thread thread;
    std::atomic<bool> ended{false};
};

struct RewriteService::Impl {
    Impl(const RewriteEngine& e, ServiceOptions o, std::ostream& l, RewriteService& owner)
        : engine(e), options(std::move(o)), log(l),
          pool(static_cast<std::size_t>(options.workers), static_cast<std::size_t>(options.workers) * 2,
               [&owner](const std::string& what) { owner.logLine("error: a rewrite worker's job failed: " + what); })
    {
        if (options.llm) {
            llm.emplace(*options.llm);
        }
    }

    void configure(httplib::Server& server, RewriteService& owner);
    void serve(Listener& listener, RewriteService& owner);

    const RewriteEngine& engine;
    ServiceOptions options;
    std::optional<LlmBackend> llm;
    std::ostream& log;
    std::mutex logMutex;
    WorkPool pool;
    std::vector<std::unique_ptr<Listener>> listeners;
    std::atomic<bool> stopping{false};
    std::mutex failureMutex;
    std::optional<std::string> failure;
    std::random_device randomSource;
    std::mutex randomMutex;
};

RewriteService::RewriteService(const RewriteEngine& engine, ServiceOptions options, std::ostream& log)
    : m_impl(std::make_unique<Impl>(engine, std::move(options), log, *this))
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
    server.new_task_queue = [serverThreads, &owner] {
        return new GuardedTaskQueue(serverThreads, [&owner](const std::string& what) {
            owner.logLine("error: a connection ended on an exception: " + what);
        });
    };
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
            std::optional<Strength> strength;
            if (request.has_header(std::string(kStrengthHeader))) {
                strength = ParseStrength(request.get_header_value(std::string(kStrengthHeader)));
                if (!strength) {
                    response.status = 400;
                    response.set_content(reasonBody("strength is light, normal or strong"), "text/plain");
                    return;
                }
            }
            RewriteAnswer answer = owner.answerRewrite(request.body, strength);
            if (!answer.failure.empty()) {
                owner.logLine("error: rewrite failed: " + answer.failure);
            }
            response.status = answer.status;
            if (answer.timedOut) {
                response.set_header(kOutcomeHeader, "timeout");
            } else if (!answer.outcome.empty()) {
                response.set_header(kOutcomeHeader, answer.outcome);
            }
            response.set_content(answer.body, answer.status == 200 ? "application/octet-stream" : "text/plain");
        });
    // A handler that throws gets a 500 without the exception's text, which stays in the log.
    server.set_exception_handler(
        [&owner](const httplib::Request& request, httplib::Response& response, const std::exception_ptr& error) {
            const bool known = request.path == kRewritePath || request.path == kHealthPath;
            owner.logLine("error: " + request.method + " " + (known ? request.path : "(other)") +
                          " failed: " + ExceptionText(error));
            response.status = 500;
            response.set_content(reasonBody("internal error"), "text/plain");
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

RewriteAnswer RewriteService::answerRewrite(std::string_view body, std::optional<Strength> strength)
{
    const Strength chosen = strength.value_or(m_impl->options.strength);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_impl->options.deadlineMs);
    Inflated inflated = InflateLimited(body, kMaxRewriteTextBytes);
    if (inflated.status == InflateStatus::TooLarge) {
        return {413, reasonBody("text larger than 1 MiB"), false, {}, {}};
    }
    if (inflated.status != InflateStatus::Ok) {
        return {400, reasonBody("body is not a deflated text"), false, {}, {}};
    }
    std::string text = DecodeWireText(inflated.bytes);
    // The segmenter writes a word it cannot decode to standard error, which is our log; the
    // log must never hold article text.
    if (!IsValidUtf8(text)) {
        return {400, reasonBody("text is not GB18030"), false, {}, {}};
    }

    std::uint64_t seed = 0;
    if (m_impl->options.seed) {
        seed = *m_impl->options.seed ^ fnv1a(text);
    } else {
        const std::lock_guard lock(m_impl->randomMutex);
        seed = (std::uint64_t{m_impl->randomSource()} << 32) ^ m_impl->randomSource();
    }

    const RewriteEngine& engine = m_impl->engine;
    const std::optional<LlmBackend>& llm = m_impl->llm;
    auto report = std::make_shared<LlmBackend::Report>();
    const AwaitedWork work = AwaitOnPool(
        m_impl->pool,
        [&engine, &llm, report, text = std::move(text), seed, chosen](const StopCheck& stop) {
            return llm ? llm->rewrite(engine, text, seed, stop, chosen, *report)
                       : engine.rewrite(text, seed, stop, chosen);
        },
        deadline);
    switch (work.status) {
    case AwaitedWork::Status::Refused:
        return {503, reasonBody("busy, try again"), false, {}, {}};
    case AwaitedWork::Status::TimedOut:
        return {200, OutboundTransform(EncodeWireText(kTimeoutReply)), true, {}, {}};
    case AwaitedWork::Status::Failed:
        return {500, reasonBody("rewrite failed"), false, work.failure, {}};
    case AwaitedWork::Status::Done:
        break;
    }
    RewriteAnswer answer{200, OutboundTransform(EncodeWireText(work.result)), false, {}, {}};
    if (llm) {
        // Which engine answered how much, and what it cost; the reasons for falling back are our
        // own words or the transfer's, never text of the article or the key.
        answer.outcome = "engine=llm llm=" + std::to_string(report->accepted) + "/" +
                         std::to_string(report->paragraphs) + " tokens=" + std::to_string(report->promptTokens) + "+" +
                         std::to_string(report->completionTokens);
        for (std::size_t i = 0; i < report->failures.size(); ++i) {
            answer.outcome += (i == 0 ? " fallback=" : "|") + report->failures[i];
        }
    }
    return answer;
}

void RewriteService::Impl::serve(Listener& listener, RewriteService& owner)
{
    const std::optional<std::string> thrown = RunCatching([&] { listener.server->listen_after_bind(); });
    listener.ended = true;
    // A listener ends by itself only when it failed: the service does not go on with a part of its
    // addresses, so the others are stopped and the program ends saying which one went.
    if (!stopping.exchange(true)) {
        const std::string why =
            "the listener on " + listener.name + (thrown ? " failed: " + *thrown : " stopped taking connections");
        {
            const std::lock_guard lock(failureMutex);
            failure = why;
        }
        owner.logLine("error: " + why);
        owner.stop();
    }
}

bool RewriteService::start(std::string& error)
{
    for (const ListenAddress& address : m_impl->options.listen) {
        auto listener = std::make_unique<Listener>();
        m_impl->configure(*listener->server, *this);
        int* const fd = &listener->fd;
        listener->server->set_socket_options([fd](socket_t socket) {
            SetListenSocketOptions(socket);
            *fd = socket;
        });
        int port = address.port;
        if (port == 0) {
            port = listener->server->bind_to_any_port(address.host);
        } else if (!listener->server->bind_to_port(address.host, port)) {
            port = -1;
        }
        std::string reason;
        if (port <= 0) {
            reason = BindFailureReason(address.host, address.port);
        } else if (!WidenListenBacklog(listener->fd)) {
            reason = std::strerror(errno);
        }
        if (port <= 0 || !reason.empty()) {
            error =
                "cannot listen on " + addressText(address.host, address.port) + (reason.empty() ? "" : ": ") + reason;
            stop();
            wait();
            return false;
        }
        listener->name = addressText(address.host, port);
        m_impl->listeners.push_back(std::move(listener));
    }
    for (const auto& listener : m_impl->listeners) {
        Listener* l = listener.get();
        l->thread = std::thread([this, l] { m_impl->serve(*l, *this); });
    }
    // A stop that came before a listener runs would be lost, and a listener that never ran serves
    // nobody: start() returns once every one runs, or fails naming the one that does not.
    for (const auto& listener : m_impl->listeners) {
        for (int i = 0; i < 5000 && !listener->server->is_running() && !listener->ended; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!listener->server->is_running() && !listener->ended) {
            const std::lock_guard lock(m_impl->failureMutex);
            if (!m_impl->failure) {
                m_impl->failure = "the listener on " + listener->name + " did not start";
            }
        }
    }
    if (const std::optional<std::string> failed = failure()) {
        error = *failed;
        stop();
        wait();
        return false;
    }
    // Only now: a caller waiting for these lines may call at once.
    for (const auto& listener : m_impl->listeners) {
        logLine("listening on " + listener->name);
    }
    return true;
}

void RewriteService::stop()
{
    m_impl->stopping = true;
    for (const auto& listener : m_impl->listeners) {
        listener->server->stop();
    }
}

void RewriteService::wait()
{
    for (const auto& listener : m_impl->listeners) {
        if (listener->thread.joinable()) {
            listener->thread.join();
        }
    }
}

std::optional<std::string> RewriteService::failure() const
{
    const std::lock_guard lock(m_impl->failureMutex);
    return m_impl->failure;
}

} // namespace zendra
