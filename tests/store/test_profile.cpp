#include "store/profile.h"

#include "store/file_kinds.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace zendra;
using zendra::test_support::dataPath;
using zendra::test_support::readBytes;
using zendra::test_support::TempDir;
using zendra::test_support::writeBytes;

TEST(Profile, ReadsAsWindowsDoes)
{
    const std::string text = "; comment\r\n"
                             "[最小]\r\n最小=10\r\n"
                             "[ Section ]\r\n  Key  =  spaced value  \r\nquoted=\"a b\"\r\nnovalue\r\n"
                             "[section]\r\nkey=second section is never read\r\n";
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"最小", "最小", "10"},       {"SECTION", "KEY", "spaced value"},
        {"section", "quoted", "a b"}, {"section", "novalue", ""},
        {"最小", "最大", ""},         {"最大", "最大", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProfileGet(text, c.section, c.key), c.value) << c.section << "/" << c.key;
    }
}

TEST(Profile, WritingKeepsEverythingElse)
{
    std::string text = "; keep me\r\n[a]\r\na=1\r\nother=x\r\n\r\n[b]\r\nb=2\r\n";
    text = ProfileSet(text, "a", "a", "changed");
    text = ProfileSet(text, "b", "new", "3");
    text = ProfileSet(text, "c", "c", "4");
    EXPECT_EQ(text, "; keep me\r\n[a]\r\na=changed\r\nother=x\r\n\r\n[b]\r\nb=2\r\nnew=3\r\n[c]\r\nc=4\r\n");
    EXPECT_EQ(ProfileGet(text, "b", "new"), "3");
}

TEST(Profile, LineBreaksCannotBreakTheFileApart)
{
    const std::string text = ProfileSet("", "cookie", "cookie", "a=1;\r\n[id]\r\nid=666");
    EXPECT_EQ(ProfileGet(text, "cookie", "cookie"), "a=1; [id] id=666");
    EXPECT_EQ(ProfileGet(text, "id", "id"), "");
}

TEST(Profile, MultiLineFieldsUseDoubleBars)
{
    EXPECT_EQ(EncodeProfileLines("title=[标签:标题]\r\nbody=x\r\n"), "title=[标签:标题]||body=x||");
    EXPECT_EQ(DecodeProfileLines("a||b||"), "a\r\nb\r\n");
}

TEST(Profile, FileRoundTripInGbk)
{
    TempDir dir;
    const auto path = dir / "字数限制.ini";
    EXPECT_EQ(ReadProfileValue(path, "最小"), "");
    ASSERT_TRUE(WriteProfileValue(path, "最小", "10"));
    ASSERT_TRUE(WriteProfileValue(path, "最大", "abc"));
    ASSERT_TRUE(WriteProfileValue(path, "最小", "12"));
    EXPECT_EQ(readBytes(path), EncodeFileText("[最小]\r\n最小=12\r\n[最大]\r\n最大=abc\r\n"));
    EXPECT_EQ(ReadProfileValue(path, "最大"), "abc");

    ASSERT_TRUE(WriteProfileValues(path, {{"最小", "1"}, {"最大", "2"}}));
    EXPECT_EQ(ReadProfileValue(path, "最小"), "1");
    EXPECT_EQ(ReadProfileValue(path, "最大"), "2");
}

TEST(Profile, ReadsAWindowsWrittenFile)
{
    const auto path = dataPath("store/windows_run/wenjian/新闻站 A/模块配置.ini");
    EXPECT_EQ(ReadProfileValue(path, "编码内容"), "utf8");
    EXPECT_EQ(ReadProfileValue(path, "cookie"), "uid=7; sid=ab12");
    EXPECT_EQ(DecodeProfileLines(ReadProfileValue(path, "表单信息")), "title=[标签:标题]\r\nbody=[标签:内容]");
    EXPECT_EQ(ReadProfileValue(path, "发布页面地址"), "/post.php?cid=[标签:分类栏目id]");
}
