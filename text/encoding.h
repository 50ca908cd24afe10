#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zendra {

// Inside the program every text is UTF-8. GBK and GB18030 exist only at the edges: settings
// files, the rewrite wire, the bodies of sites that want GBK, and answers that do not say UTF-8.

enum class CodePage {
    Gbk = 936,       // Windows code page 936; unmappable characters become '?'
    Gb18030 = 54936, // superset of GBK: same bytes for every GBK character, keeps the rest
    Utf8 = 65001,
};

// The whole buffer (zero bytes included) decoded as UTF-8, as UTF-16 code units. Malformed
// sequences become U+FFFD.
std::u16string Utf8BytesToUtf16(std::string_view utf8);

// The whole buffer (zero bytes included) as GBK bytes. A base character followed by combining
// marks is composed first where a precomposed character exists; what GBK cannot hold, and
// malformed UTF-8, becomes '?'.
std::string Utf8BytesToGbkBytes(std::string_view utf8);

// Decodes text up to its first zero byte; the result ends with one zero code unit.
std::u16string MultiByteToUtf16(std::string_view text, CodePage codePage = CodePage::Utf8);

// Encodes the units up to the first zero unit. The default is the code page the system was
// built for, GBK.
std::string Utf16ToMultiByte(std::u16string_view units, CodePage codePage = CodePage::Gbk);

// GBK text (up to its first zero byte) as UTF-8.
std::string GbkToUtf8(std::string_view gbk);

// The GB18030 codec of files and the rewrite wire. Both take the whole buffer. Decoding turns
// bytes that are not GB18030 into U+FFFD and keeps everything after them.
std::string Gb18030ToUtf8(std::string_view bytes);
std::string Utf8ToGb18030(std::string_view utf8);

// Text for a request line or header of a site that reads GBK: every character GBK has becomes
// its GBK bytes; one it lacks is percent-encoded as UTF-8 instead of becoming '?'. ASCII stays as
// it is. A byte that is not UTF-8 is percent-encoded in an address; in a header it is kept, since
// it is what a site sent (a cookie value in raw GBK) and must go back unchanged.
enum class StrayBytes { PercentEncode, Keep };
std::string Utf8ToGbkForWire(std::string_view utf8, StrayBytes stray = StrayBytes::PercentEncode);

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// Appends one character (code point) in UTF-8.
void AppendUtf8(std::string& out, char32_t c);
std::string Utf8Of(std::u32string_view text);

// Length of a UTF-8 text in UTF-16 code units, the unit of every character limit.
std::size_t Utf16Length(std::string_view utf8);

// The first count characters (code points) of a UTF-8 text, never ending inside a character; the
// whole text when it is shorter. A stray continuation byte goes with the character before it.
std::string_view Utf8Prefix(std::string_view utf8, std::size_t count);

// How many terminal columns a UTF-8 text takes: two for wide and full-width characters (every
// Chinese character and punctuation mark), none for combining marks and control characters, one
// for the rest. Lines up tables printed for a terminal.
std::size_t TerminalColumns(std::string_view utf8);

} // namespace zendra
