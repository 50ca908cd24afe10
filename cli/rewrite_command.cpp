/*
 * Rewrites one article, read from a file or standard input, on the settings of a task. RunOnTask
 * calls prepare, connects to the service and then calls work, so the article that prepare stores
 * is there when work needs it. After a usable reply, work shapes the text, publishes it if the
 * task says so, saves the task and prints. Only the finished article goes to standard output; the
 * title, the score and all messages go to standard error, so the output can be redirected to a
 * file.
 */
#include "cli/commands.h"
#include "cli/road.h"

#include "batch/batch_worker.h"
#include "editor/article_shaping.h"
#include "publish/publisher.h"
#include "rewrite/protected_words.h"
#include "rewrite/rewrite_job.h"
#include "store/file_kinds.h"
#include "text/originality.h"

#include <iostream>
#include <iterator>
#include <optional>
#include <string>

namespace zendra::cli {

namespace {

std::optional<std::string> readAll(std::istream& in)
{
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
    // Drops every trailing break, not just one, so a text of nothing but line breaks ends up
    // empty. The breaks are normalised first because only CR LF is looked for.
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
        // A refusal here ends the command before RunOnTask connects to the service.
        const RewriteCheck check = CheckRewriteStart(run, settings, m_article);
        if (check != RewriteCheck::Ready) {
            std::cerr << RewriteCheckMessage(check) << "\n";
            return kArticleRefused;
        }
        return kOk;
    }

    int work(const RunDirectory& run, TaskSettings& settings, const RewriteExchange& exchange) override
    {
        RewriteHooks hooks;
        hooks.claimImagesFrom = run;
        const RewriteResult result = RunRewrite(settings, m_command.title, m_article, exchange, hooks);
        // This and the two checks below return before anything is published, saved or printed as
        // an article, so standard output stays empty.
        if (result.status == RewriteStatus::CallFailed) {
            std::cerr << CallFailedMessage(result.failure) << "\n";
            return kServiceDown;
        }
        if (result.status == RewriteStatus::ProtectedWordLost) {
            std::cerr << ProtectedWordLostMessage(result.lostWord) << "\n";
            return kProtectedWordLost;
        }
        if (result.status == RewriteStatus::TimeoutReply) {
            // The service's own words; nothing was published and no image address was used.
            std::cerr << kTimeoutReply << "\n";
            return kTimeout;
        }

        // Shaped once: the same text is published, printed and scored against the source.
        const std::string finished = ShapeFinishedArticle(result.article);
        const std::string finalTitle = result.returnedTitle.value_or(m_command.title);
        int status = kOk;
        // Missing pictures do not stop the run. The status set here survives a successful post,
        // but a failed or repeated one replaces it.
        if (!result.picturesNotTaken.empty()) {
            std::cerr << "无法保存任务文件：" << result.picturesNotTaken << "，文章没有插入图片\n";
            status = kFileProblem;
        }
        if (settings.autoPublishSwitch) {
            const PublishOutcome published = PublishArticle(run, settings, {finalTitle, finished, m_command.force});
            std::cerr << ForTerminal(published.log);
            if (published.alreadyPublished) {
                std::cerr << "任务已成功发布过这个标题；要再次发布请加 --force\n";
                status = kAlreadyPublished;
            } else if (!published.succeeded) {
                std::cerr << "文章发布失败\n";
                status = kPublishFailed;
            }
        }
        // The pictures' addresses were recorded as used when the article took them.
        const TaskSaveOutcome saved = SaveTaskSettings(run, settings);
        // An earlier failure keeps its status: after kPublishFailed, a failed save is reported but
        // does not change the result.
        if (!saved.saved()) {
            std::cerr << "无法保存任务文件：" << saved.failedFile << "\n";
            status = status == kOk ? kFileProblem : status;
        }

        // Printed even when publishing or saving failed, so the rewritten text is not lost. No
        // line break is added at the end.
        std::cout << finished;
        std::cout.flush();
        std::cerr << "title: " << finalTitle << "\n";
        if (const std::optional<int> originality = OriginalityPercent(m_article, finished)) {
            std::cerr << "originality: " << *originality << "%\n";
        }
        return status;
    }

private:
    // A reference, so the command must outlive this object; in RunRewriteCommand it does, as the
    // caller holds it throughout the call.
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
