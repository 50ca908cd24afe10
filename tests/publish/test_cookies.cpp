/*
 * Checks how fresh cookies are merged into a stored cookie string, and the rule that finds a
 * cookie's name. The merge puts new items first, lets their names displace stored items and drops
 * items whose value is "deleted"; the result is both returned and written into the first argument.
 * Names decide what counts as the same cookie.
 */
#include "publish/cookies.h"

#include <gtest/gtest.h>

#include <string>

namespace zendra {
namespace {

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
    // The merge overwrites its first argument, and the row is const, so it works on a copy.
    std::string current = c.current;
    EXPECT_EQ(MergeCookies(current, c.fresh), c.expected);
    EXPECT_EQ(current, c.expected);
}

// With a=1; b=2 stored and b=deleted fresh, the deletion first claims the name b, which removes
// b=2, and only then goes itself, leaving a=1. Dropping it earlier would let b=2 survive.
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
    std::string cookie = "a=1; b=2";
    // Each item arrives both as new and as stored; the stored one gives way, so nothing is
    // doubled.
    EXPECT_EQ(MergeCookies(cookie, cookie), "a=1; b=2");
    EXPECT_EQ(cookie, "a=1; b=2");
}

// An item without an equals sign is a name as a whole, and one that begins with the sign has an
// empty name.
TEST(CookieName, TextBeforeFirstEqualsTrimmed)
{
    EXPECT_EQ(CookieName("sid=ab=cd"), "sid");
    EXPECT_EQ(CookieName("  sid  =1"), "sid");
    EXPECT_EQ(CookieName(" flag "), "flag");
    EXPECT_EQ(CookieName("=value"), "");
    EXPECT_EQ(CookieName("Sid=1"), "Sid");
}

} // namespace
} // namespace zendra
