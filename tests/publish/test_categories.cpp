/*
 * Checks how a page is turned into a list of publishing categories and how one list item is split
 * back into an id and a name. A module supplies two region markers and a pattern; the pattern
 * becomes a regular expression, its matches inside the region become items such as "新闻 & [id3]",
 * and the first item fills the list's own id and name. Table rows run this on literal pages, two
 * tests use a page of about 2 MB to reach the engine's limits, and the last ones fetch over HTTP
 * from a local server.
 */
#include "publish/categories.h"

#include "support/raw_http_server.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zendra {
namespace {

using test_support::httpAnswer;
using test_support::RawExchange;
using test_support::RawHttpServer;
using Items = std::vector<std::string>;

// The default markers fit pages built around one select element, so most rows pass a pattern
// alone. Fields not set here keep their defaults, including the list page and its referrer, which
// the fetch test fills in afterwards.
ModuleFields module(std::string pattern, std::string start = "<select>", std::string end = "</select>")
{
    ModuleFields m;
    m.regionStart = std::move(start);
    m.regionEnd = std::move(end);
    m.categoryPattern = std::move(pattern);
    return m;
}

// The option with value 9 stands before the region's start marker. If the search ran over the
// whole page, an item with id 9 would come first, and the expected id and name would be wrong
// along with the items.
const std::string kOptionsPage =
    "<option value=9>不在区域</option><select><option value=3>新闻</option><option value=5>体育</option></select>";

// All three placeholders turn into the same lazy group, so the expression no longer tells an id
// from a name. Only the order of the groups is left to do that.
TEST(CategoryExpression, TagsBecomeLazyGroupsInOrder)
{
    EXPECT_EQ(CategoryExpression("<a id=[栏目ID] t=(*)>[栏目名称]</a>[栏目ID]"), "<a id=(.*?) t=(.*?)>(.*?)</a>(.*?)");
    EXPECT_EQ(CategoryExpression("[栏目id]"), "[栏目id]"); // tags are exact
}

// The id and categoryName columns hold what the list itself reports, taken from its first item;
// message is empty when that succeeded.
struct ExtractCase {
    const char* name;
    std::string page;
    ModuleFields module;
    Items items;
    std::string id;
    std::string categoryName;
    std::string message;
};

class ExtractCategoriesTest : public testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractCategoriesTest, ItemsIdNameAndMessage)
{
    const ExtractCase& c = GetParam();
    const CategoryList list = ExtractCategories(c.page, c.module);
    EXPECT_EQ(list.items, c.items);
    EXPECT_EQ(list.id, c.id);
    EXPECT_EQ(list.name, c.categoryName);
    EXPECT_EQ(list.message, c.message);
}

// Groups are read by position, the first as id and the second as name. In NameBeforeIdSwaps the
// text 新闻=3 therefore gives id 新闻 and name 3; in SkipBeforeIdShiftsGroups the (*) captures x1,
// which becomes the id, 3 becomes the name and 新闻 is left out. Items and message are separate
// results: a name that contains " & " or is empty still yields an item, but the list's id and name
// stay empty and a message is set.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractCategoriesTest,
    testing::Values(
        ExtractCase{"Options",
                    kOptionsPage,
                    module("<option value=[栏目ID]>[栏目名称]</option>"),
                    {"新闻 & [id3]", "体育 & [id5]"},
                    "3",
                    "新闻",
                    ""},
        ExtractCase{"LetterCaseIgnored",
                    kOptionsPage,
                    module("<OPTION VALUE=[栏目ID]>[栏目名称]</OPTION>"),
                    {"新闻 & [id3]", "体育 & [id5]"},
                    "3",
                    "新闻",
                    ""},
        // The pattern is an expression: "?" makes the "p" optional and matches nothing itself.
        ExtractCase{"QuestionMarkIsAnOperator",
                    "<ul><a href=list.php?fid=3>新闻</a></ul>",
                    module("<a href=list.php?fid=[栏目ID]>[栏目名称]</a>", "<ul>", "</ul>"),
                    {},
                    "",
                    "",
                    "没有获取到栏目"},
        ExtractCase{"NameBeforeIdSwaps",
                    "<select><li>新闻=3</li><li>体育=5</li></select>",
                    module("<li>[栏目名称]=[栏目ID]</li>"),
                    {"3 & [id新闻]", "5 & [id体育]"},
                    "新闻",
                    "3",
                    ""},
        ExtractCase{"SkipBeforeIdShiftsGroups",
                    "<select><li c=x1><a id=3>新闻</a></select>",
                    module("<li c=(*)><a id=[栏目ID]>[栏目名称]</a>"),
                    {"3 & [idx1]"},
                    "x1",
                    "3",
                    ""},
        ExtractCase{"NameWithSeparator",
                    "<select><option value=3>A & B</option></select>",
                    module("<option value=[栏目ID]>[栏目名称]</option>"),
                    {"A & B & [id3]"},
                    "",
                    "",
                    "请确认是否正确添加id和名称"},
        ExtractCase{"EmptyName",
                    "<select><option value=3></option></select>",
                    module("<option value=[栏目ID]>[栏目名称]</option>"),
                    {" & [id3]"},
                    "",
                    "",
                    "没有获取到栏目"},
        ExtractCase{"RegionStartMissing",
                    kOptionsPage,
                    module("<option value=[栏目ID]>[栏目名称]</option>", "<nowhere>"),
                    {},
                    "",
                    "",
                    "没有获取到栏目"},
        // An empty pattern matches nothing at every position of the region: no items at all.
        ExtractCase{"EmptyPattern", kOptionsPage, module(""), {}, "", "", "没有获取到栏目"},
        ExtractCase{"OnlyWildcards", kOptionsPage, module("[栏目ID](*)[栏目名称]"), {}, "", "", "没有获取到栏目"},
        ExtractCase{
            "InvalidPattern", kOptionsPage, module("<option value=([栏目ID]>[栏目名称]"), {}, "", "", "没有获取到栏目"},
        ExtractCase{"MultiLineRegionMarkers",
                    "<div>\r\n<select>\r\n<option value=1>A</option></select>",
                    module("<option value=[栏目ID]>[栏目名称]</option>", "<div>\r\n<select>"),
                    {"A & [id1]"},
                    "1",
                    "A",
                    ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ExtractCategories, PathologicalPatternOnALargePageFindsNothing)
{
    // Nested lazy groups that can never complete: the engine's limits end the search.
    const std::string page = "<select>" + std::string(2 << 20, 'a') + "</select>";
    // The region holds 2 << 20, or 2,097,152, letters "a" and no "b", so the last letter of the
    // pattern can't match. Seven lazy groups could divide those letters among themselves in an
    // enormous number of ways before that is proven.
    const CategoryList list = ExtractCategories(page, module("(*)(*)(*)(*)[栏目ID](*)[栏目名称]b"));
    EXPECT_TRUE(list.items.empty());
    EXPECT_EQ(list.message, "没有获取到栏目");
}

TEST(ExtractCategories, PatternThatScansThePageFromEveryPlaceIsCutShort)
{
    const std::string page = "<select>" + std::string(2 << 20, 'a') + "</select>";
    // The lookahead captures the whole run of letters and \1 then consumes it, so the "b" can't
    // follow. The cost lies in the number of starts, not in one try: 2,097,152 positions would
    // each scan the rest of the run, about 2.2 trillion letters in total.
    const CategoryList list = ExtractCategories(page, module("(?=(a*))\\1[栏目ID]b[栏目名称]"));
    EXPECT_TRUE(list.items.empty());
    EXPECT_EQ(list.message, "没有获取到栏目");
}

TEST(ChooseCategory, SplitsTheItem)
{
    const ChosenCategory ok = ChooseCategory("新闻 & [id12]");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.id, "12");
    EXPECT_EQ(ok.name, "新闻");
    // Text after the id part does not make an item incomplete.
    EXPECT_TRUE(ChooseCategory("A & [id1] & more").ok);
    for (const char* incomplete : {"新闻", " & [id1]", "新闻 & ", ""}) {
        const ChosenCategory c = ChooseCategory(incomplete);
        EXPECT_FALSE(c.ok) << incomplete;
        EXPECT_EQ(c.message, "栏目信息不完整") << incomplete;
    }
}

TEST(FetchCategories, GetsTheListPageWithTheSiteCookie)
{
    // The server sends GBK bytes while the pattern and the expected items are UTF-8, so the page
    // has to be converted before it is searched.
    const std::string page = Utf8BytesToGbkBytes(kOptionsPage);
    RawHttpServer server([page](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", page)); });
    CategorySource source;
    source.siteAddress = server.origin();
    source.cookie = "sid=1";
    source.module = module("<option value=[栏目ID]>[栏目名称]</option>");
    source.module.listPage = "/admin/catalog.php?x=1";
    source.module.listReferrer = "/admin/index.php";

    const CategoryList list = FetchCategories(source);
    EXPECT_EQ(list.items, (Items{"新闻 & [id3]", "体育 & [id5]"}));
    // ASSERT ends the test when no request arrived, which keeps the index on the next line within
    // range.
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    EXPECT_TRUE(request.starts_with("GET /admin/catalog.php?x=1 HTTP/1.1\r\n"));
    // The module stores the referrer as a path, so the site's origin has to be put in front of it.
    // The bytes are compared exactly: no blank follows this colon, unlike the one in the Cookie
    // line.
    EXPECT_NE(request.find("\r\nReferer:" + server.origin() + "/admin/index.php\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nCookie: sid=1\r\n"), std::string::npos);
}

TEST(FetchCategories, UnreachableSiteFindsNothing)
{
    int port = 0;
    {
        // This server only provides a port number. It is destroyed at the end of the block, before
        // the fetch starts.
        RawHttpServer gone([](RawExchange&) {});
        port = gone.port();
    }
    CategorySource source;
    source.siteAddress = "http://127.0.0.1:" + std::to_string(port);
    source.module = module("<option value=[栏目ID]>[栏目名称]</option>");
    // A failed fetch gives the same message as a page without matches, so a caller can't tell the
    // two apart by it.
    EXPECT_EQ(FetchCategories(source).message, "没有获取到栏目");
}

} // namespace
} // namespace zendra
