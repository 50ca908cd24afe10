#pragma once

#include "net/http_request.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zendra {

// The form data of a module prepared for a trial post: each article tag it uses becomes a
// "[[name]]" placeholder and gets a row for the user's test value.
struct PublishTestTemplate {
    std::string text;
    std::vector<std::string> rowNames; // in the fixed order 标题, 内容, 关键词, 作者
};
PublishTestTemplate MakePublishTestTemplate(std::string_view formData);

// The template with each row's placeholder replaced by its value, row by row, then
// "[标签:栏目id]" by the category ID. No other tag is touched. The values go in as the publisher
// puts them into the same form (FormValue): XML text, JSON string content, or percent-encoded in
// the body's encoding.
using PublishTestRow = std::pair<std::string, std::string>; // row name, value
std::string FillPublishTestTemplate(std::string_view templateText, const std::vector<PublishTestRow>& rows,
                                    std::string_view categoryId, bool siteWantsGbk = false);

// Everything the trial post takes from the (possibly unsaved) settings window.
struct PublishTestInput {
    std::string templateText;
    std::vector<PublishTestRow> rows;
    std::string categoryId;
    std::string siteAddress;
    std::string publishPage;     // module field, may hold "[标签:分类栏目id]"
    std::string publishReferrer; // module field
    int encodingIndex = 0;       // 0 is GBK, anything else UTF-8 (an XML form names its own)
    std::string cookie;
    std::string categoryName;
    std::string user;
    std::string password;
};

// Posts the filled template as the publisher would and returns the site's raw answer, read by the
// same charset rule; a redirect the publisher would not follow gives RedirectNotFollowedText.
std::string PostPublishTest(const PublishTestInput& input, const HttpLimits& limits = {});

} // namespace zendra
