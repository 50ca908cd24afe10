#include "text/encoding.h"

#include <gtest/gtest.h>

#include <string>

using namespace zendra;
using namespace std::string_literals;

namespace {

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

const std::string kZhongWenGbk = bytes({0xD6, 0xD0, 0xCE, 0xC4});
const std::string kZhongWenUtf8 = bytes({0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87});

} // namespace

TEST(Encoding, GbkAndUtf8RoundTrip)
{
    EXPECT_EQ(GbkToUtf8(kZhongWenGbk), kZhongWenUtf8);
    EXPECT_EQ(Utf8BytesToGbkBytes(kZhongWenUtf8), kZhongWenGbk);
    EXPECT_EQ(Utf16ToMultiByte(MultiByteToUtf16(kZhongWenGbk, CodePage::Gbk), CodePage::Utf8), kZhongWenUtf8);
}

TEST(Encoding, EmptyAndAsciiPassThrough)
{
    const std::string ascii = "Hello, world! 0123 ~[]{}";
    for (const std::string& text : {""s, ascii}) {
        EXPECT_EQ(GbkToUtf8(text), text);
        EXPECT_EQ(Utf8BytesToGbkBytes(text), text);
        EXPECT_EQ(Gb18030ToUtf8(text), text);
        EXPECT_EQ(Utf8ToGb18030(text), text);
        EXPECT_EQ(Utf16ToMultiByte(Utf8BytesToUtf16(text)), text);
    }
    EXPECT_EQ(MultiByteToUtf16(""), u"\0"s);
}

TEST(Encoding, UnmappableAndMalformedBecomeQuestionMarks)
{
    // "a😀中b": the emoji has no GBK code; the rest of the text converts normally.
    EXPECT_EQ(Utf8BytesToGbkBytes("a\xF0\x9F\x98\x80\xE4\xB8\xAD"
                                  "b"),
              "a?" + bytes({0xD6, 0xD0}) + "b");
    // A stray continuation byte and a truncated sequence.
    EXPECT_EQ(Utf8BytesToGbkBytes("x\x80y"), "x?y");
    EXPECT_EQ(Utf8BytesToGbkBytes("x\xE4\xB8"), "x?");
    EXPECT_EQ(Utf8BytesToUtf16("x\x80y"), u"x\uFFFDy");
}

TEST(Encoding, CombiningMarksAreComposedBeforeMapping)
{
    // "e" + COMBINING ACUTE ACCENT is "é", which GBK holds as A8 A6.
    EXPECT_EQ(Utf8BytesToGbkBytes("e\xCC\x81"), bytes({0xA8, 0xA6}));
    // No precomposed form: the mark alone is unmappable.
    EXPECT_EQ(Utf8BytesToGbkBytes("q\xCC\x81"), "q?");
}

TEST(Encoding, ZeroBytes)
{
    // Text conversions stop at the first zero byte or unit...
    EXPECT_EQ(GbkToUtf8(kZhongWenGbk + "\0tail"s), kZhongWenUtf8);
    EXPECT_EQ(MultiByteToUtf16("ab\0cd"s), u"ab\0"s);
    EXPECT_EQ(Utf16ToMultiByte(u"ab\0cd"s, CodePage::Utf8), "ab");
    // ...buffer conversions keep the whole buffer.
    EXPECT_EQ(Utf8BytesToUtf16("ab\0cd"s), u"ab\0cd"s);
    EXPECT_EQ(Utf8BytesToGbkBytes("ab\0cd"s), "ab\0cd"s);
    EXPECT_EQ(Gb18030ToUtf8(kZhongWenGbk + "\0"s + kZhongWenGbk), kZhongWenUtf8 + "\0"s + kZhongWenUtf8);
}

TEST(Encoding, Gb18030KeepsWhatGbkCannotHold)
{
    const std::string text = "中文😀€Ω";
    EXPECT_EQ(Gb18030ToUtf8(Utf8ToGb18030(text)), text);
    // Plain GBK characters keep their GBK bytes.
    EXPECT_EQ(Utf8ToGb18030(kZhongWenUtf8), kZhongWenGbk);
}

TEST(Encoding, InvalidGbkBytesKeepTheRest)
{
    // 0xFF is never a GBK lead byte; a lead byte followed by CR is not a character either.
    const std::string decoded = Gb18030ToUtf8(kZhongWenGbk + "\xFF" + "ab" + "\x81\r\n" + kZhongWenGbk);
    EXPECT_EQ(decoded, kZhongWenUtf8 +
                           "\uFFFD"
                           "ab"
                           "\uFFFD\r\n" +
                           kZhongWenUtf8);
}

TEST(Encoding, Utf16Length)
{
    EXPECT_EQ(Utf16Length(""), 0U);
    EXPECT_EQ(Utf16Length("abc"), 3U);
    EXPECT_EQ(Utf16Length("中文"), 2U);
    EXPECT_EQ(Utf16Length("😀"), 2U);
    EXPECT_EQ(Utf16Length(std::string(2000, 'x')), 2000U);
}

// A character beyond U+FFFF is one character, however many bytes or UTF-16 units it takes.
TEST(Encoding, Utf8PrefixCutsWholeCharacters)
{
    const struct {
        std::string text;
        std::size_t count;
        std::string prefix;
    } cases[] = {
        {"abc", 2, "ab"},    {"中文字", 2, "中文"}, {"a😀b", 2, "a😀"}, {"中文", 2, "中文"},
        {"中文", 5, "中文"}, {"中文", 0, ""},       {"", 3, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8Prefix(c.text, c.count), c.prefix) << c.text << " " << c.count;
    }
}

// Chinese characters and full-width punctuation take two columns; combining marks and control
// characters none.
TEST(Encoding, TerminalColumns)
{
    const struct {
        std::string text;
        std::size_t columns;
    } cases[] = {
        {"", 0}, {"abc", 3}, {"中文", 4}, {"，。", 4}, {"ＡＢ", 4}, {"e\u0301", 1}, {"a\tb", 2}, {"é", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalColumns(c.text), c.columns) << c.text;
    }
}

// The GB18030 codec of files takes a table path; it must agree with the converter everywhere.
TEST(Encoding, Gb18030AgreesWithTheConverterForEveryCharacter)
{
    std::u16string all;
    for (char32_t c = 1; c <= 0x10FFFF; c += (c < 0x10000 ? 1 : 97)) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        if (c < 0x10000) {
            all.push_back(static_cast<char16_t>(c));
        } else {
            all.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            all.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    const std::string utf8 = Utf16ToMultiByte(all, CodePage::Utf8);
    const std::string reference = Utf16ToMultiByte(all, CodePage::Gb18030);
    ASSERT_EQ(Utf8ToGb18030(utf8), reference);
    EXPECT_EQ(Gb18030ToUtf8(reference), utf8);

    // Every two-byte form, and bytes that are not GB18030 at all.
    int mismatches = 0;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (int trail = 0x30; trail <= 0xFF; ++trail) {
            const std::string pair = {static_cast<char>(lead), static_cast<char>(trail), ' '};
            std::u16string decoded = MultiByteToUtf16(pair, CodePage::Gb18030);
            decoded.pop_back();
            if (Gb18030ToUtf8(pair) != Utf16ToMultiByte(decoded, CodePage::Utf8) && ++mismatches <= 5) {
                ADD_FAILURE() << "bytes " << std::hex << lead << " " << trail;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Encoding, WireTextIsGbkWithWhatGbkLacksPercentEncoded)
{
    EXPECT_EQ(Utf8ToGbkForWire("/a?b=1&c=%20"), "/a?b=1&c=%20");
    EXPECT_EQ(Utf8ToGbkForWire("cat=新闻"), "cat=\xD0\xC2\xCE\xC5");
    EXPECT_EQ(Utf8ToGbkForWire("x😀y"), "x%F0%9F%98%80y");
    EXPECT_EQ(Utf8ToGbkForWire("a\xD5\xC5"), "a%D5%C5");
    EXPECT_EQ(Utf8ToGbkForWire("a\xD5\xC5", StrayBytes::Keep), "a\xD5\xC5");
    EXPECT_EQ(Utf8ToGbkForWire("?"), "?");
}

TEST(Utf8Of, EveryLengthOfCharacter)
{
    EXPECT_EQ(Utf8Of(U"A\u00e9中\U0001F600"), "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8Of(U""), "");
}
