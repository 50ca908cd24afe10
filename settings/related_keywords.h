#pragma once

#include "net/http_request.h"
#include "store/run_directory.h"

#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// Where related searches are asked for: scheme and host of the web search service. Kept in
// "搜索服务.ini" in the run directory (section and key "网页搜索"); the default when it is missing.
inline constexpr std::string_view kSearchServicesFileName = run_files::kSearchServices;
inline constexpr std::string_view kWebSearchKey = "网页搜索";
inline constexpr std::string_view kDefaultWebSearchEndpoint = "https://www.baidu.com";

std::string ReadWebSearchEndpoint(const RunDirectory& run);

// The result page address for a keyword: the endpoint, "/s?wd=", the percent-encoded keyword and
// the fixed query tail the service expects.
std::string RelatedSearchAddress(std::string_view endpoint, std::string_view keyword);

// The related searches of a result page, in page order, as the page writes them (markup inside a
// link text included, repeats kept): the link texts of the block between ">相关搜索<" and the next
// "</th></tr></table>". None when the page has no such block.
std::vector<std::string> RelatedSearches(std::string_view page);

// One harvest: the page fetched through the publishing HTTP client, with its limits, and cut.
// Nothing on any failure (no network, an error page, no block).
std::vector<std::string> HarvestRelatedSearches(std::string_view endpoint, std::string_view keyword,
                                                const HttpLimits& limits = {});

} // namespace zendra
