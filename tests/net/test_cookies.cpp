/*
 * Checks how cookies are combined into one cookie string and which browser cookies are offered for
 * an address. Most cases are table rows run through parameterised tests. The functions chain:
 * CookieLookupAddress reduces typed text to scheme and host, SiteCookies filters the browser's
 * cookies by that address, and its output follows the same name, space and deletion rules that the
 * MergeCookies rows show.
 */
#include "net/cookies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zendra {
namespace {

// GoogleTest needs these names to be non-empty, unique within a suite and made of ASCII letters,
// digits or underscores. The lambda is generic, so a new row type needs just a name member to use
// it.
constexpr auto nameOfRow = [](const auto& row) { return std::string(row.param.name); };

struct MergeCase {
    const char* name;
    std::string current;
    std::string fresh;
    std::string expected;
};

class MergeCookiesTest : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeCookiesTest, MergesAndWritesBack)
{
    const MergeCase& c = GetParam();
    // MergeCookies rewrites its first argument and the parameter is const, so the test works on a
    // copy, then checks that the returned and the written-back string agree.
    std::string current = c.current;
    EXPECT_EQ(MergeCookies(current, c.fresh), c.expected);
    EXPECT_EQ(current, c.expected);
}

// Fresh items come first and claim their names; a current item is added just if its name is still
// free. With "a=1; b=2" and "b=3; c=4", b=2 loses to b=3 and a=1 goes last. A deletion claims its
// name before it is dropped, so b=deleted removes b=2 and leaves a=1. The value must be exactly
// "deleted": deleted1 and xdeleted are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeCookiesTest,
    testing::Values(MergeCase{"NewItemsFirstAndWin", "a=1; b=2", "b=3; c=4", "b=3; c=4; a=1"},
                    MergeCase{"DeletionWinsThenIsDropped", "a=1; b=2", "b=deleted", "a=1"},
                    MergeCase{"EmptyNew", "a=1", "", "a=1"}, MergeCase{"EmptyCurrent", "", "a=1", "a=1"},
                    MergeCase{"BothEmpty", "", "", ""}, MergeCase{"SpacesInsideValuesRemoved", "x=1 2", "", "x=12"},
                    MergeCase{"SpacesAroundNamesRemoved", " a = 1 ;b=2", "", "a=1; b=2"},
                    // A later item of current with a name already present is dropped, not merged.
                    MergeCase{"FirstOfCurrentWins", "a=1; a=2", "", "a=1"},
                    // A current item marked deleted still claims its name, so a later one does not revive it.
                    MergeCase{"CurrentDeletionHidesLaterItem", "b=deleted; b=2; c=3", "", "c=3"},
                    // Two Set-Cookie lines with one name both stay; only exact repeats go.
                    MergeCase{"NewItemsOfOneNameAllStay", "a=0", "a=1; a=2; a=1", "a=1; a=2"},
                    MergeCase{"NamesAreCaseSensitive", "A=1", "a=2", "a=2; A=1"},
                    MergeCase{"DeletedOnlyAsItemEnd", "a=deleted1; b=xdeleted", "", "a=deleted1; b=xdeleted"},
                    MergeCase{"EmptyItemsDropped", "a=1;;b=2;", ";c=3;", "c=3; a=1; b=2"},
                    MergeCase{"ItemWithoutEqualsIsNamedByItself", "flag; a=1", "flag", "flag; a=1"},
                    MergeCase{"ChineseValues", "用户=张三; sid=1", "sid=2", "sid=2; 用户=张三"}),
    nameOfRow);

TEST(MergeCookies, NewMayBeTheCurrentString)
{
    // Both arguments are the same object, so writing the result back must not disturb input still
    // being read. Names already claimed are skipped, which keeps the string from doubling.
    std::string cookie = "a=1; b=2";
    EXPECT_EQ(MergeCookies(cookie, cookie), "a=1; b=2");
    EXPECT_EQ(cookie, "a=1; b=2");
}

TEST(CookieName, TextBeforeFirstEqualsTrimmed)
{
    // The cut is at the first equals sign, so "ab=cd" belongs to the value. Without one, the whole
    // trimmed text is the name.
    EXPECT_EQ(CookieName("sid=ab=cd"), "sid");
    EXPECT_EQ(CookieName("  sid  =1"), "sid");
    EXPECT_EQ(CookieName(" flag "), "flag");
    EXPECT_EQ(CookieName("=value"), "");
    EXPECT_EQ(CookieName("Sid=1"), "Sid");
}

struct LookupCase {
    const char* name;
    std::string typed;
    std::string expected;
};

class CookieLookupAddressTest : public testing::TestWithParam<LookupCase> {};

TEST_P(CookieLookupAddressTest, SchemeAndHost)
{
    EXPECT_EQ(CookieLookupAddress(GetParam().typed), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CookieLookupAddressTest,
    testing::Values(LookupCase{"BackEndPage", "http://www.site.test/admin/login.php", "http://www.site.test"},
                    LookupCase{"NoScheme", "www.site.test/admin/", "http://www.site.test"},
                    LookupCase{"NoSlashAfterHost", "http://www.site.test", "http://www.site.test"},
                    LookupCase{"NoSchemeNoSlash", "www.site.test", "http://www.site.test"},
                    LookupCase{"HttpsKept", "https://www.site.test/dede/", "https://www.site.test"},
                    LookupCase{"SchemeCaseKeptAsTyped", "HTTPS://Www.Site.Test", "HTTPS://Www.Site.Test"},
                    LookupCase{"PortKept", "http://127.0.0.1:8080/login", "http://127.0.0.1:8080"},
                    LookupCase{"BlanksAroundIgnored", " http://a.test/x ", "http://a.test"},
                    LookupCase{"EmptyHostAfterScheme", "http:///admin", ""}, LookupCase{"SchemeOnly", "https://", ""},
                    LookupCase{"EmptyHostWithoutScheme", "/admin/", ""}, LookupCase{"Empty", "", ""}),
    nameOfRow);

BrowserCookie cookie(std::string name, std::string value, std::string domain, bool httpOnly = false,
                     bool secure = false, std::string path = "/")
{
    // The braces follow BrowserCookie's own order, where path and secure come before httpOnly,
    // unlike this function's parameters. Both flags are bool, so swapping them would still compile
    // and silently exchange their meaning.
    return {std::move(name), std::move(value), std::move(domain), std::move(path), secure, httpOnly};
}

struct SiteCase {
    const char* name;
    std::string address;
    std::vector<BrowserCookie> cookies;
    std::string expected;
};

class SiteCookiesTest : public testing::TestWithParam<SiteCase> {};

TEST_P(SiteCookiesTest, CookieStringForTheSite)
{
    EXPECT_EQ(SiteCookies(GetParam().address, GetParam().cookies), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SiteCookiesTest,
    testing::Values(
        SiteCase{"HttpOnlyFirst",
                 "http://www.site.test",
                 {cookie("uid", "2", "www.site.test"), cookie("sid", "1", "www.site.test", true)},
                 "sid=1; uid=2"},
        SiteCase{"HttpOnlyWinsAName",
                 "http://www.site.test",
                 {cookie("a", "visible", "www.site.test"), cookie("a", "hidden", "www.site.test", true),
                  cookie("b", "x y", "www.site.test")},
                 "a=hidden; b=xy"},
        SiteCase{"HostCaseAndPortIgnored",
                 "http://WWW.Site.test:8080",
                 {cookie("a", "1", "www.site.test"), cookie("b", "2", "127.0.0.1")},
                 "a=1"},
        SiteCase{"DomainCookiesOfTheHostAndAbove",
                 "http://www.site.test",
                 {cookie("a", "1", ".site.test"), cookie("b", "2", "site.test"), cookie("c", "3", ".www.site.test"),
                  cookie("d", "4", "www.site.test")},
                 "a=1; c=3; d=4"},
        SiteCase{"CookiesOfOtherHostsLeftOut",
                 "http://www.site.test",
                 {cookie("a", "1", "other.test"), cookie("b", "2", "evilsite.test"),
                  cookie("c", "3", "a.www.site.test"), cookie("d", "4", "test.site.test"), cookie("e", "5", "")},
                 ""},
        SiteCase{"AnyPath", "http://www.site.test", {cookie("a", "1", "www.site.test", false, false, "/admin")}, "a=1"},
        SiteCase{"SecureOnlyForHttps",
                 "http://www.site.test",
                 {cookie("a", "1", "www.site.test", true, true), cookie("b", "2", "www.site.test", false, true),
                  cookie("c", "3", "www.site.test")},
                 "c=3"},
        SiteCase{"SecureForHttpsInAnyCase",
                 "HTTPS://www.site.test",
                 {cookie("a", "1", "www.site.test", true, true), cookie("b", "2", "www.site.test", false, true)},
                 "a=1; b=2"},
        SiteCase{"IpHostsAndIpv6", "http://[::1]:81", {cookie("a", "1", "::1"), cookie("b", "2", "[::1]")}, "a=1; b=2"},
        SiteCase{"DeletedDroppedAndUnnamedBare",
                 "http://a.test",
                 {cookie("gone", "deleted", "a.test"), cookie("", "bare", "a.test")},
                 "bare"},
        SiteCase{"NoHost", "http://", {cookie("a", "1", "")}, ""},
        SiteCase{"NotALookupAddress", "", {cookie("a", "1", "a.test")}, ""}),
    nameOfRow);

// A cookie set without a Domain attribute (its domain without the leading ".") belongs to the
// host that set it alone; one set with Domain= to that domain and the host names below it. Ports
// never tell cookies apart.
TEST(SiteCookies, HostOnlyCookiesStayWithTheirHost)
{
    // A domain match must start at a dot: ".site.test" covers a.b.site.test but not evilsite.test,
    // though both end in "site.test". It also covers site.test itself.
    const struct {
        std::string domain;
        std::string address;
        bool offered;
    } cases[] = {
        {"localhost", "http://localhost:8080", true},
        {"localhost", "http://localhost:9090", true},
        {"localhost", "http://othersite.localhost:8080", false},
        {"site.test", "http://www.site.test", false},
        {"www.site.test", "http://site.test", false},
        {"WWW.Site.Test", "https://www.site.test", true},
        {"127.0.0.1", "http://127.0.0.1:81", true},
        {".site.test", "http://site.test", true},
        {".site.test", "http://a.b.site.test:81", true},
        {".site.test", "http://evilsite.test", false},
        {".www.site.test", "http://site.test", false},
        // An IP address has no domains above it.
        {".0.0.1", "http://127.0.0.1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SiteCookies(c.address, {cookie("a", "1", c.domain)}), c.offered ? "a=1" : "")
            << c.domain << " for " << c.address;
    }
}

// The browser window asks with whatever the user typed; nothing in between cuts the text short.
TEST(SiteCookies, NoLengthCap)
{
    const std::string value(5000, 'v');
    EXPECT_EQ(SiteCookies(CookieLookupAddress("http://a.test/login"), {cookie("sid", value, "a.test", true)}),
              "sid=" + value);
}

} // namespace
} // namespace zendra
