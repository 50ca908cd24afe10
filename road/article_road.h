#pragma once

#include "net/http_request.h"
#include "publish/publish_pace.h"
#include "publish/publish_queue.h"
#include "publish/publisher.h"
#include "rewrite/post_processing.h"
#include "rewrite/rewrite_job.h"
#include "road/article_shaping.h"
#include "store/run_directory.h"
#include "store/task_files.h"
#include "store/task_settings.h"
#include "text/date_time.h"
#include "text/fingerprint_index.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// The road of one article, the same for the window and zendra-cli rewrite:
//   CheckRewriteStart (rewrite_job.h; the front end calls it first, before it waits for anything)
//   → RunRewrite: the replacement list, the exchange with the service and the shaping steps
//   → ShapeFinishedArticle and the originality figure
//   → the task's settings saved, so that what the article consumed is on disk before a slow site
//     is waited for
//   → DeliverArticle: the task's originality minimum and its near-duplicate guard, then the
//     publishing queue or the site, as the task's auto-publish and queue switches say.
// RunArticleRoad runs it whole; the window follows it through the hooks.

enum class RewriteStatus {
    Finished,     // the article was rewritten and shaped
    CallFailed,   // no reply: nothing to show, publish or consume
    TimeoutReply, // the service answered its timeout text, which is shown as the article
    // A protected word did not come back: like a failed call, nothing to show, publish or consume.
    ProtectedWordLost,
};

struct RewriteResult {
    RewriteStatus status = RewriteStatus::CallFailed;
    ArticleDraft article;
    // With a title in the request: the title the reply returned (empty when it returned none),
    // which replaces the one the user typed.
    std::optional<std::string> returnedTitle;
    std::vector<std::string> markedWords;
    std::string lostWord;                    // with ProtectedWordLost
    CallFailure failure = CallFailure::None; // with CallFailed: why
    // The picture addresses could not be taken (their file could not be written): the article
    // has no pictures, and this names the file.
    std::string picturesNotTaken;
};

struct RewriteHooks {
    std::function<void(int percent)> progress;
    RandomRow randomRow = UniformRandomRow();
    // Where the pictures take their addresses (ShapingHooks::claimPicturesFrom).
    std::optional<RunDirectory> claimImagesFrom = std::nullopt;
};

// The worker's part of a rewrite: replacement list, protected words masked, exchange, cleaning,
// title split, marked words, then the shaping steps as the task's switches say (ArticleShaping).
// The image addresses the pictures use are taken out of the task's list (see RewriteHooks) and
// settings.imageLinks shows the list afterwards; nothing is consumed when the call fails or the
// service timed out.
RewriteResult RunRewrite(TaskSettings& settings, std::string_view title, std::string_view article,
                         const RewriteExchange& exchange, const RewriteHooks& hooks = {});

// The rewritten article as the front ends show it.
struct RoadArticle {
    RewriteResult rewrite;
    // The title it goes out under: the one the service returned, else the one given.
    std::string title;
    std::string html; // ShapeFinishedArticle of the rewrite; with TimeoutReply the service's text
    // How much of it is new against the article as given; nothing when too short to tell, and
    // after a timeout reply. The first is the five-character figure the originality minimum
    // judges; the second the share of its clauses not found word for word in the source, which
    // is how originality checkers look at a text.
    std::optional<int> originality;
    std::optional<int> clauseOriginality;
};

// What the last step did with a finished article.
enum class Delivery {
    NotAsked, // auto-publish is off, or the rewrite brought nothing to publish
    HeldBack, // below the task's originality minimum: neither posted nor queued
    // As like an article the task published or queued lately as its threshold or more: neither
    // posted nor queued; similar names that article. Force posts it anyway.
    HeldAsDuplicate,
    Queued,
    NotQueued, // the queue could not take it
    Posted,    // sent to the site, or refused before sending: post says how it went
};

struct DeliveryOutcome {
    Delivery delivery = Delivery::NotAsked;
    // The posting log's lines, each ending in CR LF: the refusal, the queue's line or the post's.
    std::string log;
    PublishOutcome post;                   // with Posted
    std::optional<SimilarArticle> similar; // with HeldAsDuplicate
};

// The lines of the publishing queue, as every front end logs them.
std::string QueuedLog(std::string_view title);
std::string NotQueuedLog(std::string_view title, std::string_view error);
// "与已发布的《<earlier title>》相似度 N%，没有发布".
std::string HeldAsDuplicateLog(const SimilarArticle& earlier);

struct RoadHooks {
    std::function<void(int percent)> progress;
    // The article as soon as it is shaped, before the task is saved or the article published: the
    // window shows it while a slow site takes its time.
    std::function<void(const RoadArticle&)> shaped;
    // The task's settings have been saved (with a finished article or a timeout reply).
    std::function<void(const TaskSaveOutcome&)> saved;
    // Just before the article is sent to the site.
    std::function<void(const TaskSettings& site)> posting;
    // The category the article is published under, asked when it is: the window's box may be
    // edited while the service works. Without it, the settings' own.
    std::function<std::string()> categoryId;
    RandomRow randomRow = UniformRandomRow();
    PublishClock clock = CurrentPublishMoment;
    std::function<UnixSeconds()> now = UnixSecondsNow;
    HttpLimits limits; // for the post; its stop also ends a wait for the publish record's lock
};

struct ArticleRoadInput {
    std::string title;
    std::string article; // with CR LF line breaks, as CheckRewriteStart passed it
    // Post a title the task's publish record shows as published, or an article like one the task
    // published lately; the user asked for it.
    bool force = false;
};

struct ArticleRoadOutcome {
    RoadArticle article;
    // Nothing when nothing was saved: the rewrite brought nothing back.
    std::optional<TaskSaveOutcome> saved;
    DeliveryOutcome delivery;
};

// One article down the whole road; settings is the task as the road leaves it (read back after
// the save).
ArticleRoadOutcome RunArticleRoad(const RunDirectory& run, TaskSettings& settings, const ArticleRoadInput& input,
                                  const RewriteExchange& exchange, const RoadHooks& hooks = {});

// What DeliverArticle publishes.
struct FinishedArticle {
    std::string title;
    std::string html;
    std::optional<int> originality;
    // Past both the publish record's title check and the near-duplicate guard.
    bool force = false;
};

// The last step alone, for an article the road has finished: the task's originality minimum
// (settings/originality_settings.h), then its near-duplicate guard against the articles it
// published or queued in the guard's days (the publishing queue's file keeps them), then into the
// queue with the task's site settings of this moment when its queue switch is on, else to the
// site. What is queued or posted with success is recorded for the guard. Nothing happens without
// auto-publish. The window calls it again, with force, when the user wants a published title or a
// near-copy posted all the same. An article too short to fingerprint is never held as a copy.
DeliveryOutcome DeliverArticle(const RunDirectory& run, const TaskSettings& site, const FinishedArticle& article,
                               const RoadHooks& hooks = {});

// The task's lowest originality for publishing (nothing when it publishes whatever the figure).
std::optional<int> PublishingMinimum(const RunDirectory& run, std::string_view taskName);

// What an article is held against before it is published or queued.
struct PublishGuards {
    std::optional<int> minimum; // the task's originality minimum
    SimilarityGuardSettings similarity;
    // For a caller that checks many articles (a batch): the task's recorded articles of the
    // guard's days, read once, with those queued since added. Without them each article reads the
    // records again, which is what one article alone costs anyway.
    std::optional<TitledFingerprints> earlier;
};
PublishGuards LoadPublishGuards(const RunDirectory& run, std::string_view taskName);
// Reads the task's recorded articles into guards.earlier; false (and none) when they could not
// be read, queue.lastError() says why.
bool LoadEarlierArticles(PublishQueue& queue, std::string_view taskName, PublishGuards& guards, UnixSeconds now);
// The start of the guard's days before now.
UnixSeconds SimilaritySince(const SimilarityGuardSettings& guard, UnixSeconds now);

// The queue's half of DeliverArticle, for a caller that holds the queue open over many articles
// (a batch): the minimum first, then the near-duplicate guard, then into the queue with the site
// settings given.
DeliveryOutcome QueueFinishedArticle(PublishQueue& queue, const TaskSettings& site, const FinishedArticle& article,
                                     PublishGuards& guards, UnixSeconds now);

} // namespace zendra
