/*
 * Carries one article through a rewrite: the start is checked, title and article are joined into
 * one request, an exchange function sends it, and the reply is cleaned, split and shaped by the
 * task's switches. RunRewrite does not repeat the checks of CheckRewriteStart, so a caller runs
 * those first. It knows the service only through the RewriteExchange it is given, so either
 * exchange factory here can serve it. Failures come back as enum values, which the message
 * functions turn into text for the user.
 */
#include "rewrite/rewrite_job.h"

#include "net/rewrite_wire.h"
#include "rewrite/protected_words.h"
#include "store/image_links.h"
#include "text/encoding.h"
#include "text/text_helpers.h"

#include <algorithm>

namespace zendra {

void RemoveReplyNoise(std::string& text)
{
    RemoveAll(text, "\\");
    RemoveAll(text, "？");
}

std::size_t ArticleLength(std::string_view article)
{
    std::size_t crLf = 0;
    // A CR LF pair is two units but one break, so one is taken off per pair: a, CR, LF, b has 4
    // units and counts 3. A lone CR or LF is one unit already.
    for (std::size_t at = article.find("\r\n"); at != std::string_view::npos; at = article.find("\r\n", at + 2)) {
        ++crLf;
    }
    return Utf16Length(article) - crLf;
}

RewriteCheck CheckRewriteStart(const RunDirectory& runDirectory, const TaskSettings& settings, std::string_view article)
{
    if (settings.taskName.empty()) {
        return RewriteCheck::NoTask;
    }
    if (!runDirectory.taskFolder(settings.taskName)) {
        return RewriteCheck::UnusableTask;
    }
    WriteSwitchFlags(runDirectory, settings);
    // Length is tested before blankness, so 2001 spaces give TooLong and 2000 give Empty.
    if (ArticleLength(article) > kMaxArticleUnits) {
        return RewriteCheck::TooLong;
    }
    if (IsBlankText(article)) {
        return RewriteCheck::Empty;
    }
    return RewriteCheck::Ready;
}

std::string_view CallFailedMessage(CallFailure failure)
{
    switch (failure) {
    case CallFailure::KeyRefused:
        return rewrite_messages::kKeyRefused;
    case CallFailure::Busy:
        return rewrite_messages::kServiceBusy;
    case CallFailure::Refused:
        return rewrite_messages::kRequestRefused;
    case CallFailure::ServiceError:
        return rewrite_messages::kServiceError;
    case CallFailure::TimedOut:
        return rewrite_messages::kCallTimedOut;
    case CallFailure::None:
    case CallFailure::Unreachable:
    case CallFailure::NotMade:
        break;
    }
    return rewrite_messages::kCallFailed;
}

std::string_view RewriteCheckMessage(RewriteCheck check)
{
    switch (check) {
    case RewriteCheck::NoTask:
        return rewrite_messages::kNoTask;
    case RewriteCheck::UnusableTask:
        return rewrite_messages::kUnusableTask;
    case RewriteCheck::TooLong:
        return rewrite_messages::kTooLong;
    case RewriteCheck::Empty:
        return rewrite_messages::kEmpty;
    case RewriteCheck::Ready:
        break;
    }
    return {};
}

std::string NormaliseLineBreaks(std::string_view text)
{
    std::string result;
    // Leaves room for one lone break in every 16 bytes, each growing by a byte: 1600 bytes reserve
    // 1700. More breaks only cost a reallocation.
    result.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            result.append("\r\n");
            // The LF of a pair is skipped so that the pair stays one break; a second pass over the
            // result therefore changes nothing.
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else if (c == '\n') {
            result.append("\r\n");
        } else {
            result.push_back(c);
        }
    }
    return result;
}

RewriteExchange ExchangeThrough(const RewriteClient& client)
{
    return
        [&client](std::string_view requestText, int timeoutMs) { return ExchangeText(client, requestText, timeoutMs); };
}

// The client is held by reference and must outlive the returned function; the settings are moved
// in, so later changes by the caller have no effect.
RewriteExchange ExchangeReconnecting(RewriteClient& client, ServiceSettings settings)
{
    return [&client, settings = std::move(settings)](std::string_view requestText, int timeoutMs) {
        // The outcome of connecting is not looked at here: the exchange runs either way, and its
        // result is what the caller sees.
        if (!client.connected()) {
            ConnectToService(client, settings);
        }
        return ExchangeText(client, requestText, timeoutMs);
    };
}

std::string BuildRequestText(std::string_view title, std::string_view article)
{
    std::string request;
    if (!title.empty()) {
        request.append(title).append(kRequestTitleMarker);
    }
    request.append(article);
    return request;
}

// With the marker "#", the text "T#one T#two" gives the title "T" and becomes "one two". A marker
// at the very start gives an empty title, and then the bare marker is removed everywhere.
std::string SplitReturnedTitle(std::string& text, const std::vector<std::string_view>& markers)
{
    std::size_t first = std::string::npos;
    for (std::string_view marker : markers) {
        if (!marker.empty()) {
            // npos is the largest size_t, so a marker that is not found never wins the minimum.
            first = std::min(first, text.find(marker));
        }
    }
    std::string title = first == std::string::npos ? std::string() : text.substr(0, first);
    for (std::string_view marker : markers) {
        if (first != std::string::npos && !marker.empty()) {
            RemoveAll(text, title + std::string(marker));
        }
    }
    return title;
}

RewriteResult RunRewrite(TaskSettings& settings, std::string_view title, std::string_view article,
                         const RewriteExchange& exchange, const RewriteHooks& hooks)
{
    // Calling an empty std::function throws, so the hook is tested first.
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

    RewriteResult result;
    ExchangeResult reply = exchange(request, kSingleRewriteTimeoutMs);
    if (!reply.ok) {
        result.status = RewriteStatus::CallFailed;
        result.failure = reply.failure;
        return result;
    }
    ArticleDraft& draft = result.article;
    draft.text = std::move(reply.text);
    // Compared before the noise is removed, since cleaning could change the text and hide the
    // match.
    if (draft.text == kTimeoutReply) {
        result.status = RewriteStatus::TimeoutReply;
        return result;
    }

    RemoveReplyNoise(draft.text);
    if (!title.empty()) {
        // The title the service returned, or nothing when its marker is missing: either way it
        // replaces what the user typed.
        result.returnedTitle = SplitReturnedTitle(draft.text, {kReplyTitleMarker});
    }
    if (protectedWords.masked()) {
        // The title was masked as part of the request, so it is restored together with the body.
        std::vector<std::string*> texts{&draft.text};
        if (result.returnedTitle) {
            texts.push_back(&*result.returnedTitle);
        }
        if (std::optional<std::string> lost = protectedWords.restore(texts)) {
            // A fresh result, so that the reply text and title stored so far do not reach the
            // caller.
            RewriteResult refused;
            refused.status = RewriteStatus::ProtectedWordLost;
            refused.lostWord = std::move(*lost);
            return refused;
        }
    }
    result.markedWords = MarkedWordStep(draft.text);
    progress(50);

    // Runs before links and pictures are added, so the letters they bring in are not filtered out.
    if (settings.letterFilter == kFlagOn) {
        draft.text = RemoveAsciiLetters(draft.text);
    }
    if (settings.keywordsSwitch) {
        KeywordLinksStep(draft, result.markedWords, settings.keywords, settings.keywordCount, hooks.randomRow);
        progress(60);
    }
    if (settings.imagesSwitch) {
        if (hooks.claimImagesFrom) {
            // The callback changes the draft before it is known whether the list could be written;
            // this copy is what undoes that.
            const ArticleDraft before = draft;
            const ImageLinksChange taken =
                ChangeImageLinks(*hooks.claimImagesFrom, settings.taskName, [&](LineList& links) {
                    ImageInsertionStep(draft, links, settings.keywords, settings.imageCount);
                });
            settings.imageLinks = taken.links;
            if (!taken.ok) {
                // Addresses that are not recorded as used would go into another article too: the
                // article goes without pictures.
                draft = before;
                LineList none;
                ImageInsertionStep(draft, none, settings.keywords, settings.imageCount);
                result.picturesNotTaken = taken.failedFile;
            }
        } else {
            ImageInsertionStep(draft, settings.imageLinks, settings.keywords, settings.imageCount);
        }
        progress(80);
    }
    // The status starts as CallFailed and becomes Finished only here, after the last step.
    result.status = RewriteStatus::Finished;
    return result;
}

} // namespace zendra
