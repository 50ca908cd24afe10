#include "store/file_kinds.h"

#include "support/temp_dir.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

using namespace zendra;
using zendra::test_support::readBytes;
using zendra::test_support::TempDir;
using zendra::test_support::writeBytes;
using namespace std::string_literals;

TEST(FlagFile, OnlyExactlyTrueIsOn)
{
    TempDir dir;
    const auto path = dir / "flag.txt";
    EXPECT_FALSE(ReadFlagFile(path));
    EXPECT_TRUE(ReadFlagFile(path, true)) << "a missing file takes the caller's default";

    const struct {
        std::string bytes;
        bool on;
    } cases[] = {
        {"\xD5\xE6", true},                // 真 in GBK
        {"\xBC\xD9", false},               // 假
        {"\xD5\xE6\r\n", false},           // 真 followed by a line break
        {"", false},                       // empty file exists
        {"\xEF\xBB\xBF\xE7\x9C\x9F", true} // 真 saved as UTF-8 with a byte-order mark
    };
    for (const auto& c : cases) {
        writeBytes(path, c.bytes);
        EXPECT_EQ(ReadFlagFile(path, !c.on), c.on) << ::testing::PrintToString(c.bytes);
    }

    ASSERT_TRUE(WriteFlagFile(path, true));
    EXPECT_EQ(readBytes(path), "\xD5\xE6");
    ASSERT_TRUE(WriteFlagFile(path, false));
    EXPECT_EQ(readBytes(path), "\xBC\xD9");
}

TEST(PairList, KeepsOnlyLinesWithTwoNonEmptyParts)
{
    const PairList rows = ParsePairList("a||b\r\n\r\nc||\r\n||x\r\nd||e||f\r\nno separator\r\ng||h");
    EXPECT_EQ(rows, (PairList{{"a", "b"}, {"g", "h"}}));
    EXPECT_EQ(ParsePairList("a|||b\r\n"), (PairList{{"a", "|b"}}));
}

TEST(PairList, WritesCrLfRowsAndEmptyFileForEmptyList)
{
    TempDir dir;
    const auto path = dir / "关键词.txt";
    const PairList rows = {{"http://a.test/", "中文"}, {"x", "y"}};
    ASSERT_TRUE(WritePairListFile(path, rows));
    EXPECT_EQ(readBytes(path), "http://a.test/||\xD6\xD0\xCE\xC4\r\nx||y\r\n");
    EXPECT_EQ(ReadPairListFile(path), rows);

    ASSERT_TRUE(WritePairListFile(path, {}));
    EXPECT_EQ(readBytes(path), "");
    EXPECT_TRUE(ReadPairListFile(path).empty());
}

TEST(LineList, EmptyLinesInsideTheFileAreRows)
{
    EXPECT_EQ(ParseLineList("u1\r\n\r\nu2\r\n"), (LineList{"u1", "", "u2"}));
    EXPECT_EQ(ParseLineList("u1\r\nu2"), (LineList{"u1", "u2"}));
    EXPECT_TRUE(ParseLineList("").empty());
    EXPECT_EQ(FormatLineList({"u1", "", "u2"}), "u1\r\n\r\nu2\r\n");
}

TEST(SplitLines, AcceptsEveryLineEnding)
{
    const std::vector<std::string_view> expected = {"a", "b", "", "c"};
    for (const std::string& text : {"a\r\nb\r\n\r\nc\r\n"s, "a\nb\n\nc\n"s, "a\rb\r\rc\r"s, "a\nb\r\n\rc"s}) {
        EXPECT_EQ(SplitLines(text), expected) << ::testing::PrintToString(text);
    }
}

TEST(ValueFile, KeepsTheTextAsIs)
{
    TempDir dir;
    const auto path = dir / "value.txt";
    EXPECT_EQ(ReadValueFile(path), "");
    ASSERT_TRUE(WriteValueFile(path, " 3 "));
    EXPECT_EQ(readBytes(path), " 3 ");
    EXPECT_EQ(ReadValueFile(path), " 3 ");
}

TEST(BadInput, IsReadAsFarAsItCanBe)
{
    TempDir dir;
    const auto path = dir / "bad.txt";
    const struct {
        const char* what;
        std::string bytes;
        PairList rows;
    } cases[] = {
        {"invalid GBK bytes", "a||\xFF\x80\r\n\xD6\xD0||\xCE\xC4\r\n", {{"a", "\uFFFD\uFFFD"}, {"中", "文"}}},
        {"LF only", "a||b\nc||d\n", {{"a", "b"}, {"c", "d"}}},
        {"CR only", "a||b\rc||d", {{"a", "b"}, {"c", "d"}}},
        {"UTF-8 byte-order mark",
         "\xEF\xBB\xBF"
         "中||文\r\n",
         {{"中", "文"}}},
        {"GBK that begins like a UTF-8 mark", "\xEF\xBB\xBF\xC0||\xD6\xD0\r\n", {{"锘坷", "中"}}},
        {"UTF-16 byte-order mark",
         "\xFF\xFE"
         "a\0|\0|\0-N\r\0\n\0"s,
         {{"a", "中"}}},
        {"zero bytes", "a|\0|b\r\n\0c||d"s, {{"a", "b"}, {"c", "d"}}},
    };
    for (const auto& c : cases) {
        writeBytes(path, c.bytes);
        EXPECT_EQ(ReadPairListFile(path), c.rows) << c.what;
    }
}

TEST(TextFile, Utf8WhenTheBytesSaySoOtherwiseGbk)
{
    TempDir dir;
    const auto path = dir / "hand.txt";
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"UTF-8 from a Linux editor", "[最小]\n最小=十\n", "[最小]\n最小=十\n"},
        {"UTF-8 with a mark", mark + "中文", "中文"},
        {"UTF-8 with a stray zero byte", "中\0文"s, "中文"},
        {"GBK", "\xD6\xD0\xCE\xC4\xA1\xA3", "中文。"},
        {"ASCII", "a=1\r\n", "a=1\r\n"},
        // GBK whose bytes are well-formed UTF-8 (U+037C U+01AC, U+0368) is still GBK.
        {"picture path in GBK", "1.jpg||C:\\\xCD\xBC\xC6\xAC\\1.jpg", "1.jpg||C:\\图片\\1.jpg"},
        {"one GBK character", "\xCD\xA8", "通"},
        {"Latin accents with a mark", mark + "café", "café"},
        {"Latin accents without a mark read as GBK", "café", "caf茅"},
    };
    for (const auto& c : cases) {
        writeBytes(path, c.bytes);
        EXPECT_EQ(ReadValueFile(path), c.text) << c.what;
    }
}

TEST(BadInput, UnreadablePathsReadAsMissing)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.txt");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.txt");
    std::filesystem::create_symlink(dir / "loop.txt", dir / "loop.txt");
    for (const char* name : {"folder.txt", "dangling.txt", "loop.txt", "missing.txt"}) {
        EXPECT_FALSE(ReadFileBytes(dir / name)) << name;
        EXPECT_TRUE(ReadFlagFile(dir / name, true)) << name;
        EXPECT_TRUE(ReadPairListFile(dir / name).empty()) << name;
    }
}

TEST(BadInput, LargeFileIsReadWhole)
{
    TempDir dir;
    const auto path = dir / "large.txt";
    const std::string line = "http://example.test/some/long/path/page.html||"
                             "\xB9\xD8\xBC\xFC\xB4\xCA"
                             "\r\n";
    std::string block;
    for (std::size_t i = 0; i < (1u << 20) / line.size(); ++i) {
        block += line;
    }
    const std::size_t blocks = 200;
    const std::size_t count = blocks * (block.size() / line.size());
    {
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < blocks; ++i) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    const PairList rows = ReadPairListFile(path);
    ASSERT_EQ(rows.size(), count);
    EXPECT_EQ(rows.back().second, "关键词");
}

TEST(AtomicWrite, FailureLeavesTheOldFileAndNoLeftovers)
{
    TempDir dir;
    const auto path = dir / "list.txt";
    ASSERT_TRUE(WriteLineListFile(path, {"old"}));

    // A folder where the file should be cannot be replaced.
    std::filesystem::create_directory(dir / "folder.txt");
    EXPECT_FALSE(WriteValueFile(dir / "folder.txt", "x"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.txt"));

    // A missing folder is not created by a write.
    EXPECT_FALSE(WriteValueFile(dir / "missing" / "x.txt", "x"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    ASSERT_TRUE(WriteLineListFile(path, {"new"}));
    EXPECT_EQ(readBytes(path), "new\r\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 2U) << "only list.txt and folder.txt remain";
}

TEST(TextFile, CharactersOutsideGbkSurviveARoundTrip)
{
    TempDir dir;
    const auto path = dir / "t.txt";
    ASSERT_TRUE(WriteValueFile(path, "中文😀€"));
    EXPECT_EQ(ReadValueFile(path), "中文😀€");
}

// A task folder copied from someone else may hold links under our file names, pointing at the
// user's own files: a read must not take the file in (it would be posted as picture addresses), a
// write must not change it, and a FIFO must not hold the program in open(). Each refused path is
// named once.
TEST(RunFiles, PlantedLinksAndSpecialFilesAreRefusedAndNamed)
{
    TempDir dir;
    std::mutex mutex;
    std::vector<std::string> reported;
    SetRefusedFileReporter([&](const std::string& message) {
        const std::scoped_lock lock(mutex);
        reported.push_back(message);
    });
    writeBytes(dir / "id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\r\n");
    std::filesystem::create_symlink(dir / "id_ed25519", dir / "图片链接地址.txt");
    ASSERT_EQ(::mkfifo((dir / "关键词.txt").c_str(), 0600), 0);

    EXPECT_FALSE(ReadFileBytes(dir / "图片链接地址.txt"));
    EXPECT_TRUE(ReadLineListFile(dir / "图片链接地址.txt").empty());
    EXPECT_FALSE(WriteLineListFile(dir / "图片链接地址.txt", {"http://a.test/1.jpg"}));
    EXPECT_EQ(readBytes(dir / "id_ed25519"), "-----BEGIN OPENSSH PRIVATE KEY-----\r\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "图片链接地址.txt"));
    // A file the user picked follows its link as any program does.
    EXPECT_EQ(ReadPickedFileBytes(dir / "图片链接地址.txt"), "-----BEGIN OPENSSH PRIVATE KEY-----\r\n");

    EXPECT_FALSE(ReadFileBytes(dir / "关键词.txt")); // returns at once: no writer ever comes
    EXPECT_FALSE(WritePairListFile(dir / "关键词.txt", {{"a", "b"}}));

    // Creating through a dangling link would make the file it points at.
    std::filesystem::create_symlink(dir / "made.txt", dir / "发布记录.txt");
    EXPECT_EQ(OpenRunFile(dir / "发布记录.txt", O_WRONLY | O_APPEND | O_CREAT), -1);
    EXPECT_FALSE(std::filesystem::exists(dir / "made.txt"));

    SetRefusedFileReporter({});
    const std::scoped_lock lock(mutex);
    ASSERT_EQ(reported.size(), 3u) << "once per path";
    EXPECT_EQ(reported[0], RefusedFileMessage(dir / "图片链接地址.txt", true));
    EXPECT_NE(reported[0].find("符号链接"), std::string::npos);
    EXPECT_EQ(reported[1], RefusedFileMessage(dir / "关键词.txt", false));
    EXPECT_EQ(reported[2], RefusedFileMessage(dir / "发布记录.txt", true));
}
