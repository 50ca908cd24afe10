#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zendra {

// What the application and its rewrite service agree on: the two paths, the key, strength and keep-title headers, the
// transform pair of the bodies and the markers inside the texts they exchange. Client and
// service both build on this header, so neither can change the wire alone.

inline constexpr std::string_view kHealthPath = "/health";
inline constexpr std::string_view kRewritePath = "/rewrite";
// The shared key, when the service is configured with one.
inline constexpr std::string_view kKeyHeader = "X-Zendra-Key";
// How much one call asks to be changed: light, normal or strong. Without it the service uses its
// own strength; any other value is refused (400).
inline constexpr std::string_view kStrengthHeader = "X-Zendra-Strength";
// "1": the request's title comes back as it went; "0" or without it the title is rewritten too.
// Any other value is refused (400).
inline constexpr std::string_view kKeepTitleHeader = "X-Zendra-Keep-Title";

// Largest text either side accepts after inflating; larger ones are refused rather than
// held in memory.
inline constexpr std::size_t kMaxRewriteTextBytes = 1024 * 1024;
// A deflated text of the largest size accepted is never much longer than the text.
inline constexpr std::size_t kMaxRewriteBodyBytes = kMaxRewriteTextBytes + std::size_t{64} * 1024;

// The answer of a service that could not rewrite in time.
inline constexpr std::string_view kTimeoutReply = "网络超时请重试";

// Between the title and the article of a request: ASCII parentheses, upper-case letters.
inline constexpr std::string_view kRequestTitleMarker = "(ASASASASA)";
// Between the returned title and the article of a reply: a full-width left parenthesis and an
// ASCII right one. The batch also accepts the form with full-width parentheses on both sides.
inline constexpr std::string_view kReplyTitleMarker = "（asasasasa)";
inline constexpr std::string_view kBatchReplyTitleMarker = "（asasasasa）";

// A word the service marked for a keyword link stands between these two.
inline constexpr std::string_view kMarkedWordStart = "liiianciiii1";
inline constexpr std::string_view kMarkedWordEnd = "liiianciiii2";

// The transform pair of the wire: zlib format (RFC 1950), as compress() writes it.
std::string OutboundTransform(std::string_view bytes);
// Nothing when the bytes do not inflate, or would inflate past maxSize (so a small body
// cannot expand into a huge one).
std::optional<std::string> InboundTransform(std::string_view bytes, std::size_t maxSize = kMaxRewriteTextBytes);

// The inbound transform with the reason of a failure, for a service that must tell its
// callers why it refused a body. Inflating stops as soon as maxSize is passed.
enum class InflateStatus { Ok, Malformed, TooLarge };
struct Inflated {
    InflateStatus status = InflateStatus::Malformed;
    std::string bytes;
};
Inflated InflateLimited(std::string_view bytes, std::size_t maxSize);

// The texts themselves travel as GB18030 (a superset of GBK that loses no character). A reply
// ends at its first zero byte.
std::string EncodeWireText(std::string_view utf8);
std::string DecodeWireText(std::string_view gb18030);

} // namespace zendra
