#include "text/encoding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zendra {
namespace {

struct ConverterCloser {
    // Lets the unique_ptr close the converter through ICU, which also happens when a thread ends
    // and its thread_local converters are destroyed.
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr openConverter(const char* name)
{
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    // The system's converters give '?' for what a code page cannot hold.
    ucnv_setSubstChars(converter.get(), "?", 1, &status);
    return converter;
}

// Converters are not thread-safe but cheap to keep: one of each per thread.
UConverter* converterFor(CodePage codePage)
{
    // All three converters are opened on a thread's first call, whichever code page it asks for.
    // The pointer returned stays owned by the thread, so it must not be closed or handed to
    // another thread.
    thread_local ConverterPtr gbk = openConverter("windows-936");
    thread_local ConverterPtr gb18030 = openConverter("gb18030");
    thread_local ConverterPtr utf8 = openConverter("UTF-8");
    UConverter* converter = nullptr;
    switch (codePage) {
    case CodePage::Gbk:
        converter = gbk.get();
        break;
    case CodePage::Gb18030:
        converter = gb18030.get();
        break;
    case CodePage::Utf8:
        converter = utf8.get();
        break;
    }
    if (converter != nullptr) {
        // The same converter is handed out again and again; the reset drops any half-read
        // character a previous conversion left in it.
        ucnv_reset(converter);
    }
    return converter;
}

bool isAscii(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string_view upToZero(std::string_view text)
{
    // Without a zero, find returns npos, the largest size value, and min turns that into the full
    // length.
    return text.substr(0, std::min(text.find('\0'), text.size()));
}

// Streams bytes from one converter to another through ICU's pivot, growing the output as needed.
std::string convertBytes(UConverter* to, UConverter* from, std::string_view input, std::size_t sizeHint)
{
    // The extra 16 bytes keep the buffer non-empty even for a hint of 0, so that doubling it below
    // really makes it grow.
    std::string output(sizeHint + 16, '\0');
    std::array<UChar, 4096> pivot{};
    // These two positions live outside the loop because, after an overflow, the pivot may still
    // hold decoded units that were not yet written. The next pass has to go on from there.
    UChar* pivotSource = pivot.data();
    UChar* pivotTarget = pivot.data();
    const char* source = input.data();
    char* target = output.data();
    bool reset = true;
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_convertEx(to, from, &target, output.data() + output.size(), &source, input.data() + input.size(),
                       pivot.data(), &pivotSource, &pivotTarget, pivot.data() + pivot.size(), reset, true, &status);
        // Only the first pass may reset the converters; a later reset would lose the state kept
        // between passes. The flush argument is true on every pass because the whole input is
        // present, so a sequence cut off at its end is treated as malformed instead of being
        // waited for.
        reset = false;
        if (status != U_BUFFER_OVERFLOW_ERROR) {
            if (U_FAILURE(status)) {
                return {};
            }
            break;
        }
        // Resizing can move the buffer, so the write position is saved as an offset and rebuilt
        // afterwards.
        const auto used = static_cast<std::size_t>(target - output.data());
        output.resize(output.size() * 2);
        target = output.data() + used;
    }
    output.resize(static_cast<std::size_t>(target - output.data()));
    return output;
}

std::u16string decodeUtf8(std::string_view utf8)
{
    if (utf8.empty()) {
        return {};
    }
    // UTF-16 never needs more units than UTF-8 has bytes: sequences of one to three bytes give one
    // unit, four bytes give two, and a malformed byte gives at most one U+FFFD.
    std::u16string units(utf8.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) {
        return {};
    }
    units.resize(static_cast<std::size_t>(length));
    return units;
}

std::string encodeUtf8(std::u16string_view units)
{
    if (units.empty()) {
        return {};
    }
    // Three bytes per unit are enough: one unit needs at most three, and a surrogate pair needs
    // four for its two units. A lone surrogate becomes U+FFFD, which also takes three.
    std::string bytes(units.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(bytes.data(), static_cast<int32_t>(bytes.size()), &length, units.data(),
                       static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) {
        return {};
    }
    bytes.resize(static_cast<std::size_t>(length));
    return bytes;
}

std::u16string decodeWith(CodePage codePage, std::string_view bytes)
{
    if (codePage == CodePage::Utf8) {
        return decodeUtf8(bytes);
    }
    UConverter* converter = converterFor(codePage);
    if (converter == nullptr || bytes.empty()) {
        return {};
    }
    // One unit per byte is the upper limit here, since a four-byte GB18030 form gives at most two
    // units. The additional unit leaves room for ICU's terminating zero, which the resize below
    // cuts off.
    std::u16string units(bytes.size() + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                         static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) {
        return {};
    }
    units.resize(static_cast<std::size_t>(length));
    return units;
}

bool isCombiningMark(UChar32 c)
{
    const auto type = static_cast<UCharCategory>(u_charType(c));
    return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

// A base character followed by combining marks is composed where a precomposed character
// exists ("e" + U+0301 becomes "é", which GBK holds); everything else stays as it is.
std::u16string composeMarks(std::u16string_view units)
{
    // This constructor only refers to the caller's units without copying them; false says that no
    // terminating zero is promised behind them.
    const icu::UnicodeString input(false, units.data(), static_cast<int32_t>(units.size()));
    bool anyMark = false;
    for (int32_t i = 0; i < input.length(); i = input.moveIndex32(i, 1)) {
        if (isCombiningMark(input.char32At(i))) {
            anyMark = true;
            break;
        }
    }
    // Text without marks is returned unchanged and never reaches the normalizer.
    if (!anyMark) {
        return std::u16string(units);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return std::u16string(units);
    }
    icu::UnicodeString output;
    int32_t i = 0;
    // Splits the text into clusters of one character plus the marks behind it, and normalizes only
    // clusters that have marks. Normalizing the whole text would also change single characters,
    // such as U+212B (angstrom sign), which NFC turns into U+00C5.
    while (i < input.length()) {
        int32_t end = input.moveIndex32(i, 1);
        while (end < input.length() && isCombiningMark(input.char32At(end))) {
            end = input.moveIndex32(end, 1);
        }
        const icu::UnicodeString cluster(input, i, end - i);
        // A mark with no base before it, as at the start of the text, is copied as it stands.
        if (end - i > 1 && !isCombiningMark(input.char32At(i))) {
            output += nfc->normalize(cluster, status);
        } else {
            output += cluster;
        }
        i = end;
    }
    if (U_FAILURE(status)) {
        return std::u16string(units);
    }
    return std::u16string(output.getBuffer(), static_cast<std::size_t>(output.length()));
}

std::string encodeWith(CodePage codePage, std::u16string_view units)
{
    if (codePage == CodePage::Utf8) {
        return encodeUtf8(units);
    }
    // Declared outside the if because units may become a view of it and is read until the end of
    // the function.
    std::u16string composed;
    if (codePage == CodePage::Gbk) {
        composed = composeMarks(units);
        units = composed;
    }
    UConverter* converter = converterFor(codePage);
    if (converter == nullptr || units.empty()) {
        return {};
    }
    // A GB18030 character takes up to four bytes, and one more is left for the terminating zero.
    std::string bytes(units.size() * 4 + 1, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_fromUChars(converter, bytes.data(), static_cast<int32_t>(bytes.size()), units.data(),
                                           static_cast<int32_t>(units.size()), &status);
    if (U_FAILURE(status)) {
        return {};
    }
    bytes.resize(static_cast<std::size_t>(length));
    return bytes;
}

// GB18030 through ICU converts about 200 MB/s; settings files of 100,000 rows are read and
// written on every task selection and rewrite. The two-byte area (all of GBK) is therefore
// decoded and encoded through tables taken from ICU once, and four-byte forms are computed or
// left to ICU. Results are the same as ICU's.
class Gb18030Codec {
public:
    static const Gb18030Codec& instance()
    {
        // Built on first use; C++ runs this initialization once even when several threads arrive
        // together. The tables don't change afterwards, so threads can share them without a lock.
        static const Gb18030Codec codec;
        return codec;
    }

    std::string decode(std::string_view bytes) const
    {
        std::string out;
        // Two-byte Chinese characters become three bytes in UTF-8, hence one and a half times the
        // input.
        out.reserve(bytes.size() + bytes.size() / 2);
        std::size_t i = 0;
        while (i < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b < 0x80) {
                const std::size_t run = asciiRun(bytes, i);
                out.append(bytes.data() + i, run);
                i += run;
                continue;
            }
            if (i + 1 < bytes.size() && isLead(b)) {
                const auto t = static_cast<unsigned char>(bytes[i + 1]);
                if (isTrail(t)) {
                    // A zero entry is no character but a sign to fall through to the steps below.
                    if (const char16_t unit = m_decode[pairIndex(b, t)]; unit != 0) {
                        appendUtf8(out, unit);
                        i += 2;
                        continue;
                    }
                }
            }
            // Four-byte forms can't be mistaken for pairs above: their second byte is a digit,
            // 0x30 to 0x39, and trail bytes start at 0x40.
            if (fourByteAt(bytes, i)) {
                if (const UChar32 c = supplementaryFromBytes(bytes.substr(i, 4)); c >= 0) {
                    appendUtf8(out, c);
                    i += 4;
                    continue;
                }
            }
            // Anything else (four-byte BMP forms, bytes that are not GB18030) goes to the
            // converter together with the rest of its line: how it splits a bad sequence
            // depends on the bytes after it, and no sequence reaches past a line feed.
            std::size_t end = bytes.find('\n', i);
            end = end == std::string_view::npos ? bytes.size() : end + 1;
            out += convertBytes(converterFor(CodePage::Utf8), converterFor(CodePage::Gb18030), bytes.substr(i, end - i),
                                (end - i) * 3);
            i = end;
        }
        return out;
    }

    std::string encode(std::string_view utf8) const
    {
        std::string out;
        out.reserve(utf8.size());
        int32_t i = 0;
        const auto length = static_cast<int32_t>(utf8.size());
        const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
        while (i < length) {
            if (s[i] < 0x80) {
                const std::size_t run = asciiRun(utf8, static_cast<std::size_t>(i));
                out.append(utf8.data() + i, run);
                i += static_cast<int32_t>(run);
                continue;
            }
            // U8_NEXT moves i past the character, so its beginning is kept for the ICU fallback
            // below. It also moves on over malformed bytes, reporting them as a negative c, so the
            // loop always advances.
            const int32_t start = i;
            UChar32 c = 0;
            U8_NEXT(s, i, length, c);
            if (c < 0) {
                out += m_replacement; // what ICU writes for a malformed sequence: U+FFFD
            } else if (c >= 0x10000) {
                appendSupplementary(out, c);
            } else if (const uint16_t pair = m_encode[static_cast<std::size_t>(c)]; pair != 0) {
                // The lead byte sits in the high half of the entry: 0xD6D0, for 中, is written as
                // D6 and then D0.
                out.push_back(static_cast<char>(pair >> 8));
                out.push_back(static_cast<char>(pair & 0xFF));
            } else {
                // Reached by BMP characters without a table entry, such as those with a four-byte
                // form; they go to ICU one at a time.
                out +=
                    convertBytes(converterFor(CodePage::Gb18030), converterFor(CodePage::Utf8),
                                 utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)), 8);
            }
        }
        return out;
    }

private:
    // The span of 191 trail values includes 0x7F, which is no trail byte; its slots stay 0 and
    // keep the index calculation simple.
    static constexpr std::size_t kTrails = 0xFE - 0x40 + 1;
    static constexpr std::size_t kPairs = (0xFE - 0x81 + 1) * kTrails;

    static std::size_t asciiRun(std::string_view bytes, std::size_t from)
    {
        std::size_t end = from;
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80) {
            ++end;
        }
        return end - from;
    }

    static bool isLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
    static bool isTrail(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }
    static std::size_t pairIndex(unsigned char lead, unsigned char trail)
    {
        // Valid only for bytes that passed isLead and isTrail. For D6 D0 this is 85 * 191 + 144 =
        // 16379.
        return static_cast<std::size_t>(lead - 0x81) * kTrails + static_cast<std::size_t>(trail - 0x40);
    }

    static bool fourByteAt(std::string_view bytes, std::size_t i)
    {
        if (i + 3 >= bytes.size()) {
            return false;
        }
        const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
        const auto isDigit = [](unsigned char b) { return b >= 0x30 && b <= 0x39; };
        return isLead(at(0)) && isDigit(at(1)) && isLead(at(2)) && isDigit(at(3));
    }

    // Four-byte forms from 90 30 81 30 on map U+10000..U+10FFFF in order; -1 outside them.
    static UChar32 supplementaryFromBytes(std::string_view sequence)
    {
        const auto at = [&](std::size_t k) { return static_cast<int>(static_cast<unsigned char>(sequence[k])); };
        if (at(0) < 0x90) {
            return -1;
        }
        // The bytes are digits of a mixed-radix number with the ranges 10, 126 and 10 behind the
        // first. 94 39 FC 36 gives ((4 * 10 + 9) * 126 + 123) * 10 + 6 = 62976, or 0xF600, and so
        // U+1F600.
        const int linear = (((at(0) - 0x90) * 10 + (at(1) - 0x30)) * 126 + (at(2) - 0x81)) * 10 + (at(3) - 0x30);
        // The last form used is E3 32 9A 35, for U+10FFFF; anything above it is left to ICU.
        return linear <= 0x10FFFF - 0x10000 ? 0x10000 + linear : -1;
    }

    static void appendSupplementary(std::string& out, UChar32 c)
    {
        int linear = c - 0x10000;
        char bytes[4];
        // Peels the digits off from the last byte to the first, the reverse of
        // supplementaryFromBytes. For U+1F600, 62976 leaves 6, then 123, then 9, and finally 4.
        bytes[3] = static_cast<char>(0x30 + linear % 10);
        linear /= 10;
        bytes[2] = static_cast<char>(0x81 + linear % 126);
        linear /= 126;
        bytes[1] = static_cast<char>(0x30 + linear % 10);
        bytes[0] = static_cast<char>(0x90 + linear / 10);
        out.append(bytes, 4);
    }

    static void appendUtf8(std::string& out, UChar32 c)
    {
        char buffer[U8_MAX_LENGTH];
        int32_t length = 0;
        UBool error = false;
        (void)error; // the buffer always has room for one character
        U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, U8_MAX_LENGTH, c, error);
        out.append(buffer, static_cast<std::size_t>(length));
    }

    Gb18030Codec() : m_decode(kPairs, 0), m_encode(0x10000, 0)
    {
        // Every two-byte form in one buffer, decoded by ICU in one call; a form enters the tables
        // only when ICU maps it to one BMP character and encodes that character back to it.
        std::string pairs;
        pairs.reserve(kPairs * 2);
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail != 0x7F) {
                    pairs.push_back(static_cast<char>(lead));
                    pairs.push_back(static_cast<char>(trail));
                }
            }
        }
        // The helpers called here use the ICU converters, not this class. Going through
        // Utf8ToGb18030 or Gb18030ToUtf8 instead would enter instance() again while its object is
        // still being built.
        const std::u16string units = decodeWith(CodePage::Gb18030, pairs);
        // Unit k belongs to pair k only if every pair gave exactly one unit. Otherwise both tables
        // stay at zero and ICU decides for each of these forms.
        if (units.size() * 2 == pairs.size()) {
            for (std::size_t k = 0; k < units.size(); ++k) {
                const char16_t unit = units[k];
                const std::string_view pair = std::string_view(pairs).substr(2 * k, 2);
                if (unit != 0xFFFD && !U16_IS_SURROGATE(unit) &&
                    encodeWith(CodePage::Gb18030, std::u16string_view(&unit, 1)) == pair) {
                    const auto lead = static_cast<unsigned char>(pair[0]);
                    const auto trail = static_cast<unsigned char>(pair[1]);
                    m_decode[pairIndex(lead, trail)] = unit;
                    m_encode[unit] = static_cast<uint16_t>(lead << 8 | trail);
                }
            }
        }
        m_replacement = encodeWith(CodePage::Gb18030, u"\uFFFD");
    }

    std::vector<char16_t> m_decode; // two-byte form -> BMP character; 0 where ICU must decide
    std::vector<uint16_t> m_encode; // BMP character -> two-byte form; 0 where ICU must decide
    std::string m_replacement;
};

} // namespace

std::u16string Utf8BytesToUtf16(std::string_view utf8)
{
    return decodeUtf8(utf8);
}

// GBK encoding first composes base characters with their combining marks; what GBK still can't
// hold becomes "?". Zero bytes don't end the text here.
std::string Utf8BytesToGbkBytes(std::string_view utf8)
{
    return encodeWith(CodePage::Gbk, decodeUtf8(utf8));
}

// Converts one character at a time, so that a character GBK can't hold is written as percent
// escapes of its UTF-8 bytes instead of "?". U+1F600 becomes "%F0%9F%98%80". Because each
// character is converted alone, a base and a following combining mark are not composed.
std::string Utf8ToGbkForWire(std::string_view utf8, StrayBytes stray)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto percent = [](std::string& out, std::string_view bytes) {
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    };
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        if (lead < 0x80) {
            out += utf8[at++];
            continue;
        }
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        const std::string_view character = utf8.substr(at, length);
        // substr shortens the last character when the text ends inside it, so its size is checked
        // too. A continuation byte in lead position has length 1 and counts as stray as well.
        if (length == 1 || character.size() < length || !IsValidUtf8(character)) {
            if (stray == StrayBytes::Keep) {
                out += utf8[at];
            } else {
                percent(out, utf8.substr(at, 1));
            }
            // Only the one byte is passed over; the bytes behind it are examined afresh, since a
            // valid character may start there.
            ++at;
            continue;
        }
        const std::string gbk = Utf8BytesToGbkBytes(character);
        // A real "?" is ASCII and was copied further up, so here it is the converter's substitute.
        if (gbk == "?") {
            percent(out, character);
        } else {
            out += gbk;
        }
        at += length;
    }
    return out;
}

std::u16string MultiByteToUtf16(std::string_view text, CodePage codePage)
{
    std::u16string units = decodeWith(codePage, upToZero(text));
    // The terminating zero is part of the result, so even empty text gives one unit and size() is
    // one more than the text's length. Utf16ToMultiByte cuts at that zero again.
    units.push_back(u'\0');
    return units;
}

std::string Utf16ToMultiByte(std::u16string_view units, CodePage codePage)
{
    units = units.substr(0, std::min(units.find(u'\0'), units.size()));
    return encodeWith(codePage, units);
}

std::string GbkToUtf8(std::string_view gbk)
{
    gbk = upToZero(gbk);
    // ASCII bytes are the same in GBK and UTF-8, so such text is copied without a converter.
    if (isAscii(gbk)) {
        return std::string(gbk);
    }
    return convertBytes(converterFor(CodePage::Utf8), converterFor(CodePage::Gbk), gbk, gbk.size() * 3 / 2);
}

std::string Gb18030ToUtf8(std::string_view bytes)
{
    // Unlike GbkToUtf8, this keeps zero bytes and whatever follows them.
    if (isAscii(bytes)) {
        return std::string(bytes);
    }
    return Gb18030Codec::instance().decode(bytes);
}

std::string Utf8ToGb18030(std::string_view utf8)
{
    if (isAscii(utf8)) {
        return std::string(utf8);
    }
    return Gb18030Codec::instance().encode(utf8);
}

bool IsValidUtf8(std::string_view bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // With no output buffer ICU only measures the text. An overflow status is therefore the normal
    // answer for valid, non-empty text, while a malformed sequence gives a different error. Empty
    // text is valid.
    u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status);
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string Utf8Of(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size() * 3);
    for (const char32_t c : text) {
        AppendUtf8(out, c);
    }
    return out;
}

std::size_t Utf16Length(std::string_view utf8)
{
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) {
            continue; // continuation byte
        }
        // Only the first byte of each sequence counts, so "a中" plus U+1F600 gives 1 + 1 + 2 = 4.
        // The bytes are not validated.
        units += byte >= 0xF0 ? 2 : 1; // four-byte sequences need a surrogate pair
    }
    return units;
}

std::string_view Utf8Prefix(std::string_view utf8, std::size_t count)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Cuts where character number count + 1 begins, never inside a sequence: for "中文ab" and
        // count 3 that is byte 7, leaving "中文a". Text with no more than count characters comes
        // back whole.
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && characters++ == count) {
            return utf8.substr(0, i);
        }
    }
    return utf8;
}

std::size_t TerminalColumns(std::string_view utf8)
{
    std::size_t columns = 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            // Control and format characters, non-spacing marks and enclosing marks add no column,
            // and that includes tab and line feed.
            ++columns; // a malformed byte shows as one replacement character
        } else if (const auto type = static_cast<UCharCategory>(u_charType(c));
                   type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_NON_SPACING_MARK ||
                   type == U_ENCLOSING_MARK) {
            continue;
        } else {
            const auto width = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
            // Characters of ambiguous East Asian width count as one column; "中a" takes three.
            columns += width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
        }
    }
    return columns;
}

} // namespace zendra
