#include "road/article_road.h"

#include "net/rewrite_wire.h"
#include "rewrite/protected_words.h"
#include "settings/originality_settings.h"
#include "text/originality.h"

namespace zendra {

RewriteResult RunRewrite(TaskSettings& settings, std::string_view title, std::string_view article,
                         const RewriteExchange& exchange, const RewriteHooks& hooks)
{
    const auto progress = [&](int percent) {
        if (hooks.progress) {
            hooks.progress(percent);
        }
    };
    progress(10);
    progress(20);

    std::string request = BuildRequestText(title, article);
    if (settings.replacementSwitch) {
        request = ApplyReplacementList(request, settings.replacements);
    }
    // After the replacement list, which is the user's own change and may bring a word in.
    ProtectedWordMask protectedWords(settings.protectedWords);
    request = protectedWords.mask(request, {kRequestTitleMarker});
    TitleKeywordMask titleKeywords(settings.keywords);
    request = titleKeywords.mask(request);

    RewriteResult result;
    ExchangeResult reply = exchange(request, kSingleRewriteTimeoutMs, CallOptions{settings.keepTitle});
    if (!reply.ok) {
        result.status = RewriteStatus::CallFailed;
        result.failure = reply.failure;
        return result;
    }
    ArticleDraft& draft = result.article;
    draft.text = std::move(reply.text);
    if (draft.text == kTimeoutReply) {
        result.status = RewriteStatus::TimeoutReply;
        return result;
    }

    RemoveReplyNoise(draft.text);
    if (!title.empty()) {
        // The title the service returned, or nothing when its marker is missing: either way it
        // replaces what the user typed, unless it lost a keyword.
        result.returnedTitle = SplitReturnedTitle(draft.text, {kReplyTitleMarker});
        titleKeywords.restore(*result.returnedTitle);
    }
    if (protectedWords.masked()) {
        std::vector<std::string*> texts{&draft.text};
        if (result.returnedTitle) {
            texts.push_back(&*result.returnedTitle);
        }
        if (std::optional<std::string> lost = protectedWords.restore(texts)) {
            RewriteResult refused;
            refused.status = RewriteStatus::ProtectedWordLost;
            refused.lostWord = std::move(*lost);
            return refused;
        }
    }
    result.markedWords = MarkedWordStep(draft.text);
    progress(50);

    ShapingHooks shaping;
    shaping.randomRow = hooks.randomRow;
    shaping.progress = hooks.progress;
    shaping.claimPicturesFrom = hooks.claimImagesFrom;
    PicturesTaken pictures = ShapeReply(draft, result.markedWords, settings, ArticleShaping(settings), shaping);
    if (pictures.listAfter) {
        settings.imageLinks = std::move(*pictures.listAfter);
    }
    result.picturesNotTaken = std::move(pictures.notTakenFile);
    result.status = RewriteStatus::Finished;
    return result;
}

std::string QueuedLog(std::string_view title)
{
    return "已加入发布队列：" + std::string(title) + "\r\n";
}

std::string NotQueuedLog(std::string_view title, std::string_view error)
{
    return "没有加入发布队列：" + std::string(title) + "（" + std::string(error) + "）\r\n";
}

std::optional<int> PublishingMinimum(const RunDirectory& run, std::string_view taskName)
{
    return LoadOriginalitySettings(run, taskName).minimumPercent;
}

DeliveryOutcome QueueFinishedArticle(PublishQueue& queue, const TaskSettings& site, const FinishedArticle& article,
                                     std::optional<int> minimum, UnixSeconds now)
{
    DeliveryOutcome outcome;
    if (std::optional<std::string> refusal = OriginalityGateRefusal(article.originality, minimum)) {
        outcome.delivery = Delivery::HeldBack;
        outcome.log = std::move(*refusal);
        return outcome;
    }
    if (queue.enqueue(site.taskName, article.title, article.html, QueuedSiteOf(site), now)) {
        outcome.delivery = Delivery::Queued;
        outcome.log = QueuedLog(article.title);
    } else {
        outcome.delivery = Delivery::NotQueued;
        outcome.log = NotQueuedLog(article.title, queue.lastError());
    }
    return outcome;
}

DeliveryOutcome DeliverArticle(const RunDirectory& run, const TaskSettings& task, const FinishedArticle& article,
                               const RoadHooks& hooks)
{
    DeliveryOutcome outcome;
    if (!task.autoPublishSwitch) {
        return outcome;
    }
    TaskSettings site = task;
    if (hooks.categoryId) {
        site.site.categoryId = hooks.categoryId();
    }
    const std::optional<int> minimum = PublishingMinimum(run, site.taskName);
    if (site.queueSwitch) {
        std::string error;
        const std::unique_ptr<PublishQueue> queue = PublishQueue::Open(run, &error);
        if (!queue) {
            outcome.delivery = Delivery::NotQueued;
            outcome.log = NotQueuedLog(article.title, error);
            // The minimum still decides what the user is told first.
            if (std::optional<std::string> refusal = OriginalityGateRefusal(article.originality, minimum)) {
                outcome.delivery = Delivery::HeldBack;
                outcome.log = std::move(*refusal);
            }
            return outcome;
        }
        return QueueFinishedArticle(*queue, site, article, minimum, hooks.now ? hooks.now() : UnixSecondsNow());
    }
    if (std::optional<std::string> refusal = OriginalityGateRefusal(article.originality, minimum)) {
        outcome.delivery = Delivery::HeldBack;
        outcome.log = std::move(*refusal);
        return outcome;
    }
    if (hooks.posting) {
        hooks.posting(site);
    }
    outcome.delivery = Delivery::Posted;
    outcome.post = PublishArticle(run, site, {article.title, article.html, article.force},
                                  hooks.clock ? hooks.clock : CurrentPublishMoment, hooks.limits);
    outcome.log = outcome.post.log;
    return outcome;
}

ArticleRoadOutcome RunArticleRoad(const RunDirectory& run, TaskSettings& settings, const ArticleRoadInput& input,
                                  const RewriteExchange& exchange, const RoadHooks& hooks)
{
    ArticleRoadOutcome outcome;
    RoadArticle& article = outcome.article;
    RewriteHooks rewriteHooks;
    rewriteHooks.progress = hooks.progress;
    rewriteHooks.randomRow = hooks.randomRow;
    rewriteHooks.claimImagesFrom = run;
    article.rewrite = RunRewrite(settings, input.title, input.article, exchange, rewriteHooks);
    const RewriteStatus status = article.rewrite.status;
    if (status == RewriteStatus::CallFailed || status == RewriteStatus::ProtectedWordLost) {
        if (hooks.shaped) {
            hooks.shaped(article);
        }
        return outcome;
    }
    article.title = article.rewrite.returnedTitle.value_or(input.title);
    article.html = ShapeFinishedArticle(article.rewrite.article);
    if (status == RewriteStatus::Finished) {
        article.originality = OriginalityPercent(input.article, article.html);
        article.clauseOriginality = ClauseOriginalityPercent(input.article, article.html);
    }
    if (hooks.shaped) {
        hooks.shaped(article);
    }

    // The pictures took their addresses on disk already; the saver writes the rest of the record
    // and reads the task back, list of addresses included. After a failed save the record stays
    // as the rewrite left it. The article goes out with the switches and site it was rewritten
    // under, not with what the file says after the save.
    const TaskSettings used = settings;
    TaskSaveOutcome saved = SaveTaskSettings(run, settings);
    settings = saved.settings;
    if (hooks.saved) {
        hooks.saved(saved);
    }
    outcome.saved = std::move(saved);

    // The service's timeout text is shown, never published.
    if (status == RewriteStatus::Finished) {
        outcome.delivery =
            DeliverArticle(run, used, {article.title, article.html, article.originality, input.force}, hooks);
    }
    return outcome;
}

} // namespace zendra
