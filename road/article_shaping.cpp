#include "road/article_shaping.h"

#include "store/image_links.h"

#include <algorithm>

namespace zendra {

namespace {

// Offers the picture step the head of the list only: it uses at most the image count's addresses,
// one per full stop, and a list of thousands is not copied for each article.
LineList insertPictures(ArticleDraft& draft, LineList& links, const TaskSettings& settings)
{
    const long long wanted = std::max(0LL, ReadCount(settings.imageCount).value_or(0));
    const std::size_t head = std::min({links.size(), draft.text.size(), static_cast<std::size_t>(wanted)});
    LineList offered(links.begin(), links.begin() + static_cast<std::ptrdiff_t>(head));
    ImageInsertionStep(draft, offered, settings.keywords, settings.imageCount);
    const auto used = static_cast<std::ptrdiff_t>(head - offered.size());
    LineList taken(links.begin(), links.begin() + used);
    links.erase(links.begin(), links.begin() + used);
    return taken;
}

PicturesTaken shapePictures(ArticleDraft& draft, const TaskSettings& settings, const ShapingHooks& hooks)
{
    PicturesTaken pictures;
    if (!hooks.claimPicturesFrom) {
        LineList links = settings.imageLinks;
        pictures.addresses = insertPictures(draft, links, settings);
        pictures.listAfter = std::move(links);
        return pictures;
    }
    const ArticleDraft before = draft;
    ImageLinksChange taken = ChangeImageLinks(*hooks.claimPicturesFrom, settings.taskName, [&](LineList& links) {
        pictures.addresses = insertPictures(draft, links, settings);
    });
    pictures.listAfter = std::move(taken.links);
    if (!taken.ok) {
        // Addresses that are not recorded as used would go into another article too: the article
        // goes without pictures, its full stops turned all the same.
        draft = before;
        LineList none;
        ImageInsertionStep(draft, none, settings.keywords, settings.imageCount);
        pictures.addresses.clear();
        pictures.notTakenFile = taken.failedFile;
    }
    return pictures;
}

} // namespace

ShapingSteps ArticleShaping(const TaskSettings& settings)
{
    return {settings.letterFilter == kFlagOn, settings.keywordsSwitch, settings.imagesSwitch, false};
}

ShapingSteps BatchShaping(bool links, bool pictures)
{
    return {true, links, pictures, true};
}

PicturesTaken ShapeReply(ArticleDraft& draft, const std::vector<std::string>& markedWords, const TaskSettings& settings,
                         const ShapingSteps& steps, const ShapingHooks& hooks)
{
    const auto progress = [&](int percent) {
        if (hooks.progress) {
            hooks.progress(percent);
        }
    };
    if (steps.removeLetters) {
        // The protected words came back from the service as they went; the filter keeps them so.
        draft.text = RemoveAsciiLetters(draft.text, settings.protectedWords);
    }
    const auto links = [&] {
        if (steps.links) {
            if (settings.keywordLinksInPlace) {
                KeywordLinksInPlaceStep(draft, settings.keywords, settings.keywordCount);
            } else {
                KeywordLinksStep(draft, markedWords, settings.keywords, settings.keywordCount, hooks.randomRow);
            }
            progress(60);
        }
    };
    PicturesTaken pictures;
    const auto insert = [&] {
        if (steps.pictures) {
            pictures = shapePictures(draft, settings, hooks);
            progress(80);
        }
    };
    if (steps.picturesFirst) {
        insert();
        links();
    } else {
        links();
        insert();
    }
    return pictures;
}

std::string ShapeFinishedArticle(const ArticleDraft& draft)
{
    const std::string stops = ConvertFullStops(draft.text, draft.insertedMarkup);
    constexpr std::string_view lineBreak = "\r\n";
    constexpr std::string_view paragraphEnd = "</p>";
    std::string shaped;
    shaped.reserve(stops.size() + stops.size() / 16);
    std::size_t copied = 0;
    for (std::size_t pos = stops.find(lineBreak); pos != std::string::npos; pos = stops.find(lineBreak, copied)) {
        shaped.append(stops, copied, pos - copied).append(paragraphEnd);
        copied = pos + lineBreak.size();
    }
    shaped.append(stops, copied);
    return shaped;
}

} // namespace zendra
