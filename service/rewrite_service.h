#pragma once

#include "net/rewrite_wire.h"
#include "service/engine.h"
#include "service/llm_backend.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

struct ListenAddress {
    std::string host;
    int port = 0; // 0: any free port, reported in the log
};

struct ServiceOptions {
    std::vector<ListenAddress> listen;
    std::string key; // empty: no key needed
    int deadlineMs = 60000;
    int workers = 2;
    std::optional<std::uint64_t> seed;
    Strength strength = Strength::Normal; // a request may ask for another (kStrengthHeader)
    // With it, paragraphs go to a language model first and keep the engine's rewrite only where
    // the model's answer fails its checks.
    std::optional<LlmSettings> llm;
};

// Parses "HOST:PORT" or "[V6]:PORT".
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// Whether two keys are equal, taking the same time wherever they differ.
bool KeysEqual(std::string_view given, std::string_view expected);

// A log line as it may reach a terminal or a log reader: control bytes (C0, DEL, C1) and bytes that are
// not UTF-8 become \xNN, a backslash \\. Nothing a caller sends can then set a terminal's title, move
// its cursor or start a line of its own.
std::string LogText(std::string_view line);

// A request method as the log names it: one of HTTP's own, or "(other)", so that a caller cannot put
// words of its choosing into the log.
std::string_view LoggedMethod(std::string_view method);

// What one rewrite call answers, apart from the HTTP layer.
struct RewriteAnswer {
    int status = 200;
    std::string body; // deflated GB18030 on 200, a short ASCII reason otherwise
    bool timedOut = false;
    std::string failure; // on 500: why, for the log only
    std::string outcome; // what the log line adds: the model's share and tokens
};

// The HTTP service: GET /health, POST /rewrite. One log line per call; never the text or
// the key.
class RewriteService {
public:
    RewriteService(const RewriteEngine& engine, ServiceOptions options, std::ostream& log);
    ~RewriteService();
    RewriteService(const RewriteService&) = delete;
    RewriteService& operator=(const RewriteService&) = delete;

    // Binds every address and starts serving. False, with error filled in, when one cannot
    // be bound or its listener does not start.
    bool start(std::string& error);
    // Safe from any thread; wait() returns once every listener has finished.
    void stop();
    void wait();
    // Why the service stopped by itself: a listener ended that nobody stopped. The others are
    // stopped then too. Nothing while it serves or after a stop().
    std::optional<std::string> failure() const;

    // The body of POST /rewrite once the key has been checked, with the strength a request asked for or
    // the service's own, and whether its title is kept. The work runs on the rewrite workers; done
    // hears the answer once, on the server's thread, by the deadline at the latest.
    void answerRewrite(std::string body, std::optional<Strength> strength, TitleChoice titleChoice,
                       std::function<void(RewriteAnswer)> done);

    void logLine(std::string_view line);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zendra
