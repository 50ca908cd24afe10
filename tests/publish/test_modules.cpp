/*
 * Exercises publishing modules, which are sets of site fields kept as ini files beside a list of
 * their names, and the settings one task saves for its site. The tests work on real files: a
 * RunDirectory over a temporary folder is handed to the load, save and delete functions, and the
 * outcome is read back through them, through the raw profile reader or as bytes. Deleting a module
 * changes both the caller's vector and the stored list, so both are checked. The site settings
 * tests share a fixture that creates the task folder first.
 */
#include "publish/modules.h"

#include "store/file_kinds.h"
#include "store/profile.h"
#include "support/temp_dir.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zendra {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using Names = std::vector<std::string>;

// One filled field is enough to make the value differ from ModuleFields{}, which is what a refused
// load returns. A save that wrongly went through would therefore show in a later load.
ModuleFields withListPage(std::string page)
{
    ModuleFields m;
    m.listPage = std::move(page);
    return m;
}

fs::path fixture(std::string_view name)
{
    return fs::path(ZENDRA_TEST_DATA) / "publish" / PathFromUtf8(name);
}

TEST(ModuleNames, ParseAndFormat)
{
    // A name counts only after an "&": text before the first one is dropped, and empty names are
    // skipped. So "&a&&b" gives a and b, while "a&b" gives b alone.
    EXPECT_EQ(ParseModuleNames("&a&&b"), (Names{"a", "b"}));
    EXPECT_EQ(ParseModuleNames("a&b"), (Names{"b"}));
    EXPECT_EQ(ParseModuleNames(""), Names{});
    // Formatting puts an "&" before the first name too; without it the parser would lose that
    // name.
    EXPECT_EQ(FormatModuleNames({"a", "b c"}), "&a&b c");
    EXPECT_EQ(FormatModuleNames({}), "");
}

TEST(ModuleNames, TakenIsExactAndCaseSensitive)
{
    const Names names{"Dede", "帝国"};
    EXPECT_TRUE(ModuleNameTaken(names, "Dede"));
    EXPECT_TRUE(ModuleNameTaken(names, "帝国"));
    EXPECT_FALSE(ModuleNameTaken(names, "dede"));
    EXPECT_FALSE(ModuleNameTaken(names, ""));
}

TEST(ModuleFiles, ReadsWhatWindowsWrote)
{
    TempDir dir;
    fs::copy(fixture("模块名.ini"), dir / "模块名.ini");
    fs::copy(fixture("织梦文章.ini"), dir / "织梦文章.ini");
    const RunDirectory run(dir.path());

    EXPECT_EQ(ReadModuleNames(run), (Names{"织梦文章", "帝国 CMS"}));
    const ModuleFields m = LoadModuleFields(run, "织梦文章");
    EXPECT_EQ(m.listPage, "/dede/catalog_main.php");
    EXPECT_EQ(m.regionStart, "<select name='typeid'>\r\n<option value='0'>请选择栏目</option>");
    EXPECT_EQ(m.categoryPattern, "<option value='[栏目ID]'>[栏目名称]</option>");
    // The file holds this value on one line with "||" where the CRLF stands here; loading turns
    // the bars into line breaks.
    EXPECT_EQ(m.formData,
              "title=[标签:标题]&typeid=[标签:栏目id]\r\nbody=[标签:内容]&pubdate=[系统时间转化:yyyy-MM-dd]");
    EXPECT_EQ(m.publishPage, "/dede/article_add.php?cid=[标签:分类栏目id]");
    EXPECT_EQ(m.successMarker, "成功发布文章");
    EXPECT_EQ(m.failureMarker, "无权");
    // A module listed without a file loads as empty fields.
    EXPECT_EQ(LoadModuleFields(run, "帝国 CMS"), ModuleFields{});

    // Saved back unchanged, the file keeps its bytes.
    ASSERT_TRUE(SaveModule(run, "织梦文章", m));
    // Comparing bytes also catches a change of text encoding, key order or line ends, which
    // comparing the loaded fields would miss.
    EXPECT_EQ(test_support::readBytes(dir / "织梦文章.ini"), test_support::readBytes(fixture("织梦文章.ini")));
}

TEST(ModuleFiles, MultiLineFieldsUseBars)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    ModuleFields m;
    m.formData = "a=1\r\nb=2";
    // Bars typed by hand look the same in the file as a stored line break, so this text does not
    // survive a round trip: it comes back with a CRLF in place of "||".
    m.regionEnd = "typed || by hand";
    ASSERT_TRUE(SaveModule(run, "m", m));
    EXPECT_EQ(ReadProfileValue(dir / "m.ini", "表单信息"), "a=1||b=2");
    const ModuleFields back = LoadModuleFields(run, "m");
    EXPECT_EQ(back.formData, "a=1\r\nb=2");
    EXPECT_EQ(back.regionEnd, "typed \r\n by hand");
}

TEST(ModuleFiles, RawFormDataKeepsTheBars)
{
    TempDir dir;
    fs::copy(fixture("织梦文章.ini"), dir / "织梦文章.ini");
    const RunDirectory run(dir.path());
    // Unlike LoadModuleFields, this returns the stored text as it is, so the two lines of the form
    // stay joined by "||".
    EXPECT_EQ(ReadModuleFormData(run, "织梦文章"),
              "title=[标签:标题]&typeid=[标签:栏目id]||body=[标签:内容]&pubdate=[系统时间转化:yyyy-MM-dd]");
    EXPECT_EQ(ReadModuleFormData(run, "missing"), "");
}

TEST(ModuleFiles, NamesThatAreNotFileNamesTouchNothing)
{
    TempDir dir;
    // The run directory lies one level down so that "../outside" points at a file that exists.
    // Otherwise the empty results below could simply mean that nothing was found.
    fs::create_directories(dir / "run");
    const RunDirectory run(dir / "run");
    // Both keys are planted because LoadModuleFields would show the first and ReadModuleFormData
    // returns only the second.
    ASSERT_TRUE(WriteProfileValue(dir / "outside.ini", "成功标识", "secret"));
    ASSERT_TRUE(WriteProfileValue(dir / "outside.ini", "表单信息", "secret"));
    for (const char* name : {"../outside", "a/b", "..", ""}) {
        EXPECT_EQ(LoadModuleFields(run, name), ModuleFields{}) << name;
        EXPECT_EQ(ReadModuleFormData(run, name), "") << name;
        EXPECT_FALSE(SaveModule(run, name, withListPage("x"))) << name;
    }
    Names names{"../outside", "ok"};
    // Deleting an entry whose name cannot be a file still succeeds: it leaves both lists and no
    // file is touched, so a bad entry does not get stuck in the list.
    EXPECT_TRUE(DeleteModule(run, names, 0));
    EXPECT_EQ(names, Names{"ok"});
    EXPECT_TRUE(fs::exists(dir / "outside.ini"));
    EXPECT_EQ(ReadModuleNames(run), Names{"ok"});
}

TEST(ModuleFiles, DeleteRemovesTheFileAndTheListEntry)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    Names names{"a", "b", "c"};
    ASSERT_TRUE(WriteModuleNames(run, names));
    ASSERT_TRUE(SaveModule(run, "b", withListPage("x")));
    EXPECT_TRUE(DeleteModule(run, names, 1));
    EXPECT_EQ(names, (Names{"a", "c"}));
    EXPECT_EQ(ReadModuleNames(run), (Names{"a", "c"}));
    EXPECT_FALSE(fs::exists(dir / "b.ini"));
    // Two names remain, so index 2 is one past the end. Indexes out of range are refused and the
    // vector stays as it is.
    EXPECT_FALSE(DeleteModule(run, names, 2));
    EXPECT_FALSE(DeleteModule(run, names, -1));
    EXPECT_EQ(names.size(), 2u);
}

// A module is its name + ".ini" in the run directory, beside the program's own ".ini" files. A
// module named after one of them (typed, or in a list copied from elsewhere) must neither read
// nor replace nor, on delete, remove that file.
TEST(ModuleFiles, TheProgramsOwnFilesAreNoModules)
{
    TempDir dir;
    const RunDirectory run(dir.path());
    Names names;
    for (const std::string_view file : run_files::kAll) {
        // Four characters are cut off, the length of ".ini".
        const std::string name(file.substr(0, file.size() - 4));
        EXPECT_TRUE(IsReservedModuleName(name)) << name;
        EXPECT_FALSE(run.moduleFile(name)) << name;
        // Each file gets a value made from its own name, so the check at the end notices a file
        // that was removed, emptied or overwritten by another.
        ASSERT_TRUE(WriteProfileValue(dir.path() / PathFromUtf8(file), "密钥", "k-" + name));
        names.push_back(name);
    }
    // Reserved names are matched whole and without the suffix. A name that already ends in ".ini"
    // gets a second one and is thus a different file.
    EXPECT_FALSE(IsReservedModuleName("改写服务.ini"));
    EXPECT_FALSE(IsReservedModuleName("改写"));
    names.push_back("文章");
    ASSERT_TRUE(WriteModuleNames(run, names));
    // The last name, the one ordinary module, is left out of this copy.
    for (const std::string& name : Names(names.begin(), names.end() - 1)) {
        EXPECT_FALSE(SaveModule(run, name, withListPage("x"))) << name;
        EXPECT_EQ(LoadModuleFields(run, name), ModuleFields{}) << name;
    }
    // Index 0 is a reserved name on each pass, since the ordinary module stands last and the loop
    // stops when it is the only one left.
    while (names.size() > 1) {
        EXPECT_TRUE(DeleteModule(run, names, 0));
    }
    EXPECT_EQ(ReadModuleNames(run), Names{"文章"});
    for (const std::string_view file : run_files::kAll) {
        // The name list is itself one of these files. WriteModuleNames and the deletions rewrite
        // it, so its planted value is not expected to last.
        if (file != run_files::kModuleNames) {
            EXPECT_EQ(ReadProfileValue(dir.path() / PathFromUtf8(file), "密钥"),
                      "k-" + std::string(file.substr(0, file.size() - 4)))
                << file;
        }
    }
}

class SiteSettingsTest : public testing::Test {
protected:
    // taskFolder returns an optional that is empty for a name it refuses; it is dereferenced
    // unchecked here because this task name is a valid one.
    void SetUp() override { fs::create_directories(*run.taskFolder("站点")); }
    fs::path file() const { return *run.taskFile("站点", "模块配置.ini"); }

    // Must stay declared before run: members are initialised in order of declaration, and run is
    // built from dir.path().
    TempDir dir;
    RunDirectory run{dir.path()};
};

TEST_F(SiteSettingsTest, FreshTaskOpensWithTheFirstModuleAndGbk)
{
    const SitePublishSettings s = ReadSitePublishSettings(run, "站点");
    EXPECT_EQ(s, SitePublishSettings{});
    EXPECT_EQ(s.moduleIndex, 0);
    // The box shows GBK by its index; the text stays empty, as the loader always read it, which
    // posts UTF-8 until the window saves a choice.
    EXPECT_EQ(s.encodingIndex, 0);
    EXPECT_EQ(s.encodingText, "");
}

TEST_F(SiteSettingsTest, SaveWritesEveryKeyInOrderForTheOwnerOnly)
{
    SitePublishSettings s;
    s.encodingText = "utf8";
    s.encodingIndex = 1;
    // A negative index has to come back as it was, not as 0.
    s.moduleIndex = -1;
    s.siteAddress = "http://s.test";
    s.cookie = "sid=1; uid=2";
    s.categoryId = "12";
    s.categoryName = "新闻";
    s.module.formData = "a=[标签:标题]\r\nb=[标签:内容]";
    s.module.successMarker = "成功";
    ASSERT_TRUE(SaveSitePublishSettings(run, "站点", s));

    const std::string text = DecodeFileText(test_support::readBytes(file()));
    const std::vector<std::string> order{"编码内容",     "编码选项",   "当前模块名",   "网址地址",     "cookie",
                                         "id",           "栏目名称",   "栏目页面地址", "页面来源地址", "栏目开始区域",
                                         "栏目结束区域", "栏目格式id", "发布页面地址", "发布来源地址", "表单信息",
                                         "成功标识",     "失败标识"};
    std::size_t previous = 0;
    for (const std::string& key : order) {
        // Each key sits in a section of its own name. Searching for header and key together keeps
        // a short key such as "id" from matching inside "栏目格式id".
        const std::size_t at = text.find("[" + key + "]\r\n" + key + "=");
        ASSERT_NE(at, std::string::npos) << key;
        // Positions that never fall as the list is walked prove the order of the keys in the file.
        EXPECT_GE(at, previous) << key;
        previous = at;
    }
    EXPECT_NE(text.find("[编码选项]\r\n编码选项=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("[当前模块名]\r\n当前模块名=-1\r\n"), std::string::npos);
    EXPECT_NE(text.find("表单信息=a=[标签:标题]||b=[标签:内容]\r\n"), std::string::npos);
    EXPECT_EQ(ReadSitePublishSettings(run, "站点"), s);

    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions; 0600 is read and write for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // One more value written later keeps the file private and the other keys as they were.
    ASSERT_TRUE(WriteTaskEncoding(run, "站点", "GBK"));
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadSitePublishSettings(run, "站点").cookie, "sid=1; uid=2");
    EXPECT_EQ(ReadSitePublishSettings(run, "站点").encodingText, "GBK");
}

TEST_F(SiteSettingsTest, WithoutATaskNothingIsWritten)
{
    EXPECT_FALSE(SaveSitePublishSettings(run, "", SitePublishSettings{}));
    EXPECT_FALSE(WriteTaskEncoding(run, "", "utf8"));
    EXPECT_FALSE(SaveSitePublishSettings(run, "../x", SitePublishSettings{}));
    // An empty name has no folder: nothing may land in the work folder itself.
    EXPECT_FALSE(run.taskFile("", "模块配置.ini").has_value());
    EXPECT_FALSE(fs::exists(run.workFolder() / PathFromUtf8("模块配置.ini")));
}

TEST_F(SiteSettingsTest, IndexesThatAreNotNumbersReadAsZero)
{
    // Numbers are read from the front: "x2" has no leading digit and gives 0, while the blank in "
    // 1" is skipped and gives 1.
    ASSERT_TRUE(WriteProfileValues(file(), {{"当前模块名", "x2"}, {"编码选项", " 1"}}));
    const SitePublishSettings s = ReadSitePublishSettings(run, "站点");
    EXPECT_EQ(s.moduleIndex, 0);
    EXPECT_EQ(s.encodingIndex, 1);
}

} // namespace
} // namespace zendra
