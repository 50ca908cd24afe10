// The language-model backend of zendra-rewrited against a fake chat-completions endpoint in the
// test: answers that stand, every way an answer fails (each falls back to the built-in engine's
// rewrite of that paragraph, exactly), the key, the tokens, and the bound on calls at a time.

#include "net/rewrite_wire.h"
#include "rewrite/rewrite_client.h"
#include "service/service_process.h"
#include "support/temp_dir.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

using namespace zendra;
using zendra::test_support::ServiceProcess;
using zendra::test_support::TempDir;
using zendra::test_support::writeBytes;

namespace {

// Where the first 1/part of a UTF-8 text ends, at a character's start.
std::size_t cut(const std::string& text, std::size_t part)
{
    // The plain division may land inside a character, so the loop steps back over continuation
    // bytes (10xxxxxx). Seven Chinese characters are 21 bytes: 21 / 2 = 10 is the second byte of
    // the fourth character, and the result is 9, where that character starts.
    std::size_t at = text.size() / part;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
        --at;
    }
    return at;
}

// How the endpoint treats the next calls. Good gives an answer that should stand and Slow gives
// the same one too late. ServerError and NotJson give no usable answer, and the others return
// well-formed JSON whose text must be turned down.
enum class Mode { Good, ServerError, Slow, DropsANumber, AddsANote, TwoParagraphs, TooShort, NotJson };

// Answers like the real API: {"choices":[{"message":{"content":...}}],"usage":{...}}.
class FakeEndpoint {
public:
    FakeEndpoint()
    {
        // Runs on the server's own threads, several at a time, so what it shares with the test is
        // either atomic or guarded by m_mutex.
        m_server.Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
            {
                const std::lock_guard lock(m_mutex);
                // Noted on arrival, before the delay, so callsSince tells when a call was started
                // and not when it was answered.
                m_starts.push_back(std::chrono::steady_clock::now());
            }
            const int now = ++m_inFlight;
            // Raises the maximum without a lock. When another thread changes it first, the failed
            // exchange loads the new value into seen, and the loop ends as soon as that value is
            // at least now.
            for (int seen = m_mostInFlight; now > seen && !m_mostInFlight.compare_exchange_weak(seen, now);) {
            }
            {
                const std::lock_guard lock(m_mutex);
                m_authorization = request.get_header_value("Authorization");
            }
            const nlohmann::json body = nlohmann::json::parse(request.body);
            // The paragraph is expected as the content of the second message. The answer is built
            // from it, so a test can tell which paragraph an answer belongs to.
            const std::string paragraph = body["messages"][1]["content"];
            // Slow takes 3000 ms against the 500 ms the service is given in the failure test, so
            // its call runs out of time.
            std::this_thread::sleep_for(std::chrono::milliseconds(m_mode == Mode::Slow ? 3000 : m_delayMs.load()));
            // Counted down before the answer is sent. Otherwise the service could have its answer
            // and start the next call while this one still counted, and the maximum would come out
            // too high.
            --m_inFlight;
            std::string answer = "据悉，" + paragraph;
            switch (m_mode.load()) {
            case Mode::ServerError:
                response.status = 500;
                response.set_content(R"({"error":{"message":"overloaded"}})", "application/json");
                return;
            case Mode::NotJson:
                response.set_content("<html>bad gateway</html>", "text/html");
                return;
            case Mode::DropsANumber:
                // Puts 几 in place of one digit after another. Searching from the start again is
                // fine because each round leaves one digit fewer, so the loop ends: 2026年 becomes
                // 几几几几年.
                for (std::size_t at = answer.find_first_of("0123456789"); at != std::string::npos;
                     at = answer.find_first_of("0123456789")) {
                    answer.replace(at, 1, "几");
                }
                break;
            case Mode::AddsANote:
                answer = "以下是改写后的段落：" + paragraph;
                break;
            case Mode::TwoParagraphs:
                // cut keeps both halves valid UTF-8, so the line break is the one thing wrong with
                // this answer.
                answer = paragraph.substr(0, cut(paragraph, 2)) + "\n" + paragraph.substr(cut(paragraph, 2));
                break;
            case Mode::TooShort:
                answer = paragraph.substr(0, cut(paragraph, 3));
                break;
            default:
                break;
            }
            const nlohmann::json reply = {
                {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", answer}}}}}},
                {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 12}}},
            };
            response.set_content(reply.dump(), "application/json");
        });
        // Bound before the thread starts, so address() has the real port as soon as the
        // constructor returns.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Bound already: connections wait in the backlog until the loop runs.
    }
    ~FakeEndpoint()
    {
        // Stopping ends the listening loop and lets the join return. Both must happen before the
        // members go, since the handler uses them.
        m_server.stop();
        m_thread.join();
    }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v1/chat/completions"; }
    void mode(Mode mode) { m_mode = mode; }
    void delay(int ms) { m_delayMs = ms; }
    int mostInFlight() const { return m_mostInFlight; }
    std::string authorization()
    {
        // Handler threads write this string, so the copy is made under the lock.
        const std::lock_guard lock(m_mutex);
        return m_authorization;
    }
    // The calls that reached the endpoint at or after a time.
    std::size_t callsSince(std::chrono::steady_clock::time_point since)
    {
        const std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(
            std::count_if(m_starts.begin(), m_starts.end(), [since](auto start) { return start >= since; }));
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<Mode> m_mode{Mode::Good};
    std::atomic<int> m_delayMs{0};
    std::atomic<int> m_inFlight{0};
    std::atomic<int> m_mostInFlight{0};
    std::mutex m_mutex;
    std::string m_authorization;
    std::vector<std::chrono::steady_clock::time_point> m_starts;
};

// Two paragraphs with a digit in each, so that DropsANumber spoils both and the log can show 0 of
// 2.
const std::string kArticle = "2026年，我们认为这个方法非常重要，但是很多用户经常选择简单的办法。\r\n"
                             "在3月份，他们希望迅速获得效果，因此选择了新的方案。";

// Opens a new connection for each request and returns the whole reply, link words included.
std::string rewrite(const ServiceProcess& service, const std::string& text = kArticle)
{
    RewriteClient client;
    client.initialise();
    EXPECT_TRUE(client.connect(service.port(), "127.0.0.1"));
    const ExchangeResult result = ExchangeText(client, text, kSingleRewriteTimeoutMs);
    EXPECT_TRUE(result.ok);
    return result.text;
}

} // namespace

TEST(LlmBackend, AcceptedAnswersStandAndEveryFailureFallsBackToTheEngine)
{
    // Declared before the services, so it is destroyed after them and stays reachable as long as
    // they run.
    FakeEndpoint endpoint;
    const TempDir folder;
    const std::string key = "sk-llm-s3cret";
    // The line break at the end of the file must not get into the header; the check for "Bearer "
    // plus the bare key covers that.
    writeBytes(folder / "llm.key", key + "\n");
    ServiceProcess llm({"--seed", "7", "--backend", "llm", "--llm-endpoint", endpoint.address(), "--llm-model",
                        "fake-1", "--llm-key-file", (folder / "llm.key").string(), "--llm-timeout-ms", "500"});
    ASSERT_NE(llm.port(), 0) << llm.log();
    // Uses the same seed as the other service. The engine's rewrite depends on it, and the exact
    // comparisons below need equal seeds.
    ServiceProcess builtin({"--seed", "7"});
    ASSERT_NE(builtin.port(), 0) << builtin.log();
    const std::string engineReply = rewrite(builtin);

    const std::string accepted = rewrite(llm);
    EXPECT_EQ(accepted.find("据悉，2026年，我们认为这个方法非常重要"), 0u) << accepted;
    // The second paragraph was sent by itself and put back behind the original CRLF.
    EXPECT_NE(accepted.find("\r\n据悉，在3月份"), std::string::npos) << accepted;
    EXPECT_EQ(endpoint.authorization(), "Bearer " + key);

    const struct {
        Mode mode;
        const char* reason;
    } failures[] = {
        {Mode::ServerError, "endpoint answered 500"},
        {Mode::Slow, "call failed"},
        {Mode::DropsANumber, "a protected term is missing"},
        {Mode::AddsANote, "a note of the model's"},
        {Mode::TwoParagraphs, "more than one paragraph"},
        {Mode::TooShort, "length ratio"},
        {Mode::NotJson, "answer is not JSON"},
    };
    for (const auto& failure : failures) {
        endpoint.mode(failure.mode);
        // The whole reply is compared, so one rejected paragraph that let a piece of the model's
        // answer through would show.
        EXPECT_EQ(rewrite(llm), engineReply) << failure.reason;
    }
    EXPECT_EQ(llm.stop(), 0);
    const std::string log = llm.log();
    // Two paragraphs accepted out of two sent: 2 × 10 prompt tokens and 2 × 12 completion tokens.
    EXPECT_NE(log.find("engine=llm llm=2/2 tokens=20+24"), std::string::npos) << log;
    for (const auto& failure : failures) {
        EXPECT_NE(log.find("llm=0/2"), std::string::npos) << log;
        EXPECT_NE(log.find(failure.reason), std::string::npos) << failure.reason << "\n" << log;
    }
    // Neither the key nor the words of an article may reach the log, not even when a call fails.
    EXPECT_EQ(log.find(key), std::string::npos);
    EXPECT_EQ(log.find("我们"), std::string::npos);
}

TEST(LlmBackend, CallsToTheModelAreBounded)
{
    FakeEndpoint endpoint;
    // Holds each call long enough for others to overlap with it; with instant answers the limit
    // might not be reached.
    endpoint.delay(150);
    ServiceProcess llm({"--seed", "7", "--backend", "llm", "--llm-endpoint", endpoint.address(), "--llm-model",
                        "fake-1", "--llm-concurrency", "2"});
    ASSERT_NE(llm.port(), 0) << llm.log();
    std::string article;
    for (int i = 0; i < 6; ++i) {
        article += (i == 0 ? "" : "\n") + std::string("第") + std::to_string(i + 1) + "段，我们认为这个方法非常重要。";
    }
    // Two requests of six paragraphs run side by side, which makes 12 calls for 2 places. The
    // limit therefore has to hold for the whole service and not for each request.
    std::thread other([&] { rewrite(llm, article); });
    const std::string reply = rewrite(llm, article);
    other.join();
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 5);
    // Equal, not "at most": a service that sent its calls one by one would fail too.
    EXPECT_EQ(endpoint.mostInFlight(), 2);
}

int threadsOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Threads:")) {
            // 8 is the length of "Threads:", and stoi skips the blank space behind it. If the
            // process is gone there is no such line and the result is 0.
            return std::stoi(line.substr(8));
        }
    }
    return 0;
}

// The lines of a reply's body: the link words after it are chosen from the body, so they differ.
std::vector<std::string> bodyLines(const std::string& reply)
{
    std::vector<std::string> lines;
    std::istringstream body(reply.substr(0, reply.find("liiianciiii1")));
    for (std::string line; std::getline(body, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A request of 5,000 short paragraphs once started a thread for each (10 -> 5,006 threads); the calls
// now go out from --llm-concurrency threads, and only the first paragraphs up to a cap are sent, the
// rest keep the engine's rewrite.
TEST(LlmBackend, ALongRequestTakesNoThreadPerParagraphAndTheEngineAnswersPastTheCap)
{
    FakeEndpoint endpoint;
    endpoint.delay(20);
    ServiceProcess llm({"--seed", "7", "--backend", "llm", "--llm-endpoint", endpoint.address(), "--llm-model",
                        "fake-1", "--llm-concurrency", "3"});
    ASSERT_NE(llm.port(), 0) << llm.log();
    ServiceProcess builtin({"--seed", "7"});
    ASSERT_NE(builtin.port(), 0) << builtin.log();
    constexpr int kLines = 5000;
    std::string article;
    for (int i = 0; i < kLines; ++i) {
        article += (i == 0 ? "" : "\n") + std::string("第") + std::to_string(i + 1) + "段，这个方法很重要。";
    }
    // Taken while the service is idle, so the increase seen later belongs to the request.
    const int base = threadsOf(llm.pid());
    std::atomic<bool> done{false};
    int most = base;
    // This thread alone writes most until the join, and the test reads it after that, so a plain
    // int will do.
    std::thread sampler([&] {
        while (!done) {
            most = std::max(most, threadsOf(llm.pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const std::string reply = rewrite(llm, article);
    done = true;
    sampler.join();
    // Three threads for --llm-concurrency 3 and room for two more, far below one for each of the
    // 5000 paragraphs.
    EXPECT_LE(most, base + 3 + 2) << "from " << base << " threads";

    ASSERT_EQ(llm.stop(), 0);
    std::smatch sent;
    // The match results point into this string, so it has to be a named variable that outlives
    // them.
    const std::string log = llm.log();
    ASSERT_TRUE(std::regex_search(log, sent, std::regex(R"(llm=(\d+)/(\d+) .*past-cap=(\d+))"))) << log;
    // The cap is read from the log rather than repeated here. The second number is the paragraphs
    // sent, the first those accepted, and sent plus past-cap must give all 5000.
    const int cap = std::stoi(sent[2].str());
    EXPECT_EQ(std::stoi(sent[1].str()), cap);
    EXPECT_EQ(std::stoi(sent[3].str()), kLines - cap);
    EXPECT_GT(cap, 0);
    EXPECT_LE(cap, 100);
    const std::vector<std::string> lines = bodyLines(reply);
    const std::vector<std::string> engineLines = bodyLines(rewrite(builtin, article));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
    ASSERT_EQ(engineLines.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
        if (i < cap) {
            EXPECT_TRUE(lines[i].starts_with("据悉，第" + std::to_string(i + 1) + "段")) << i << ": " << lines[i];
        } else {
            // Stops at the first difference, as a shift by one line would otherwise report
            // thousands. Equal seeds make the two engines agree line by line.
            ASSERT_EQ(lines[i], engineLines[i]) << i;
        }
    }
}

// Paragraphs that waited for a free call went out after the request's deadline had been answered.
TEST(LlmBackend, NoCallStartsAfterTheDeadline)
{
    FakeEndpoint endpoint;
    // At 300 ms a call and two at a time, 30 paragraphs need about 4500 ms, so the 1000 ms
    // deadline passes with most still waiting.
    endpoint.delay(300);
    ServiceProcess llm({"--seed", "7", "--backend", "llm", "--llm-endpoint", endpoint.address(), "--llm-model",
                        "fake-1", "--llm-concurrency", "2", "--deadline-ms", "1000"});
    ASSERT_NE(llm.port(), 0) << llm.log();
    std::string article;
    for (int i = 0; i < 30; ++i) {
        article += (i == 0 ? "" : "\n") + std::string("第") + std::to_string(i + 1) + "段，我们认为这个方法非常重要。";
    }
    EXPECT_EQ(rewrite(llm, article), kTimeoutReply);
    // A call taken just before the deadline may reach the endpoint a moment after the answer.
    const auto late = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // Sleeps 1500 ms beyond late, long enough for several more rounds of 300 ms calls to show up
    // if the queue were still being worked off.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(endpoint.callsSince(late), 0u);

    // The callers are free again: the next request is the model's.
    endpoint.delay(0);
    // The engine's fallback would not start with 据悉， so this proves that the calling threads
    // survived the deadline.
    EXPECT_EQ(rewrite(llm).find("据悉，2026年"), 0u);
}

TEST(LlmBackend, OptionsAreChecked)
{
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--backend", "gpt"}, "--backend wants builtin or llm"},
        {{"--backend", "llm"}, "--backend llm needs --llm-endpoint and --llm-model"},
        {{"--backend", "llm", "--llm-endpoint", "ftp://x/y", "--llm-model", "m"}, "--llm-endpoint wants"},
        {{"--llm-concurrency", "0"}, "--llm-concurrency"},
    };
    for (const auto& c : cases) {
        // A wrong option has to end the process before it listens: port 0, exit status 2 and the
        // reason in the log. The concurrency is checked even when the llm backend is not chosen.
        ServiceProcess service(c.args);
        EXPECT_EQ(service.port(), 0) << c.message;
        EXPECT_EQ(service.stop(), 2) << c.message;
        EXPECT_NE(service.log().find(c.message), std::string::npos) << c.message << "\n" << service.log();
    }
}
