/*
 * Rewrites one article for a task from the command line. RunOnTask finds the task, calls prepare
 * to load and check the article, connects the service and then calls work, so a bad article is
 * refused before any connection is made. The article text passes from prepare to work in
 * m_article, so the order matters. Standard output carries only the finished HTML; messages, logs
 * and figures go to standard error. The return value is the process's account of how far the
 * article got.
 */
#include "cli/commands.h"
#include "cli/task_command.h"

#include "net/rewrite_wire.h"
#include "rewrite/protected_words.h"
#include "rewrite/rewrite_job.h"
#include "road/article_road.h"
#include "store/file_kinds.h"
#include "text/encoding.h"

#include <iostream>
#include <iterator>
#include <optional>
#include <string>

namespace zendra::cli {

namespace {

std::optional<std::string> readAll(std::istream& in)
{
    // Stream buffer iterators copy the bytes unformatted, so spaces and line breaks survive. The
    // extra parentheses keep this from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

// A file ends its last line with a line break; the article does not.
std::string articleFromBytes(std::string_view bytes)
{
    std::string text = NormaliseLineBreaks(DecodeUserFile(bytes));
    // Strips every trailing break, not just one: "a\r\n\r\n" becomes "a", and input made only of
    // line breaks ends up empty.
    while (text.ends_with("\r\n")) {
        text.resize(text.size() - 2);
    }
    return text;
}

class RewriteOnTask : public TaskCommand {
public:
    explicit RewriteOnTask(const RewriteCommand& command) : m_command(command) {}

    int prepare(const RunDirectory& run, TaskSettings& settings) override
    {
        const std::optional<std::string> bytes =
            m_command.articleFile ? ReadPickedFileBytes(PathFromUtf8(*m_command.articleFile)) : readAll(std::cin);
        if (!bytes) {
            std::cerr << "无法读取文章文件：" << m_command.articleFile.value_or("标准输入") << "\n";
            return kFileProblem;
        }
        m_article = articleFromBytes(*bytes);
        const RewriteCheck check = CheckRewriteStart(run, settings, m_article);
        if (check != RewriteCheck::Ready) {
            std::cerr << RewriteCheckMessage(check) << "\n";
            return kArticleRefused;
        }
        return kOk;
    }

    int work(const RunDirectory& run, TaskSettings& settings, const RewriteExchange& exchange) override
    {
        // For this run only: the task's own choice stays as it is on disk.
        settings.keepTitle = settings.keepTitle || m_command.keepTitle;
        const ArticleRoadOutcome road =
            RunArticleRoad(run, settings, {m_command.title, m_article, m_command.force}, exchange);
        const RewriteResult& rewrite = road.article.rewrite;
        if (rewrite.status == RewriteStatus::CallFailed) {
            std::cerr << CallFailedMessage(rewrite.failure) << "\n";
            return kServiceDown;
        }
        if (rewrite.status == RewriteStatus::ProtectedWordLost) {
            std::cerr << ProtectedWordLostMessage(rewrite.lostWord) << "\n";
            return kProtectedWordLost;
        }
        if (rewrite.status == RewriteStatus::TimeoutReply) {
            // The service's own words; nothing was published and no image address was used.
            std::cerr << kTimeoutReply << "\n";
            return kTimeout;
        }

        // From here on the article exists, so problems no longer return early; they only set the
        // status. A later assignment replaces an earlier one: a failed save followed by HeldBack
        // ends as kBelowMinimum, while NotAsked, Queued or a successful post leaves kFileProblem
        // standing.
        int status = kOk;
        if (!rewrite.picturesNotTaken.empty()) {
            std::cerr << "无法保存任务文件：" << rewrite.picturesNotTaken << "，文章没有插入图片\n";
            status = kFileProblem;
        }
        // An empty road.saved means there is no save outcome to report, so it is tested before
        // being dereferenced.
        if (road.saved && !road.saved->saved()) {
            std::cerr << "无法保存任务文件：" << road.saved->failedFile << "\n";
            status = kFileProblem;
        }
        const DeliveryOutcome& delivery = road.delivery;
        std::cerr << ForTerminal(delivery.log);
        switch (delivery.delivery) {
        case Delivery::NotAsked:
        case Delivery::Queued:
            break;
        case Delivery::HeldBack:
            status = kBelowMinimum;
            break;
        case Delivery::HeldAsDuplicate:
            std::cerr << "要照样发布请加 --force\n";
            status = kHeldAsDuplicate;
            break;
        case Delivery::NotQueued:
            status = kFileProblem;
            break;
        case Delivery::Posted:
            if (delivery.post.alreadyPublished) {
                std::cerr << "任务已成功发布过这个标题；要再次发布请加 --force\n";
                status = kAlreadyPublished;
            } else if (!delivery.post.succeeded) {
                std::cerr << "文章发布失败\n";
                status = kPublishFailed;
            }
            break;
        }

        // Written even when delivery was held back or failed, so the rewritten text is not lost
        // with the post. The flush puts the article out before the title and figures follow on the
        // other stream.
        std::cout << road.article.html;
        std::cout.flush();
        std::cerr << "title: " << road.article.title << "\n";
        if (road.article.originality) {
            std::cerr << "originality: " << *road.article.originality << "%\n";
        }
        if (road.article.clauseOriginality) {
            std::cerr << "clause originality: " << *road.article.clauseOriginality << "%\n";
        }
        return status;
    }

private:
    // Held by reference, so the command must outlive this object; RunRewriteCommand keeps both
    // alive until RunOnTask returns.
    const RewriteCommand& m_command;
    std::string m_article;
};

} // namespace

int RunRewriteCommand(const GlobalOptions& global, const RewriteCommand& command)
{
    RewriteOnTask rewrite(command);
    return RunOnTask(global, command.task, rewrite);
}

} // namespace zendra::cli
