// Protected words: masked before the service sees the request, given back after, and a reply that
// lost one refused; through the real zendra-rewrited, through crafted replies, and in the batch.

#include "batch/batch_worker.h"
#include "net/rewrite_wire.h"
#include "rewrite/protected_words.h"
#include "rewrite/rewrite_job.h"
#include "road/article_road.h"
#include "road/batch_entry.h"
#include "service/service_process.h"
#include "store/file_kinds.h"

#include <gtest/gtest.h>

using namespace zendra;

namespace {

// U+E000 and U+E001, the first placeholders.
const std::string kFirst = "\xEE\x80\x80";
const std::string kSecond = "\xEE\x80\x81";

TaskSettings protecting(std::vector<std::string> words)
{
    TaskSettings settings;
    settings.taskName = "任务";
    settings.letterFilter = std::string(kFlagOff);
    settings.protectedWords = std::move(words);
    return settings;
}

} // namespace

TEST(ProtectedWordMask, MasksAndRestores)
{
    const struct {
        std::vector<std::string> words;
        std::string text;
        std::string masked;
    } cases[] = {
        // The longest word wins where several start; each word has its own placeholder.
        {{"光刻", "光刻机"}, "光刻机与光刻", kFirst + "与" + kSecond},
        // The request's title marker goes out as it is, even holding a word.
        {{"AS"}, "标题(ASASASASA)AS正文", "标题(ASASASASA)" + kFirst + "正文"},
        // A placeholder the text already holds is not taken, and the user's character stays.
        {{"北京"}, kFirst + "北京", kFirst + kSecond},
        // Words never found take no placeholder; no words change nothing.
        {{"上海", "北京"}, "北京北京", kFirst + kFirst},
        {{}, "北京", "北京"},
    };
    for (const auto& c : cases) {
        ProtectedWordMask mask(c.words);
        const std::string masked = mask.mask(c.text, {kRequestTitleMarker});
        EXPECT_EQ(masked, c.masked) << c.text;
        std::string back = masked;
        EXPECT_EQ(mask.restore({&back}), std::nullopt) << c.text;
        EXPECT_EQ(back, c.text);
    }
}

TEST(ProtectedWordMask, AWordThatDidNotComeBackIsNamed)
{
    ProtectedWordMask mask({"北京", "上海", "光刻机"});
    const std::string masked = mask.mask("上海和北京，北京和光刻机");
    // One 北京 of two is gone, and 上海 is: the first of the user's list is named.
    std::string text = masked;
    text.erase(text.rfind(kSecond), kSecond.size()); // 北京 was the second word found
    std::string title = "标题";
    text.erase(text.find(kFirst), kFirst.size());
    EXPECT_EQ(mask.restore({&text, &title}), std::optional<std::string>("北京"));
    // Whatever did come back is given back all the same.
    EXPECT_NE(text.find("光刻机"), std::string::npos);

    // A word that came back in the title counts.
    ProtectedWordMask titled({"光刻机"});
    std::string body = titled.mask("光刻机");
    std::string returned = body;
    body.clear();
    EXPECT_EQ(titled.restore({&body, &returned}), std::nullopt);
    EXPECT_EQ(returned, "光刻机");
}

// The real service changes common words; protected, the same words come back unchanged.
TEST(ProtectedWords, TheRealServiceGivesThemBack)
{
    test_support::ServiceProcess service({"--seed", "1"});
    ASSERT_NE(service.port(), 0) << service.log();
    RewriteClient client;
    client.initialise();
    ASSERT_TRUE(client.connect(service.port(), "127.0.0.1"));
    const std::string article = "北京的公司在近年来发展迅速，产品广受欢迎。我们需要保持更新原创内容，同时关注内容质量。"
                                "这些企业往往通过提高服务水平来吸引顾客，因此获得了良好的口碑。";
    const std::vector<std::string> candidates = {"迅速", "产品", "保持", "关注", "往往",
                                                 "提高", "吸引", "获得", "良好"};

    TaskSettings plain = protecting({});
    const RewriteResult unprotected = RunRewrite(plain, "", article, ExchangeThrough(client));
    ASSERT_EQ(unprotected.status, RewriteStatus::Finished);
    std::vector<std::string> changed;
    for (const std::string& word : candidates) {
        if (unprotected.article.text.find(word) == std::string::npos) {
            changed.push_back(word);
        }
    }
    ASSERT_FALSE(changed.empty()) << unprotected.article.text;

    TaskSettings settings = protecting(changed);
    const RewriteResult result = RunRewrite(settings, "", article, ExchangeThrough(client));
    ASSERT_EQ(result.status, RewriteStatus::Finished);
    for (const std::string& word : changed) {
        EXPECT_NE(result.article.text.find(word), std::string::npos) << word << "\n" << result.article.text;
    }
    EXPECT_EQ(result.article.text.find("\xEE\x80"), std::string::npos) << "a placeholder was left";
}

TEST(ProtectedWords, AReplyWithoutOneIsRefusedAndUsesNothing)
{
    std::vector<std::string> sent;
    const auto dropping = [&sent](std::string_view request, int, const CallOptions&) {
        sent.emplace_back(request);
        // The service's reply: the title, then the article with its placeholder dropped.
        std::string reply(request);
        reply.replace(reply.find(kRequestTitleMarker), kRequestTitleMarker.size(), "（asasasasa)");
        reply.erase(reply.rfind(kFirst), kFirst.size());
        return ExchangeResult{true, reply};
    };
    TaskSettings settings = protecting({"光刻机"});
    settings.imagesSwitch = true;
    settings.imageCount = "1";
    settings.imageLinks = {"http://img.example.com/1.jpg"};
    const RewriteResult result = RunRewrite(settings, "标题", "国产光刻机。", dropping);
    EXPECT_EQ(result.status, RewriteStatus::ProtectedWordLost);
    EXPECT_EQ(result.lostWord, "光刻机");
    EXPECT_EQ(ProtectedWordLostMessage(result.lostWord), "改写结果中少了保护词“光刻机”，文章没有改写，请重试");
    EXPECT_EQ(settings.imageLinks.size(), 1u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "标题(ASASASASA)国产" + kFirst + "。"); // the service never saw the word

    // The batch refuses the article the same way, with the word for its log.
    const RunDirectory noRun{std::filesystem::path()};
    const BatchArticle batch = RewriteBatchArticle(noRun, settings, BatchEntry{"标题", "国产光刻机。", {}},
                                                   BatchOptions{}, dropping, UniformRandomRow());
    EXPECT_EQ(batch.outcome, BatchArticleOutcome::ProtectedWordLost);
    EXPECT_EQ(batch.lostWord, "光刻机");
}

// The letter filter deletes every other English letter but never a protected word: in one article
// (when the task's filter is on) and in a batch entry (always).
TEST(ProtectedWords, TheLetterFilterLeavesThemWhole)
{
    const auto echoing = [](std::string_view request, int, const CallOptions&) {
        std::string reply(request);
        reply.replace(reply.find(kRequestTitleMarker), kRequestTitleMarker.size(), "（asasasasa)");
        return ExchangeResult{true, reply};
    };
    TaskSettings settings = protecting({"iPhone 15 Pro", "WiFi"});
    settings.letterFilter = std::string(kFlagOn);
    const std::string article = "这款iPhone 15 Pro手机支持WiFi 7和5G网络";
    const RewriteResult result = RunRewrite(settings, "标题", article, echoing);
    ASSERT_EQ(result.status, RewriteStatus::Finished);
    EXPECT_EQ(result.article.text, "这款iPhone 15 Pro手机支持WiFi 7和5网络");

    const RunDirectory noRun{std::filesystem::path()};
    settings.letterFilter = std::string(kFlagOff);
    const BatchArticle batch = RewriteBatchArticle(noRun, settings, BatchEntry{"标题", article, {}}, BatchOptions{},
                                                   echoing, UniformRandomRow());
    ASSERT_EQ(batch.outcome, BatchArticleOutcome::Succeeded);
    EXPECT_EQ(batch.text, "这款iPhone 15 Pro手机支持WiFi 7和5网络");
}
