/*
 * Serves article rewrites over HTTP and writes one log line for each answer. A call is first
 * judged by its head alone; then its body goes to a worker, which inflates, decodes, rewrites and
 * encodes it, while the server's thread stays free for other connections. The worker and the
 * callback that builds the answer share two small heap objects, one for a refused body and one for
 * the language model's report. A single atomic flag, set on stop or on a listener's failure, makes
 * running rewrites give up. The engine and the log stream are held by reference and must outlive
 * the service.
 */
#include "service/rewrite_service.h"

#include "net/rewrite_wire.h"
#include "service/http_server.h"
#include "service/work_pool.h"
#include "text/encoding.h"
#include "text/exceptions.h"
#include "text/host_port.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <ostream>
#include <random>

namespace zendra {

namespace {

using Clock = std::chrono::steady_clock;

// Set on the answer in handle() and read back from it in the answered callback, so the same words
// reach the answer's fields and the end of the log line.
constexpr std::string_view kOutcomeHeader = "X-Zendra-Outcome";

std::string utcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder keeps the part below a second: 5042 ms after the epoch gives 5 whole seconds
    // and 42, so the text ends in "05.042Z".
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    // gmtime_r fills a local struct where gmtime would use one shared by all threads.
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return text;
}

// The 64-bit FNV-1a hash, whose product is meant to wrap around. It mixes the text into a fixed
// seed in answerRewrite, so changing it changes what every --seed gives.
std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        // The cast matters for GB18030 and UTF-8 text alike: a char above 0x7F can be negative and
        // would otherwise set all the upper bits of the hash's operand.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

std::string reasonBody(std::string_view reason)
{
    return std::string(reason) + "\n";
}

std::string_view pathOf(std::string_view target)
{
    // "/health?x=1" gives "/health". Without a question mark find returns npos and the whole
    // target is kept. The result is a view, valid only as long as the target.
    return target.substr(0, target.find('?'));
}

HttpAnswer plainAnswer(int status, std::string_view reason)
{
    return {status, "text/plain", reasonBody(reason), {}};
}

// Nothing for a value that is neither "1" nor "0"; without the header the title is rewritten.
std::optional<TitleChoice> titleChoiceOf(const HttpRequest& head)
{
    const std::optional<std::string_view> asked = head.field(kKeepTitleHeader);
    if (!asked || *asked == "0") {
        return TitleChoice::Rewrite;
    }
    if (*asked == "1") {
        return TitleChoice::Keep;
    }
    return std::nullopt;
}

} // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text)
{
    const std::optional<HostPort> address = ParseHostPort(text);
    // What is tested is whether a port was written, not its value, so port 0 passes and asks for a
    // free one. A host alone is refused.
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
    // The lengths are compared first because the loop alone would miss a longer guess: "abcd"
    // against "abc" matches in all three bytes visited, but difference already starts at 1. A
    // shorter guess is filled up with zero bytes.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given[i] : '\0';
        difference |= static_cast<unsigned char>(g ^ expected[i]);
    }
    return difference == 0;
}

// Makes a line fit for the log: whatever a client sent, the result is valid UTF-8 without control
// characters, so one call cannot start a second line. A line feed comes out as \x0a.
std::string LogText(std::string_view line)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(line.size());
    const auto escape = [&text](unsigned char byte) {
        text += "\\x";
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    };
    for (std::size_t i = 0; i < line.size();) {
        const auto byte = static_cast<unsigned char>(line[i]);
        // A backslash is doubled so that a \x0a typed by a client can be told from an escaped line
        // feed.
        if (byte == '\\') {
            text += "\\\\";
            ++i;
            continue;
        }
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) {
                escape(byte);
            } else {
                text += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        // The lead byte tells the length: 0xE4 begins three bytes. A continuation byte with no
        // lead gets length 1 and is escaped below.
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        const std::string_view character = line.substr(i, length);
        // U+0080..U+009F are the C1 controls (CSI among them); a stray byte may be read as one.
        const bool c1 = byte == 0xC2 && character.size() == 2 && static_cast<unsigned char>(character[1]) < 0xA0;
        if (c1) {
            escape(byte);
            escape(static_cast<unsigned char>(character[1]));
            i += 2;
            continue;
        }
        // Only one byte is skipped, so the bytes after a broken lead are judged on their own. A
        // line cut off after E4 B8 leaves a character of two bytes that is not valid, and ends in
        // \xe4\xb8.
        if (length == 1 || !IsValidUtf8(character)) {
            escape(byte);
            ++i;
            continue;
        }
        text += character;
        i += length;
    }
    return text;
}

std::string_view LoggedMethod(std::string_view method)
{
    static constexpr std::string_view kMethods[] = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                    "CONNECT", "OPTIONS", "TRACE", "PATCH"};
    if (method.empty()) {
        return "-"; // refused before a request line was read whole
    }
    // The method is the client's own text, so only a known one is logged as it stands. The
    // comparison is exact: "get" becomes "(other)".
    return std::find(std::begin(kMethods), std::end(kMethods), method) != std::end(kMethods) ? method : "(other)";
}

// Members are built in the order they are declared and destroyed in reverse, and several depend on
// that. The callbacks handed to the server and the pool log through owner, which reaches this
// object by m_impl, so none may log until the constructor has returned.
struct RewriteService::Impl {
    Impl(const RewriteEngine& e, ServiceOptions o, std::ostream& l, RewriteService& owner)
        : engine(e), options(std::move(o)), log(l), timeoutReply(OutboundTransform(EncodeWireText(kTimeoutReply))),
          server(handlers(owner), limits()),
          pool(static_cast<std::size_t>(options.workers), static_cast<std::size_t>(options.workers) * 2,
               [&owner](const std::string& what) { owner.logLine("error: a rewrite worker's job failed: " + what); })
    {
        if (options.llm) {
            llm.emplace(*options.llm);
        }
    }

    // Limits the deflated body as it arrives. The text it inflates to can be far larger and has
    // its own limit in answerRewrite.
    static HttpLimits limits()
    {
        HttpLimits limits;
        limits.maxBodyBytes = kMaxRewriteBodyBytes;
        return limits;
    }
    HttpHandlers handlers(RewriteService& owner);
    std::optional<HttpAnswer> checkHead(const HttpRequest& head) const;
    void handle(HttpRequest request, const HttpResponder& responder, RewriteService& owner);

    const RewriteEngine& engine;
    ServiceOptions options;
    // Declared before the pool and so destroyed after it: LlmBackend may be destroyed only once
    // every rewrite() has returned, and those run on the pool's workers.
    std::optional<LlmBackend> llm;
    std::ostream& log;
    std::mutex logMutex;
    std::mutex failureMutex;
    std::optional<std::string> failure;
    // Shared by all workers and used only under randomMutex, since the standard does not promise
    // that one random_device may be called from several threads.
    std::random_device randomSource;
    std::mutex randomMutex;
    // Encoded once, at construction, so a timed-out call is answered without further work. Being
    // const, it is read without a lock.
    const std::string timeoutReply;
    std::atomic<bool> stopping{false};
    // Declared before the pool, which is finished first: its workers hand answers to the server's loop.
    HttpServer server;
    WorkPool pool;
    // Refers to both the pool and the server's executor, so it comes after them and is destroyed
    // first.
    PoolLine waiting{pool, server.executor()};
};

RewriteService::RewriteService(const RewriteEngine& engine, ServiceOptions options, std::ostream& log)
    : m_impl(std::make_unique<Impl>(engine, std::move(options), log, *this))
{
}

// Covers a start() that failed as well as an ordinary end. In the latter main has already called
// both, so stop() and wait() must stand being called twice.
RewriteService::~RewriteService()
{
    stop();
    wait();
}

void RewriteService::logLine(std::string_view line)
{
    const std::lock_guard lock(m_impl->logMutex);
    // The time is taken under the lock, so lines are written in the order of their times.
    // std::endl flushes, so a line is out before the next thing happens.
    m_impl->log << utcNow() << ' ' << LogText(line) << std::endl;
}

HttpHandlers RewriteService::Impl::handlers(RewriteService& owner)
{
    HttpHandlers handlers;
    handlers.checkHead = [this](const HttpRequest& head) { return checkHead(head); };
    handlers.handle = [this, &owner](HttpRequest request, const HttpResponder& responder) {
        handle(std::move(request), responder, owner);
    };
    handlers.answered = [&owner](const HttpRequest& head, std::size_t bodyBytes, const HttpAnswer& answer,
                                 std::chrono::milliseconds took) {
        const std::string_view path = pathOf(head.target);
        // A path other than the two served is logged as "(other)" and the query is dropped, so a
        // client cannot put text of its own choosing into the log this way.
        const bool known = path == kRewritePath || path == kHealthPath;
        std::string line = head.remote + " " + std::string(LoggedMethod(head.method)) + " " +
                           (known ? std::string(path) : "(other)") + " " + std::to_string(answer.status) +
                           " in=" + std::to_string(bodyBytes) + " out=" + std::to_string(answer.body.size()) +
                           " ms=" + std::to_string(took.count());
        for (const auto& [name, value] : answer.fields) {
            if (name == kOutcomeHeader) {
                line += " " + value;
            }
        }
        owner.logLine(line);
    };
    handlers.failed = [this, &owner](const std::string& why) {
        {
            // The inner block lets go of failureMutex before logLine takes logMutex, so the two
            // are never held together. main notices the failure by asking failure() in its waiting
            // loop.
            const std::lock_guard lock(failureMutex);
            failure = why;
        }
        stopping = true;
        owner.logLine("error: " + why);
    };
    handlers.thrown = [&owner](const std::string& what) {
        owner.logLine("error: a connection ended on an exception: " + what);
    };
    return handlers;
}

// Everything here is decided from the head alone, before a byte of the body is read: a caller
// without the key never gets its body read, whatever it announces.
std::optional<HttpAnswer> RewriteService::Impl::checkHead(const HttpRequest& head) const
{
    // The body is ours to inflate, under our limit; a transport coding would be inflated without one.
    if (head.field("Content-Encoding")) {
        return plainAnswer(415, "content encoding not accepted");
    }
    const std::string_view path = pathOf(head.target);
    // A health call needs neither key nor length. Returning nothing means the call may go on to
    // handle().
    if (head.method == "GET" && path == kHealthPath) {
        return std::nullopt;
    }
    if (head.method != "POST" || path != kRewritePath) {
        return plainAnswer(404, "not found");
    }
    // An empty key in the options lets every call through. A call without the header is compared
    // as an empty key and fails.
    if (!options.key.empty() && !KeysEqual(head.field(kKeyHeader).value_or(""), options.key)) {
        return plainAnswer(401, "missing or wrong key");
    }
    if (const std::optional<std::string_view> strength = head.field(kStrengthHeader);
        strength && !ParseStrength(*strength)) {
        return plainAnswer(400, "strength is light, normal or strong");
    }
    if (!titleChoiceOf(head)) {
        return plainAnswer(400, "keep-title is 0 or 1");
    }
    // A chunked body or one read until the connection closes has no length to hold to the limit
    // before it is read.
    if (!head.contentLength) {
        return plainAnswer(411, "length required");
    }
    return std::nullopt;
}

// Gets only calls that checkHead let through, so a path that is not the health one is a rewrite.
void RewriteService::Impl::handle(HttpRequest request, const HttpResponder& responder, RewriteService& owner)
{
    const std::string_view path = pathOf(request.target);
    if (path == kHealthPath) {
        responder.answer({200, "text/plain", "ok\n", {}});
        return;
    }
    // A handler that throws gets a 500 without the exception's text, which stays in the log.
    const std::string what = request.method + " " + std::string(path);
    // Catches what is thrown while the work is handed over. A rewrite that fails later, on a
    // worker, comes back through the callback as a failed status.
    const std::optional<std::string> thrown = RunCatching([&] {
        std::optional<Strength> strength;
        if (const std::optional<std::string_view> asked = request.field(kStrengthHeader)) {
            strength = ParseStrength(*asked);
        }
        const TitleChoice titleChoice = titleChoiceOf(request).value_or(TitleChoice::Rewrite);
        // The callback can run after this function has returned, so it holds its own copy of the
        // responder. Only the body is moved out of the request; path still points into its target.
        owner.answerRewrite(std::move(request.body), strength, titleChoice, [responder, &owner](RewriteAnswer answer) {
            if (!answer.failure.empty()) {
                owner.logLine("error: rewrite failed: " + answer.failure);
            }
            HttpAnswer http{answer.status,
                            answer.status == 200 ? "application/octet-stream" : "text/plain",
                            std::move(answer.body),
                            {}};
            // A timeout is answered with status 200 and a text, like a finished rewrite, so this
            // field is what tells the two apart in the log.
            if (answer.timedOut) {
                http.fields.emplace_back(kOutcomeHeader, "timeout");
            } else if (!answer.outcome.empty()) {
                http.fields.emplace_back(kOutcomeHeader, answer.outcome);
            }
            responder.answer(std::move(http));
        });
    });
    if (thrown) {
        owner.logLine("error: " + what + " failed: " + *thrown);
        responder.answer(plainAnswer(500, "internal error"));
    }
}

void RewriteService::answerRewrite(std::string body, std::optional<Strength> strength, TitleChoice titleChoice,
                                   std::function<void(RewriteAnswer)> done)
{
    Impl& impl = *m_impl;
    const Strength chosen = strength.value_or(impl.options.strength);
    // Fixed before the work is queued, so time spent waiting for a worker counts: with 60,000 ms
    // and 10 s in the line, 50 s are left for the rewrite.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(impl.options.deadlineMs);
    // Set by the work when the body itself is refused. Inflating and decoding a body of 1 MiB takes a
    // worker, not the server's one thread, which every connection shares.
    auto refused = std::make_shared<std::optional<RewriteAnswer>>();
    // Shared, because after a timeout the callback may be gone while the worker still writes to
    // them. The callback reads them only once the work is done, so they need no lock.
    auto report = std::make_shared<LlmBackend::Report>();
    StoppableWork work = [&impl, body = std::move(body), chosen, titleChoice, refused,
                          report](const StopCheck& stopCheck) -> std::optional<std::string> {
        const StopCheck stop = [&] { return stopCheck() || impl.stopping; };
        Inflated inflated = InflateLimited(body, kMaxRewriteTextBytes);
        if (inflated.status == InflateStatus::TooLarge) {
            *refused = RewriteAnswer{413, reasonBody("text larger than 1 MiB"), false, {}, {}};
            // An empty string, not nothing, since nothing would say the work was stopped. The work
            // then counts as done and the callback finds the refusal.
            return std::string();
        }
        if (inflated.status != InflateStatus::Ok) {
            *refused = RewriteAnswer{400, reasonBody("body is not a deflated text"), false, {}, {}};
            return std::string();
        }
        std::string text = DecodeWireText(inflated.bytes);
        // The segmenter writes a word it cannot decode to standard error, which is our log; the
        // log must never hold article text.
        if (!IsValidUtf8(text)) {
            *refused = RewriteAnswer{400, reasonBody("text is not GB18030"), false, {}, {}};
            return std::string();
        }
        std::uint64_t seed = 0;
        if (impl.options.seed) {
            // Each text gets its own seed from the fixed one, so a rewrite depends on the text and
            // --seed alone, not on the order of calls or which worker takes it.
            seed = *impl.options.seed ^ fnv1a(text);
        } else {
            const std::lock_guard lock(impl.randomMutex);
            // random_device gives 32 bits a draw, so two draws fill the 64-bit seed.
            seed = (std::uint64_t{impl.randomSource()} << 32) ^ impl.randomSource();
        }
        const std::optional<std::string> rewritten =
            impl.llm ? impl.llm->rewrite(impl.engine, text, seed, stop, chosen, titleChoice, *report)
                     : impl.engine.rewrite(text, seed, stop, chosen, titleChoice);
        if (!rewritten) {
            return std::nullopt;
        }
        // The same two steps as for timeoutReply, so a caller decodes both kinds of answer in one
        // way.
        return OutboundTransform(EncodeWireText(*rewritten));
    };
    AwaitOnPool(
        impl.waiting, std::move(work), deadline, [&impl, refused, report, done = std::move(done)](AwaitedWork awaited) {
            switch (awaited.status) {
            case AwaitedWork::Status::Refused:
                done({503, reasonBody("busy, try again"), false, {}, {}});
                return;
            case AwaitedWork::Status::TimedOut:
                done({200, impl.timeoutReply, true, {}, {}});
                return;
            case AwaitedWork::Status::Failed:
                done({500, reasonBody("rewrite failed"), false, std::move(awaited.failure), {}});
                return;
            case AwaitedWork::Status::Done:
                break;
            }
            // Looked at before the result, which is an empty string for a refused body and must
            // not go out as a 200.
            if (*refused) {
                done(std::move(**refused));
                return;
            }
            RewriteAnswer answer{200, std::move(awaited.result), false, {}, {}};
            if (impl.llm) {
                // Which engine answered how much, and what it cost; the reasons for falling back
                // are our own words or the transfer's, never text of the article or the key.
                answer.outcome =
                    "engine=llm llm=" + std::to_string(report->accepted) + "/" + std::to_string(report->paragraphs) +
                    " tokens=" + std::to_string(report->promptTokens) + "+" + std::to_string(report->completionTokens);
                if (report->pastCap > 0) {
                    answer.outcome += " past-cap=" + std::to_string(report->pastCap);
                }
                // With 6 paragraphs sent, 5 accepted and 900 and 850 tokens, the outcome begins
                // "engine=llm llm=5/6 tokens=900+850"; the one reason follows after " fallback=",
                // and further ones are joined with "|".
                for (std::size_t i = 0; i < report->failures.size(); ++i) {
                    answer.outcome += (i == 0 ? " fallback=" : "|") + report->failures[i];
                }
            }
            done(std::move(answer));
        });
}

bool RewriteService::start(std::string& error)
{
    std::vector<std::string> names;
    for (const ListenAddress& address : m_impl->options.listen) {
        // All addresses are bound before any is served, so one that is taken fails the start as a
        // whole. The name is built from the port actually bound, which for port 0 is the one the
        // system chose.
        const HttpBound bound = m_impl->server.bind({address.host, address.port});
        if (!bound.ok) {
            error = "cannot listen on " + AddressText(address.host, address.port) + ": " + bound.reason;
            return false;
        }
        names.push_back(AddressText(address.host, bound.port));
    }
    m_impl->server.run();
    // Only now: a caller waiting for these lines may call at once.
    for (const std::string& name : names) {
        logLine("listening on " + name);
    }
    return true;
}

void RewriteService::stop()
{
    // The flag goes up before the server is told to stop, so running rewrites see it at their next
    // stop check instead of working on until their deadline.
    m_impl->stopping = true;
    m_impl->server.stop();
}

void RewriteService::wait()
{
    // Waits for the server alone; the pool's workers are finished when Impl is destroyed.
    m_impl->server.wait();
}

std::optional<std::string> RewriteService::failure() const
{
    // Returns a copy made under the lock, since main asks about every tenth of a second while the
    // failed callback may be writing.
    const std::lock_guard lock(m_impl->failureMutex);
    return m_impl->failure;
}

} // namespace zendra
