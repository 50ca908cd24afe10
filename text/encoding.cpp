#include "text/encoding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <memory>

namespace zendra {
namespace {

struct ConverterCloser {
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
    return text.substr(0, std::min(text.find('\0'), text.size()));
}

// Streams bytes from one converter to another through ICU's pivot, growing the output as needed.
std::string convertBytes(UConverter* to, UConverter* from, std::string_view input, std::size_t sizeHint)
{
    std::string output(sizeHint + 16, '\0');
    std::array<UChar, 4096> pivot{};
    UChar* pivotSource = pivot.data();
    UChar* pivotTarget = pivot.data();
    const char* source = input.data();
    char* target = output.data();
    bool reset = true;
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_convertEx(to, from, &target, output.data() + output.size(), &source, input.data() + input.size(),
                       pivot.data(), &pivotSource, &pivotTarget, pivot.data() + pivot.size(), reset, true, &status);
        reset = false;
        if (status != U_BUFFER_OVERFLOW_ERROR) {
            if (U_FAILURE(status)) {
                return {};
            }
            break;
        }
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
    const icu::UnicodeString input(false, units.data(), static_cast<int32_t>(units.size()));
    bool anyMark = false;
    for (int32_t i = 0; i < input.length(); i = input.moveIndex32(i, 1)) {
        if (isCombiningMark(input.char32At(i))) {
            anyMark = true;
            break;
        }
    }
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
    while (i < input.length()) {
        int32_t end = input.moveIndex32(i, 1);
        while (end < input.length() && isCombiningMark(input.char32At(end))) {
            end = input.moveIndex32(end, 1);
        }
        const icu::UnicodeString cluster(input, i, end - i);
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
    std::u16string composed;
    if (codePage == CodePage::Gbk) {
        composed = composeMarks(units);
        units = composed;
    }
    UConverter* converter = converterFor(codePage);
    if (converter == nullptr || units.empty()) {
        return {};
    }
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

} // namespace

std::u16string Utf8BytesToUtf16(std::string_view utf8)
{
    return decodeUtf8(utf8);
}

std::string Utf8BytesToGbkBytes(std::string_view utf8)
{
    return encodeWith(CodePage::Gbk, decodeUtf8(utf8));
}

std::u16string MultiByteToUtf16(std::string_view text, CodePage codePage)
{
    std::u16string units = decodeWith(codePage, upToZero(text));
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
    if (isAscii(gbk)) {
        return std::string(gbk);
    }
    return convertBytes(converterFor(CodePage::Utf8), converterFor(CodePage::Gbk), gbk, gbk.size() * 3 / 2);
}

std::string Gb18030ToUtf8(std::string_view bytes)
{
    if (isAscii(bytes)) {
        return std::string(bytes);
    }
    return convertBytes(converterFor(CodePage::Utf8), converterFor(CodePage::Gb18030), bytes,
                        bytes.size() * 3 / 2);
}

std::string Utf8ToGb18030(std::string_view utf8)
{
    if (isAscii(utf8)) {
        return std::string(utf8);
    }
    return convertBytes(converterFor(CodePage::Gb18030), converterFor(CodePage::Utf8), utf8, utf8.size());
}

std::size_t Utf16Length(std::string_view utf8)
{
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) {
            continue; // continuation byte
        }
        units += byte >= 0xF0 ? 2 : 1; // four-byte sequences need a surrogate pair
    }
    return units;
}

} // namespace zendra
