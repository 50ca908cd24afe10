#include "rewrite/rewrite_job.h"

#include "net/rewrite_wire.h"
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
    return [&client](std::string_view requestText, int timeoutMs, const CallOptions& options) {
        return ExchangeText(client, requestText, timeoutMs, options);
    };
}

RewriteExchange ExchangeReconnecting(RewriteClient& client, ServiceSettings settings)
{
    return [&client, settings = std::move(settings)](std::string_view requestText, int timeoutMs,
                                                     const CallOptions& options) {
        if (!client.connected()) {
            ConnectToService(client, settings);
        }
        return ExchangeText(client, requestText, timeoutMs, options);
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

} // namespace zendra
