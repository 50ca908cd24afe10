#pragma once

#include <string_view>

namespace zendra {

// What the application and its rewrite service agree on inside the texts they exchange.

// Between the title and the article of a request: ASCII parentheses, upper-case letters.
inline constexpr std::string_view kRequestTitleMarker = "(ASASASASA)";
// Between the returned title and the article of a reply: a full-width left parenthesis and an
// ASCII right one. The batch also accepts the form with full-width parentheses on both sides.
inline constexpr std::string_view kReplyTitleMarker = "（asasasasa)";
inline constexpr std::string_view kBatchReplyTitleMarker = "（asasasasa）";

// A word the service marked for a keyword link stands between these two.
inline constexpr std::string_view kMarkedWordStart = "liiianciiii1";
inline constexpr std::string_view kMarkedWordEnd = "liiianciiii2";

} // namespace zendra
