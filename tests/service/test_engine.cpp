// The built-in engine on its own: what it must never change, and what it must keep.

#include "service/engine.h"

#include <gtest/gtest.h>

using namespace zendra;

namespace {

class Engine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        s_engine = RewriteEngine::load(DefaultEngineFiles(), error).release();
        ASSERT_NE(s_engine, nullptr) << error;
    }
    static void TearDownTestSuite()
    {
        delete s_engine;
        s_engine = nullptr;
    }

    // The reply without the link words that follow the body.
    static std::string body(const std::string& reply) { return reply.substr(0, reply.find(kWordMarkOpen)); }

    static const RewriteEngine* s_engine;
};

const RewriteEngine* Engine::s_engine = nullptr;

int countOf(std::string_view text, std::string_view piece)
{
    int count = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

// Sentences dense in words the synonym tables know, so that something always changes.
const std::string kPlain = "我们认为这个方法非常重要，但是很多用户经常选择简单的办法，因为他们希望迅速获得效果。";

} // namespace

TEST_F(Engine, LeavesProtectedTextAlone)
{
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> kept;
    } cases[] = {
        {"numbers", "2024年3月，销量增长了12.5%，达到三千二百万台", {"2024年3月", "12.5%", "三千二百万台"}},
        {"latin text", "使用 WordPress 和 Nginx 搭建 SEO 站点", {"WordPress", "Nginx", "SEO"}},
        {"address", "访问https://example.com/非常/重要?a=1获得", {"https://example.com/非常/重要?a=1"}},
        {"quotation", "“我们认为这个方法非常重要”", {"“我们认为这个方法非常重要”"}},
        {"title of a work", "《非常重要的简单办法》", {"《非常重要的简单办法》"}},
        {"people, places, organisations",
         "李明在上海和杭州见到了王芳，随后去了清华大学",
         {"李明", "上海", "杭州", "王芳", "清华大学"}},
    };
    for (const auto& c : cases) {
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            const std::optional<std::string> reply = s_engine->rewrite(kPlain + c.text + kPlain, seed);
            ASSERT_TRUE(reply) << c.name;
            for (const std::string& kept : c.kept) {
                EXPECT_NE(body(*reply).find(kept), std::string::npos) << c.name << ": " << kept << "\n" << *reply;
            }
        }
    }
}

TEST_F(Engine, KeepsLineBreaksAndChangesWords)
{
    const std::string text = kPlain + "\r\n\r\n" + kPlain + "\n" + kPlain;
    const std::optional<std::string> reply = s_engine->rewrite(text, 11);
    ASSERT_TRUE(reply);
    const std::string rewritten = body(*reply);
    EXPECT_NE(rewritten, text);
    EXPECT_EQ(rewritten.find("\r\n\r\n"), rewritten.find("\r\n"));
    EXPECT_EQ(std::count(rewritten.begin(), rewritten.end(), '\n'), 3);
    EXPECT_EQ(std::count(rewritten.begin(), rewritten.end(), '\r'), 2);
    // Same seed, same text: same reply.
    EXPECT_EQ(s_engine->rewrite(text, 11), reply);
}

TEST_F(Engine, TitleKeepsItsWordsInTheBody)
{
    const std::string title = "选择简单办法的用户";
    // Its nouns and verbs stay in the body and in the title; its adjective 简单 may change.
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        const std::optional<std::string> again =
            s_engine->rewrite(title + std::string(kRequestTitleMarker) + kPlain + kPlain, seed);
        ASSERT_TRUE(again);
        const std::size_t at = again->find(kReplyTitleMarker);
        ASSERT_NE(at, std::string::npos);
        for (const char* word : {"选择", "办法", "用户"}) {
            EXPECT_GE(countOf(body(again->substr(at)), word), 2) << word << "\n" << *again;
            EXPECT_NE(again->substr(0, at).find(word), std::string::npos) << word;
        }
    }
}

TEST_F(Engine, StopsWhenTheCallerGivesUp)
{
    EXPECT_FALSE(s_engine->rewrite(kPlain, 1, [] { return true; }));
}

TEST_F(Engine, LinkWordsAreNounsOfTheBody)
{
    const std::string text = "手机壳的材质决定了手机的手感。硅胶手机壳柔软，塑料手机壳轻薄，皮革手机壳显得高档。"
                             "选购手机壳时，要看手机型号。";
    const std::vector<std::string> words = s_engine->keywords(text, 3);
    ASSERT_FALSE(words.empty());
    EXPECT_LE(words.size(), 3u);
    for (const std::string& word : words) {
        EXPECT_NE(text.find(word), std::string::npos) << word;
        for (const std::string& other : words) {
            EXPECT_TRUE(word == other || other.rfind(word, 0) != 0) << word << " begins " << other;
        }
    }
}

TEST_F(Engine, EmptyAndMarkerOnlyRequests)
{
    const struct {
        std::string request;
        std::string reply;
    } cases[] = {
        {"", ""},
        {"\r\n\r\n", "\r\n\r\n"},
        {std::string(kRequestTitleMarker), std::string(kReplyTitleMarker)},
        {"标题" + std::string(kRequestTitleMarker), "标题" + std::string(kReplyTitleMarker)},
        {"12345 abc", "12345 abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s_engine->rewrite(c.request, 1), c.reply) << c.request;
    }
}
