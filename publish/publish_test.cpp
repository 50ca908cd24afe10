/*
 * Supports a trial post from the settings window: article tags in the form data become "[[name]]"
 * marks, the user's test values replace those marks, and the result is posted to the site.
 * PostPublishTest fills the site's own values first, then the rows and the category ID, with the
 * publisher's encoding helpers. Unlike PublishArticle, it judges no success marker, takes no task
 * lock and writes no publish record.
 */
#include "publish/publish_test.h"

#include "publish/publisher.h"
#include "text/text_helpers.h"

namespace zendra {

namespace {

struct ArticleTag {
    std::string_view tag;
    std::string_view rowName;
};

// The table's order is the order of rowNames, whatever order the tags have in the form.
constexpr ArticleTag kArticleTags[] = {
    {"[标签:标题]", "标题"},
    {"[标签:内容]", "内容"},
    {"[标签:关键词]", "关键词"},
    {"[标签:作者]", "作者"},
};

// Making and filling a template both build the mark here, so a row's name must reach the filling
// step unchanged.
std::string placeholder(std::string_view rowName)
{
    return "[[" + std::string(rowName) + "]]";
}

} // namespace

// For example, "t=[标签:标题]&c=[标签:内容]" becomes "t=[[标题]]&c=[[内容]]" with the rows 标题 and 内容.
PublishTestTemplate MakePublishTestTemplate(std::string_view formData)
{
    PublishTestTemplate result;
    result.text = formData;
    for (const ArticleTag& t : kArticleTags) {
        if (formData.find(t.tag) == std::string_view::npos) {
            continue;
        }
        result.rowNames.emplace_back(t.rowName);
        const std::string mark = placeholder(t.rowName);
        result.text = ReplaceAll(result.text, t.tag, mark);
    }
    return result;
}

std::string FillPublishTestTemplate(std::string_view templateText, const std::vector<PublishTestRow>& rows,
                                    std::string_view categoryId, bool siteWantsGbk)
{
    // Settled before any value goes in, so test text cannot change how later values are escaped.
    const FormEncoding form = FormEncodingOf(templateText, siteWantsGbk);
    std::string text(templateText);
    for (const auto& [name, value] : rows) {
        const std::string mark = placeholder(name);
        if (text.find(mark) != std::string::npos) {
            text = ReplaceInOrder(text, std::nullopt, 1, true, {{mark, FormValue(value, form)}});
        }
    }
    return ReplaceAll(text, "[标签:栏目id]", FormValue(categoryId, form));
}

std::string PostPublishTest(const PublishTestInput& input, const HttpLimits& limits)
{
    const bool gbk = input.encodingIndex == 0;
    // An XML declaration overrides the index: with index 0 and encoding="utf-8", form.gbk is false
    // and the body stays UTF-8.
    const FormEncoding form = FormEncodingOf(input.templateText, gbk);
    // The site's own values first: a test value that holds "[标签:密码]" stays as typed.
    const std::string withSite =
        FillSiteTags(input.templateText, {input.categoryName, input.user, input.password}, gbk);
    const std::string filled = FillPublishTestTemplate(withSite, input.rows, input.categoryId, gbk);
    const std::string address = PublishAddress(input.siteAddress, input.publishPage, input.categoryId);
    std::string headers = PublishHeaders(input.siteAddress + input.publishReferrer, form);
    std::string cookie = input.cookie;
    const std::string body = PublishBody(filled, form.gbk);
    const HttpAnswer answer = HttpExchange(address, HttpMethod::Post, &cookie, &headers, body, limits,
                                           form.gbk ? SiteCharset::Gbk : SiteCharset::Utf8);
    // The site gave no answer of its own, and an empty box would not say where the post was sent.
    if (answer.failure == HttpFailure::RedirectNotFollowed) {
        return RedirectNotFollowedText(address, answer.refusedRedirect);
    }
    // Other failures also end here, with whatever text the exchange holds.
    return answer.text;
}

} // namespace zendra
