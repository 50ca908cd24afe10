#include "road/batch_entry.h"

#include "net/rewrite_wire.h"
#include "rewrite/protected_words.h"
#include "road/article_shaping.h"
#include "text/text_helpers.h"

namespace zendra {

BatchArticle RewriteBatchArticle(const RunDirectory& runDirectory, const TaskSettings& settings,
                                 const BatchEntry& entry, const BatchSwitches& switches,
                                 const RewriteExchange& exchange, const RandomRow& randomRow)
{
    BatchArticle article;
    // A blank article has nothing for the service to rewrite; written, it would be an empty file
    // counted as a success.
    if (IsBlankText(entry.content)) {
        article.outcome = BatchArticleOutcome::EmptyEntry;
        return article;
    }
    const std::string content =
        switches.replace ? ApplyReplacementList(entry.content, settings.replacements) : entry.content;
    ProtectedWordMask protectedWords(settings.protectedWords);
    TitleKeywordMask titleKeywords(settings.keywords);
    ExchangeResult reply =
        exchange(titleKeywords.mask(protectedWords.mask(entry.title + std::string(kRequestTitleMarker) + content,
                                                        {kRequestTitleMarker})),
                 kBatchRewriteTimeoutMs, CallOptions{settings.keepTitle});
    if (!reply.ok) {
        // An article the service never answered is a failure the user must see, not a gap in
        // the log.
        article.outcome = BatchArticleOutcome::CallFailed;
        article.failure = reply.failure;
        return article;
    }
    if (reply.text == kTimeoutReply) {
        article.outcome = BatchArticleOutcome::TimeoutReply;
        return article;
    }
    ArticleDraft draft;
    draft.text = std::move(reply.text);
    // Services return either form of the title marker.
    article.returnedTitle = SplitReturnedTitle(draft.text, {kBatchReplyTitleMarker, kReplyTitleMarker});
    RemoveReplyNoise(draft.text);
    titleKeywords.restore(article.returnedTitle);
    if (std::optional<std::string> lost = protectedWords.restore({&draft.text, &article.returnedTitle})) {
        article.outcome = BatchArticleOutcome::ProtectedWordLost;
        article.lostWord = std::move(*lost);
        article.returnedTitle.clear();
        return article;
    }
    const std::vector<std::string> markedWords = MarkedWordStep(draft.text);
    ShapingHooks hooks;
    hooks.randomRow = randomRow;
    hooks.claimPicturesFrom = runDirectory;
    PicturesTaken pictures =
        ShapeReply(draft, markedWords, settings, BatchShaping(switches.links, switches.images), hooks);
    article.pictures = std::move(pictures.addresses);
    article.picturesNotTaken = std::move(pictures.notTakenFile);
    article.text = std::move(draft.text);
    return article;
}

} // namespace zendra
