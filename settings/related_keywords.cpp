/*
 * Builds the result page address for a keyword, fetches that page and cuts the related searches
 * out of it by fixed text marks. The marks and the query tail are tied to the markup and address
 * form of one search service, so a configured endpoint has to answer in the same form.
 */
#include "settings/related_keywords.h"

#include "store/profile.h"
#include "text/ascii.h"
#include "text/text_helpers.h"

namespace zendra {

namespace {

constexpr std::string_view kQueryTail = "&rsv_bp=0&ch=&tn=baidu&bar=&rsv_spt=3&ie=utf-8&rsv_sug3=4&rsv_sug=0&rsv_sug1=2"
                                        "&rsv_sug4=266&inputT=9576";
constexpr std::string_view kBlockStart = ">相关搜索<";
constexpr std::string_view kBlockEnd = "</th></tr></table>";
// A double quote and a greater-than sign end the opening tag of a link.
constexpr std::string_view kLinkTextStart = "\">";
constexpr std::string_view kLinkTextEnd = "</a>";

} // namespace

std::string ReadWebSearchEndpoint(const RunDirectory& run)
{
    // Trimming makes a value of blanks count as missing, so the default applies.
    const std::string configured(
        Trim(ReadProfileValue(run.root() / PathFromUtf8(kSearchServicesFileName), kWebSearchKey)));
    return configured.empty() ? std::string(kDefaultWebSearchEndpoint) : configured;
}

std::string RelatedSearchAddress(std::string_view endpoint, std::string_view keyword)
{
    // "https://host/" and "https://host" are the same endpoint.
    while (endpoint.ends_with('/')) {
        endpoint.remove_suffix(1);
    }
    // Encoding keeps a "&" or "#" in the keyword from ending the wd parameter early.
    return std::string(endpoint) + "/s?wd=" + PercentEncode(keyword) + std::string(kQueryTail);
}

std::vector<std::string> RelatedSearches(std::string_view page)
{
    return AllTextsBetween(TextBetween(page, kBlockStart, kBlockEnd), kLinkTextStart, kLinkTextEnd);
}

std::vector<std::string> HarvestRelatedSearches(std::string_view endpoint, std::string_view keyword,
                                                const HttpLimits& limits)
{
    // No branch for a failed fetch is needed: text without the block gives an empty list.
    const std::string page =
        HttpRequest(RelatedSearchAddress(endpoint, keyword), HttpMethod::Get, nullptr, nullptr, std::nullopt, limits);
    return RelatedSearches(page);
}

} // namespace zendra
