// The client in core against the real zendra-rewrited, end to end over loopback.

#include "rewrite/rewrite_client.h"
#include "service/service_process.h"
#include "text/encoding.h"
#include "text/text_helpers.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace zendra;
using zendra::test_support::RefusingPort;
using zendra::test_support::ServiceProcess;
using zendra::test_support::writeBytes;

namespace {

// Starts the rewriting service as a separate process in each test and checks what it answers, what
// it logs and the code it exits with. Most exchanges go through RewriteClient and ExchangeText,
// while postRaw sends hand-made bodies and headers that the client would not produce. shapeReply
// then takes a reply apart into title, body and marked words, so the tests can compare the parts.
// Each test asserts a nonzero port before it talks to a service. Where a test counts log lines, it
// stops the service first, because a line is written only after its answer has gone out.
const std::string kTitle = "新手做网站优化的方法";
// Three paragraphs joined by two CRLFs, with a person's name, a city, numbers, a quotation and a
// URL among ordinary prose. The round-trip test looks for these exact pieces in the reply, so a
// change here must be matched there.
const std::string kBody = "很多人认为，做网站优化非常简单，但是实际上需要掌握很多方法。首先，我们应该选择合适的关键词，"
                          "因为关键词决定了网站的流量。\r\n"
                          "张伟表示：“内容才是最重要的。”他在北京经营一家公司，2023年收入增长了35%。"
                          "访问 https://www.example.com/seo 了解更多。\r\n"
                          "此外，网站的打开速度也非常重要，用户往往不愿意等待。";

ServiceSettings settingsFor(int primaryPort, int secondaryPort)
{
    ServiceSettings settings;
    settings.primaryPort = primaryPort;
    settings.secondaryPort = secondaryPort;
    return settings;
}

// What the application does with a reply: the title split and the marked-word step.
struct Shaped {
    std::string title;
    std::string body;
    // In the order they stand in the reply, without their markers.
    std::vector<std::string> words;
};

// The order of steps matters: the title goes first, the words are collected while both markers
// still enclose them, and only then are the markers erased. For example,
// "T（asasasasa)Bliiianciiii1wliiianciiii2" gives title "T", words {"w"} and body "B".
Shaped shapeReply(const std::string& reply)
{
    Shaped shaped;
    std::string text = reply;
    shaped.title = TextBetween(text, "", "（asasasasa)");
    // The marker in a reply has a full-width opening bracket and an ASCII closing one, and the
    // search must match that byte for byte. A reply without the marker is left whole by this step.
    if (const std::size_t at = text.find(shaped.title + "（asasasasa)"); at != std::string::npos) {
        text.erase(at, shaped.title.size() + std::string_view("（asasasasa)").size());
    }
    shaped.words = AllTextsBetween(text, "liiianciiii1", "liiianciiii2");
    for (const std::string& word : shaped.words) {
        const std::string marked = "liiianciiii1" + word;
        // Erases the opening marker together with its word, so the same word inside the body
        // stays. Each pass shortens the text, which is why searching again from the start still
        // ends.
        for (std::size_t at = text.find(marked); at != std::string::npos; at = text.find(marked)) {
            text.erase(at, marked.size());
        }
    }
    // Closing markers can go only now: they are what told AllTextsBetween where each word ends.
    for (std::size_t at = text.find("liiianciiii2"); at != std::string::npos; at = text.find("liiianciiii2")) {
        text.erase(at, std::string_view("liiianciiii2").size());
    }
    shaped.body = text;
    return shaped;
}

// Counts occurrences that do not overlap, as the search resumes behind each match. The piece must
// not be empty, or the search would never move forward.
int countOf(std::string_view text, std::string_view piece)
{
    int count = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

// Sends the body exactly as given, so a caller that wants a valid request must apply
// OutboundTransform itself. The result is false when no response arrived, so it has to be tested
// before its status is read.
httplib::Result postRaw(int port, const std::string& body, const httplib::Headers& headers = {})
{
    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(std::chrono::seconds(60));
    return http.Post("/rewrite", headers, body, "application/octet-stream");
}

} // namespace

TEST(RewriteService, ConnectTriesPrimaryTwiceThenSecondaryTwice)
{
    ServiceProcess service;
    ASSERT_NE(service.port(), 0) << service.log();
    RefusingPort refusing;
    RefusingPort refusingToo;
    // The tries add up over both ports: a refusing primary costs two, so a secondary that answers
    // at once makes three. When both refuse, two and two make four and the port is 0.
    const struct {
        const char* name;
        int primary;
        int secondary;
        bool connected;
        int tries;
        int port;
    } cases[] = {
        {"primary answers", service.port(), refusing.port(), true, 1, service.port()},
        {"primary refuses", refusing.port(), service.port(), true, 3, service.port()},
        {"both refuse", refusing.port(), refusingToo.port(), false, 4, 0},
    };
    for (const auto& c : cases) {
        // A new client for each case, so that no connection state carries over from the one
        // before.
        RewriteClient client;
        client.initialise();
        const ConnectOutcome outcome = ConnectToService(client, settingsFor(c.primary, c.secondary));
        EXPECT_EQ(outcome.connected, c.connected) << c.name;
        EXPECT_EQ(outcome.tries, c.tries) << c.name;
        EXPECT_EQ(outcome.port, c.port) << c.name;
        EXPECT_EQ(client.connected(), c.connected) << c.name;
    }
    // Only the successful health checks reach the service: one in each connected case. The
    // log line follows the answer, so the log is complete only once the service has stopped.
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(countOf(service.log(), "GET /health 200"), 2);
}

TEST(RewriteService, TitleAndBodyRoundTrip)
{
    // A fixed seed makes replies repeatable, which the comparison between threads below depends
    // on.
    ServiceProcess service({"--seed", "7"});
    ASSERT_NE(service.port(), 0) << service.log();
    RewriteClient client;
    client.initialise();
    ASSERT_TRUE(client.connect(service.port(), "127.0.0.1"));

    // The request marks the title with an upper-case marker in ASCII brackets, unlike the one in
    // the reply. The checks below make sure that neither form is left where it does not belong.
    const ExchangeResult first = ExchangeText(client, kTitle + "(ASASASASA)" + kBody, kSingleRewriteTimeoutMs);
    ASSERT_TRUE(first.ok);
    const Shaped shaped = shapeReply(first.text);
    EXPECT_FALSE(shaped.title.empty());
    EXPECT_EQ(shaped.title.find("(ASASASASA)"), std::string::npos);
    EXPECT_EQ(shaped.body.find("（asasasasa)"), std::string::npos);
    EXPECT_NE(shaped.body, kBody) << "nothing was rewritten";
    // Paragraphs, numbers, names, addresses and quotations come back as they went.
    EXPECT_EQ(countOf(shaped.body, "\r\n"), 2);
    for (const char* kept : {"张伟", "北京", "2023", "35%", "https://www.example.com/seo", "“内容才是最重要的。”"}) {
        EXPECT_NE(shaped.body.find(kept), std::string::npos) << kept << "\n" << shaped.body;
    }
    // The same seed and text give the same reply, also from several threads at once.
    std::vector<std::thread> threads;
    // Sized before any thread starts, so the elements never move while threads write to them. Each
    // thread writes only its own element, and the results are checked on the main thread after the
    // joins.
    std::vector<ExchangeResult> again(4);
    for (ExchangeResult& result : again) {
        threads.emplace_back([&client, &result] {
            result = ExchangeText(client, kTitle + "(ASASASASA)" + kBody, kSingleRewriteTimeoutMs);
        });
    }
    // Joining must come before the results are read, and before the vector of threads is
    // destroyed, since destroying a joinable std::thread terminates the program.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const ExchangeResult& result : again) {
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.text, first.text);
    }
    // Without a title there is no title marker.
    const ExchangeResult untitled = ExchangeText(client, kBody, kSingleRewriteTimeoutMs);
    ASSERT_TRUE(untitled.ok);
    EXPECT_EQ(untitled.text.find("（asasasasa)"), std::string::npos);
}

TEST(RewriteService, MarkedWordsFollowTheBodyAndLeaveItWhole)
{
    ServiceProcess service({"--seed", "3"});
    ASSERT_NE(service.port(), 0) << service.log();
    RewriteClient client;
    client.initialise();
    ASSERT_TRUE(client.connect(service.port(), "127.0.0.1"));
    const ExchangeResult result = ExchangeText(client, kBody, kSingleRewriteTimeoutMs);
    ASSERT_TRUE(result.ok);

    const std::size_t firstMark = result.text.find("liiianciiii1");
    ASSERT_NE(firstMark, std::string::npos) << result.text;
    // Everything before the first opening marker, taken directly from the reply and so independent
    // of the erasing in shapeReply.
    const std::string bodyPart = result.text.substr(0, firstMark);
    const Shaped shaped = shapeReply(result.text);
    // Removing the marked words with their markers leaves exactly the body before them.
    EXPECT_EQ(shaped.body, bodyPart);
    ASSERT_GE(shaped.words.size(), 1u);
    EXPECT_LE(shaped.words.size(), 3u);
    for (const std::string& word : shaped.words) {
        EXPECT_NE(bodyPart.find(word), std::string::npos) << word;
        // Counted in UTF-16 units, not bytes: "网站" is 2 units but 6 bytes in UTF-8, so a byte
        // count would let a single character pass.
        EXPECT_GE(Utf16Length(word), 2u) << word;
        for (const std::string& other : shaped.words) {
            // rfind with position 0 can match only at the start, so this is a prefix test. No word
            // may begin a different one: with "ab" and "abc", erasing the marker plus "ab" would
            // also cut into the marked "abc" and leave a stray "c" in the body.
            EXPECT_TRUE(word == other || other.rfind(word, 0) != 0) << word << " begins " << other;
        }
    }
}

TEST(RewriteService, DeadServiceAndUnconnectedClientGiveAnEmptyFailedReply)
{
    RewriteClient unconnected;
    unconnected.initialise();
    const CallResult early = unconnected.call(OutboundTransform("x"), kSingleRewriteTimeoutMs);
    EXPECT_FALSE(early.ok);
    EXPECT_TRUE(early.reply.empty());

    ServiceProcess service;
    ASSERT_NE(service.port(), 0) << service.log();
    RewriteClient client;
    client.initialise();
    ASSERT_TRUE(client.connect(service.port(), "127.0.0.1"));
    // Shows that the exchange works while the service runs, so the failure after the stop is due
    // to the stop.
    ASSERT_TRUE(ExchangeText(client, "测试", kSingleRewriteTimeoutMs).ok);

    // SIGTERM ends the service cleanly; calls then fail, they do not hang.
    EXPECT_EQ(service.stop(), 0);
    EXPECT_NE(service.log().find("stopped"), std::string::npos) << service.log();
    const ExchangeResult dead = ExchangeText(client, "测试", kSingleRewriteTimeoutMs);
    EXPECT_FALSE(dead.ok);
    EXPECT_TRUE(dead.text.empty());
    EXPECT_FALSE(client.connect(service.port(), "127.0.0.1"));

    client.close();
    EXPECT_FALSE(client.connected());
}

TEST(RewriteService, MissedDeadlineAnswersTheTimeoutText)
{
    // A deadline of zero makes the rewrite late without the test having to depend on real timing.
    ServiceProcess service({"--deadline-ms", "0"});
    ASSERT_NE(service.port(), 0) << service.log();
    RewriteClient client;
    client.initialise();
    ASSERT_TRUE(client.connect(service.port(), "127.0.0.1"));
    const ExchangeResult result = ExchangeText(client, kTitle + "(ASASASASA)" + kBody, kSingleRewriteTimeoutMs);
    // A missed deadline is still a successful exchange with status 200. Only the reply text tells
    // it from a rewritten article, so a caller has to compare it with kTimeoutReply.
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text, kTimeoutReply);
    EXPECT_EQ(service.stop(), 0);
    EXPECT_NE(service.log().find("POST /rewrite 200"), std::string::npos) << service.log();
    EXPECT_NE(service.log().find("timeout"), std::string::npos) << service.log();
}

TEST(RewriteService, RefusesWhatIsOverTheLimitsAndKeepsServing)
{
    ServiceProcess service;
    ASSERT_NE(service.port(), 0) << service.log();

    std::string atLimit;
    // Grows by whole two-byte characters and stops at the last one that fits. The limit of 1 MiB
    // is even, so 524,288 characters fill it exactly.
    while (atLimit.size() + 2 <= kMaxRewriteTextBytes) {
        atLimit += "\xCE\xC4"; // 文 in GB18030
    }
    std::mt19937 random(1);
    // This goes out without being deflated and is 128 KiB over the limit. The expected 413, where
    // short text that is not zlib gets 400, shows that the length decides before the content does.
    std::string noise(kMaxRewriteTextBytes + std::size_t{128} * 1024, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    // The limit is tested on both sides: one byte past it after inflating gives 413, although the
    // deflated body is tiny, and exactly 1 MiB gives 200. All cases share one service, so each
    // also shows that the refusals before it did no lasting harm.
    const struct {
        const char* name;
        std::string body;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"not deflated", "plain text, not zlib", {}, 400},
        {"truncated stream", OutboundTransform("测试文本").substr(0, 6), {}, 400},
        {"bytes after the stream", OutboundTransform("abc") + "tail", {}, 400},
        {"inflates past 1 MiB (a small bomb)", OutboundTransform(std::string(kMaxRewriteTextBytes + 1, ' ')), {}, 413},
        {"body itself too long", noise, {}, 413},
        {"encoded by the transport", OutboundTransform("abc"), {{"Content-Encoding", "deflate"}}, 415},
        {"exactly 1 MiB", OutboundTransform(atLimit), {}, 200},
    };
    for (const auto& c : cases) {
        const httplib::Result result = postRaw(service.port(), c.body, c.headers);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->status, c.status) << c.name;
    }
    httplib::Client http("127.0.0.1", service.port());
    const httplib::Result health = http.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

TEST(RewriteService, KeyIsRequiredAndNeverLogged)
{
    const std::string key = "k3y-Zendra-5ecret";
    const zendra::test_support::TempDir folder;
    const std::filesystem::path keyFile = folder / "key";
    // The file ends in a newline that the header value lacks, so the right key is accepted only if
    // the service leaves the newline out of the key.
    writeBytes(keyFile, key + "\n");
    ServiceProcess service({"--key-file", keyFile.string()});
    ASSERT_NE(service.port(), 0) << service.log();

    const std::string article = "独一无二的测试段落内容";
    // postRaw converts nothing, so the text is put into GB18030 here. ExchangeText further down is
    // given the UTF-8 text itself.
    const std::string body = OutboundTransform(Utf8ToGb18030(article));
    // The wrong key has the right length and differs only in the case of its last letter, and the
    // longer key begins with the right one. A comparison that ignores case or stops at the end of
    // the key would accept one of them.
    const struct {
        const char* name;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"no key", {}, 401},
        {"wrong key", {{"X-Zendra-Key", "k3y-Zendra-5ecreT"}}, 401},
        {"longer key", {{"X-Zendra-Key", key + "x"}}, 401},
        {"right key", {{"X-Zendra-Key", key}}, 200},
    };
    for (const auto& c : cases) {
        const httplib::Result result = postRaw(service.port(), body, c.headers);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->status, c.status) << c.name;
    }
    // The client sends the key it was given.
    for (const bool withKey : {false, true}) {
        RewriteClient client;
        client.initialise(withKey ? key : std::string());
        // Connecting works with or without the key; only the exchange depends on it.
        ASSERT_TRUE(client.connect(service.port(), "127.0.0.1"));
        EXPECT_EQ(ExchangeText(client, article, kSingleRewriteTimeoutMs).ok, withKey);
    }
    EXPECT_EQ(service.stop(), 0);
    const std::string log = service.log();
    // Four raw posts and two client exchanges make six, so refused requests are logged as well.
    EXPECT_EQ(countOf(log, "POST /rewrite"), 6) << log;
    EXPECT_EQ(log.find(key), std::string::npos);
    EXPECT_EQ(log.find("独一无二"), std::string::npos);
}

// A request may ask for its own strength; the service's option is the default; anything else is
// refused and the service goes on.
TEST(RewriteService, StrengthFromTheOptionAndTheHeader)
{
    ServiceProcess service({"--seed", "3", "--strength", "light"});
    ASSERT_NE(service.port(), 0) << service.log();
    const std::string article = "我们认为这个方法非常重要，但是很多用户经常选择简单的办法，因为他们希望迅速获得效果。";
    const std::string body = OutboundTransform(Utf8ToGb18030(article));
    const auto reply = [&](const httplib::Headers& headers) {
        const httplib::Result result = postRaw(service.port(), body, headers);
        EXPECT_TRUE(result);
        return result ? std::make_pair(result->status, result->body) : std::make_pair(0, std::string());
    };
    const auto plain = reply({});
    const auto light = reply({{"X-Zendra-Strength", "light"}});
    const auto strong = reply({{"X-Zendra-Strength", "strong"}});
    EXPECT_EQ(plain.first, 200);
    EXPECT_EQ(plain, light);
    EXPECT_EQ(strong.first, 200);
    EXPECT_NE(strong.second, light.second);
    EXPECT_EQ(reply({{"X-Zendra-Strength", "max"}}).first, 400);
    EXPECT_EQ(reply({}), plain);

    // The client asks for the strength of its settings; the service's default when they name none.
    const auto text = [](const std::string& deflated) { return DecodeWireText(*InboundTransform(deflated)); };
    const struct {
        RewriteStrength strength;
        std::string expected;
    } asked[] = {
        {RewriteStrength::ServiceDefault, text(plain.second)},
        {RewriteStrength::Light, text(light.second)},
        {RewriteStrength::Strong, text(strong.second)},
    };
    for (const auto& c : asked) {
        RewriteClient client;
        client.initialise({}, c.strength);
        ASSERT_TRUE(client.connect(service.port(), "127.0.0.1"));
        const ExchangeResult exchanged = ExchangeText(client, article, kSingleRewriteTimeoutMs);
        ASSERT_TRUE(exchanged.ok) << RewriteStrengthName(c.strength);
        EXPECT_EQ(exchanged.text, c.expected) << RewriteStrengthName(c.strength);
    }

    ServiceProcess refused({"--strength", "max"});
    EXPECT_EQ(refused.port(), 0);
    EXPECT_EQ(refused.stop(), 2);
    EXPECT_NE(refused.log().find("--strength wants light, normal or strong"), std::string::npos) << refused.log();
}

// Titles are rewritten unless the request asks to keep its own; the body is the same rewrite either way.
TEST(RewriteService, KeepTitleHeaderGivesTheTitleBack)
{
    ServiceProcess service({"--seed", "3"});
    ASSERT_NE(service.port(), 0) << service.log();
    const std::string title = "如何选择适合自己的网站优化方法";
    const std::string request = title + "(ASASASASA)" + kBody;
    RewriteClient client;
    client.initialise();
    ASSERT_TRUE(client.connect(service.port(), "127.0.0.1"));
    const auto split = [](const ExchangeResult& result) {
        const std::size_t at = result.text.find("（asasasasa)");
        EXPECT_NE(at, std::string::npos) << result.text;
        return std::make_pair(result.text.substr(0, at), result.text.substr(at));
    };
    const auto rewritten = split(ExchangeText(client, request, kSingleRewriteTimeoutMs));
    const auto kept = split(ExchangeText(client, request, kSingleRewriteTimeoutMs, CallOptions{true}));
    EXPECT_NE(rewritten.first, title);
    EXPECT_EQ(kept.first, title);
    EXPECT_EQ(kept.second, rewritten.second);

    // "0" is the same as no header; any other value is refused, and the service goes on.
    const std::string body = OutboundTransform(Utf8ToGb18030(request));
    EXPECT_EQ(postRaw(service.port(), body, {{"X-Zendra-Keep-Title", "0"}})->body,
              postRaw(service.port(), body, {})->body);
    EXPECT_EQ(postRaw(service.port(), body, {{"X-Zendra-Keep-Title", "yes"}})->status, 400);
    EXPECT_EQ(postRaw(service.port(), body, {{"X-Zendra-Keep-Title", "1"}})->status, 200);
}

TEST(RewriteService, RefusesToStartOnBadOptions)
{
    RefusingPort taken;
    const zendra::test_support::TempDir folder;
    // Exit code 2 stands for an option the service will not accept, including a key file that is
    // not there. Code 1 means the options were accepted but the start failed, on a port in use or
    // missing data files.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {"no workers", {"--workers", "0"}, 2, "--workers"},
        {"bad address", {"--listen", "127.0.0.1"}, 2, "--listen"},
        {"unknown option", {"--colour"}, 2, "unknown option"},
        // Past the range of a 64-bit seed: refused, where reading it once ended the service.
        {"seed out of range", {"--seed", "9999999999999999999"}, 2, "--seed wants"},
        {"value missing", {"--deadline-ms"}, 2, "--deadline-ms needs a value"},
        {"missing key file", {"--key-file", (folder / "none").string()}, 2, "key file"},
        {"port taken", {"--listen", "127.0.0.1:" + std::to_string(taken.port())}, 1, "cannot listen"},
        {"missing dictionary", {"--dict-dir", folder.path().string()}, 1, "missing data file"},
    };
    for (const auto& c : cases) {
        ServiceProcess service(c.args);
        EXPECT_EQ(service.port(), 0) << c.name;
        EXPECT_EQ(service.stop(), c.exitCode) << c.name;
        EXPECT_NE(service.log().find(c.message), std::string::npos) << c.name << "\n" << service.log();
    }
}
