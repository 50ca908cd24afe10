/*
 * Finishes an article for display and posting: full stops are converted first, then one pass
 * copies the text with paragraph ends for line breaks.
 */
#include "editor/article_shaping.h"

namespace zendra {

std::string ShapeFinishedArticle(const ArticleDraft& draft)
{
    const std::string stops = ConvertFullStops(draft.text, draft.insertedMarkup);
    constexpr std::string_view lineBreak = "\r\n";
    constexpr std::string_view paragraphEnd = "</p>";
    std::string shaped;
    shaped.reserve(stops.size() + stops.size() / 16);
    std::size_t copied = 0;
    // "a\r\nb" becomes "a</p>b"; text after the last break gets no "</p>".
    for (std::size_t pos = stops.find(lineBreak); pos != std::string::npos; pos = stops.find(lineBreak, copied)) {
        shaped.append(stops, copied, pos - copied).append(paragraphEnd);
        copied = pos + lineBreak.size();
    }
    shaped.append(stops, copied);
    return shaped;
}

} // namespace zendra
