/*
 * Takes one article from the user's text to the publishing queue or the site. RunArticleRoad calls
 * RunRewrite, turns the draft into HTML, measures originality, saves the task and passes a
 * finished article to DeliverArticle. That function and QueueFinishedArticle apply the same
 * minimum and similarity checks, both driven by a PublishGuards, which a batch can fill beforehand
 * through LoadEarlierArticles. The caller's TaskSettings is changed on the way: RunRewrite updates
 * its picture list, and RunArticleRoad replaces the whole with what the save returns.
 */
#include "road/article_road.h"

#include "net/rewrite_wire.h"
#include "rewrite/protected_words.h"
#include "settings/originality_settings.h"
#include "store/publish_record.h"
#include "text/fingerprint.h"
#include "text/originality.h"

namespace zendra {

// Writes to settings only after shaping, so each early return leaves the caller's task as it was.
// The masks are laid on in one order, protected words and then title keywords, and taken off in
// the reverse order once the reply is in.
RewriteResult RunRewrite(TaskSettings& settings, std::string_view title, std::string_view article,
                         const RewriteExchange& exchange, const RewriteHooks& hooks)
{
    // The hook is optional, and calling an empty std::function throws. A full run reports 10, 20,
    // 50, 60 and 80; 60 and 80 come from ShapeReply, and each is left out when its step is
    // switched off.
    const auto progress = [&](int percent) {
        if (hooks.progress) {
            hooks.progress(percent);
        }
    };
    progress(10);
    progress(20);

    std::string request = BuildRequestText(title, article);
    // Works on the built request, so a title in it is changed too; a batch entry applies the list
    // to its article text alone.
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
    // Compared before any cleaning or title split, while the reply is still exactly as received.
    // The text stays in the draft for display, and returnedTitle stays unset, so RunArticleRoad
    // falls back to the typed title.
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
        // Pointers let restore write into the body and the title in place. The title is listed
        // only when the request had one.
        std::vector<std::string*> texts{&draft.text};
        if (result.returnedTitle) {
            texts.push_back(&*result.returnedTitle);
        }
        if (std::optional<std::string> lost = protectedWords.restore(texts)) {
            // Starts from a fresh result so that the draft and returned title, which may still
            // hold masks, do not reach the caller.
            RewriteResult refused;
            refused.status = RewriteStatus::ProtectedWordLost;
            refused.lostWord = std::move(*lost);
            return refused;
        }
    }
    // Has to follow the restore, so that the words collected here are read from text with its
    // protected words back, and precede shaping, which places links by them.
    result.markedWords = MarkedWordStep(draft.text);
    progress(50);

    ShapingHooks shaping;
    shaping.randomRow = hooks.randomRow;
    shaping.progress = hooks.progress;
    shaping.claimPicturesFrom = hooks.claimImagesFrom;
    PicturesTaken pictures = ShapeReply(draft, result.markedWords, settings, ArticleShaping(settings), shaping);
    // With pictures switched off there is no list here, and settings.imageLinks must keep its
    // addresses rather than be emptied.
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

std::string HeldAsDuplicateLog(const SimilarArticle& earlier)
{
    return "与已发布的《" + earlier.title + "》相似度 " + std::to_string(earlier.similarity) + "%，没有发布\r\n";
}

std::optional<int> PublishingMinimum(const RunDirectory& run, std::string_view taskName)
{
    return LoadOriginalitySettings(run, taskName).minimumPercent;
}

PublishGuards LoadPublishGuards(const RunDirectory& run, std::string_view taskName)
{
    // The earlier articles start unset, which makes checkSimilarity ask the queue's records for
    // each article until LoadEarlierArticles fills them.
    return {PublishingMinimum(run, taskName), ReadSimilarityGuard(run, taskName), std::nullopt};
}

UnixSeconds SimilaritySince(const SimilarityGuardSettings& guard, UnixSeconds now)
{
    // The cast comes first so that the product is computed as UnixSeconds. With days at 7 the
    // result is 604800 seconds before now.
    return now - static_cast<UnixSeconds>(guard.days) * 24 * 60 * 60;
}

// Takes the number of days from guards.similarity, so the guards must have been loaded first.
bool LoadEarlierArticles(PublishQueue& queue, std::string_view taskName, PublishGuards& guards, UnixSeconds now)
{
    // Rows are gathered apart and handed over only after a complete read; a read that fails
    // halfway must not pass for the full list.
    std::vector<std::pair<std::string, Fingerprint>> rows;
    const bool read = queue.recordedArticles(
        taskName, SimilaritySince(guards.similarity, now),
        [&](std::string&& title, const Fingerprint& fingerprint) { rows.emplace_back(std::move(title), fingerprint); });
    if (!read) {
        guards.earlier.reset();
        return false;
    }
    // Set even when there are no rows: an empty index means nothing to compare with, while an
    // unset one sends checkSimilarity back to the records.
    guards.earlier.emplace();
    guards.earlier->add(std::move(rows));
    return true;
}

namespace {

std::string similarityUncheckedLog(std::string_view error)
{
    return "没有检查相似文章（" + std::string(error) + "）\r\n";
}

std::string notRecordedLog(std::string_view error)
{
    return "文章没有记入相似文章记录（" + std::string(error) + "）\r\n";
}

// The near-duplicate guard's verdict: the earlier article this one is too like, if any.
struct SimilarityVerdict {
    bool checked = true; // false: the records could not be read, error says why
    std::string error;
    std::optional<SimilarArticle> heldFor;
};

// Gives one of three answers: checked with nothing held, checked with the article it is held for,
// or not checked with the reason. The callers treat the last differently: queueing stops, posting
// goes on.
SimilarityVerdict checkSimilarity(PublishQueue& queue, std::string_view task, const Fingerprint& article,
                                  const PublishGuards& guards, UnixSeconds now)
{
    // Too short to judge counts as checked, and the records are not read at all.
    if (article.runs < kFewestRunsToJudge) {
        return {};
    }
    std::optional<SimilarArticle> nearest;
    if (guards.earlier) {
        nearest = guards.earlier->nearest(article);
    } else {
        PublishQueue::NearestRecorded found =
            queue.nearestRecorded(task, article, SimilaritySince(guards.similarity, now));
        if (!found.read) {
            return {false, queue.lastError(), std::nullopt};
        }
        nearest = std::move(found.nearest);
    }
    // The threshold itself already holds the article: at 80, a similarity of 80 is held and 79
    // passes.
    if (nearest && nearest->similarity >= guards.similarity.thresholdPercent) {
        return {true, {}, std::move(nearest)};
    }
    return {};
}

DeliveryOutcome heldAsDuplicate(SimilarArticle earlier)
{
    DeliveryOutcome outcome;
    outcome.delivery = Delivery::HeldAsDuplicate;
    // The log line needs the earlier title, so it is built before the next line moves that title
    // away.
    outcome.log = HeldAsDuplicateLog(earlier);
    outcome.similar = std::move(earlier);
    return outcome;
}

std::optional<DeliveryOutcome> belowMinimum(const FinishedArticle& article, std::optional<int> minimum)
{
    std::optional<std::string> refusal = OriginalityGateRefusal(article.originality, minimum);
    if (!refusal) {
        return std::nullopt;
    }
    DeliveryOutcome outcome;
    outcome.delivery = Delivery::HeldBack;
    outcome.log = std::move(*refusal);
    return outcome;
}

} // namespace

DeliveryOutcome QueueFinishedArticle(PublishQueue& queue, const TaskSettings& site, const FinishedArticle& article,
                                     PublishGuards& guards, UnixSeconds now)
{
    // DeliverArticle has tested this already, but a batch calls in here directly. It stands
    // outside the force test below, so force does not get past the minimum.
    if (std::optional<DeliveryOutcome> held = belowMinimum(article, guards.minimum)) {
        return std::move(*held);
    }
    DeliveryOutcome outcome;
    const Fingerprint fingerprint = ArticleFingerprint(article.html);
    if (!article.force) {
        SimilarityVerdict verdict = checkSimilarity(queue, site.taskName, fingerprint, guards, now);
        if (!verdict.checked) {
            // The records live in the queue's own file: a queue that cannot read them would not
            // take the article either.
            outcome.delivery = Delivery::NotQueued;
            outcome.log = NotQueuedLog(article.title, verdict.error);
            return outcome;
        }
        if (verdict.heldFor) {
            return heldAsDuplicate(std::move(*verdict.heldFor));
        }
    }
    // An article without runs is queued all the same, only with no fingerprint to record.
    const std::optional<Fingerprint> recorded =
        fingerprint.runs != 0 ? std::optional<Fingerprint>(fingerprint) : std::nullopt;
    if (queue.enqueue(site.taskName, article.title, article.html, QueuedSiteOf(site), now, recorded)) {
        outcome.delivery = Delivery::Queued;
        outcome.log = QueuedLog(article.title);
        // Added only once the queue has taken the article, so later articles of the same batch are
        // compared with it and a refused one leaves no trace.
        if (guards.earlier && recorded) {
            guards.earlier->add(article.title, *recorded);
        }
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
    // A copy, so that the category asked for here does not change the caller's task.
    TaskSettings site = task;
    if (hooks.categoryId) {
        site.site.categoryId = hooks.categoryId();
    }
    PublishGuards guards = LoadPublishGuards(run, site.taskName);
    // The minimum decides first, before the queue file is as much as opened.
    if (std::optional<DeliveryOutcome> held = belowMinimum(article, guards.minimum)) {
        return std::move(*held);
    }
    // Read once, so that the similarity check and the record made afterwards use the same moment.
    const UnixSeconds now = hooks.now ? hooks.now() : UnixSecondsNow();
    std::string error;
    const std::unique_ptr<PublishQueue> queue = PublishQueue::Open(run, &error);
    // Queueing cannot do without the queue file, whereas posting below carries on without it.
    if (site.queueSwitch) {
        if (!queue) {
            outcome.delivery = Delivery::NotQueued;
            outcome.log = NotQueuedLog(article.title, error);
            return outcome;
        }
        return QueueFinishedArticle(*queue, site, article, guards, now);
    }
    const Fingerprint fingerprint = ArticleFingerprint(article.html);
    // A post does not wait for the guard's file: without it the article goes out unchecked, and
    // the log says so.
    std::string unchecked;
    if (!queue) {
        unchecked = similarityUncheckedLog(error);
    } else if (!article.force && !PublishedBefore(run, site.taskName, article.title)) {
        // A title posted before is the publisher's question to ask first; one answer passes both.
        SimilarityVerdict verdict = checkSimilarity(*queue, site.taskName, fingerprint, guards, now);
        if (!verdict.checked) {
            unchecked = similarityUncheckedLog(verdict.error);
        } else if (verdict.heldFor) {
            return heldAsDuplicate(std::move(*verdict.heldFor));
        }
    }
    // Reached only after every check that can hold the article, so the hook is not called for one
    // that is held.
    if (hooks.posting) {
        hooks.posting(site);
    }
    outcome.delivery = Delivery::Posted;
    outcome.post = PublishArticle(run, site, {article.title, article.html, article.force},
                                  hooks.clock ? hooks.clock : CurrentPublishMoment, hooks.limits);
    outcome.log = unchecked + outcome.post.log;
    // The tests run left to right, so recordArticle is called only after a successful post, with
    // an open queue and a fingerprint worth keeping. A failed post is not recorded, and a later
    // retry is not held as a copy of it. A failed recording adds a log line but leaves the
    // delivery as Posted.
    if (outcome.post.succeeded && queue && fingerprint.runs != 0 &&
        !queue->recordArticle(site.taskName, article.title, fingerprint, now)) {
        outcome.log += notRecordedLog(queue->lastError());
    }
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
    // Nothing is saved or delivered here, so outcome.saved stays unset and delivery stays
    // NotAsked. The shaped hook still runs, which lets the front end see the failure.
    if (status == RewriteStatus::CallFailed || status == RewriteStatus::ProtectedWordLost) {
        if (hooks.shaped) {
            hooks.shaped(article);
        }
        return outcome;
    }
    // A returned title that is empty still wins over the typed one; the fallback applies only when
    // returnedTitle is unset, as after a timeout reply.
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
    // Copied before saved is moved into the outcome below, and before the hook runs, so the hook
    // finds the caller's settings already up to date.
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
