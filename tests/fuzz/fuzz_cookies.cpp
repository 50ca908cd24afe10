/*
 * Splits each input at its first zero byte into a current and a new cookie string, merges them
 * with MergeCookies and aborts as soon as the result breaks a rule. The expected items come from a
 * separate, simple parse of the same two strings, so the merge is not judged by its own code.
 * CookieName is checked on the raw inputs first and then on each merged item, and it also decides
 * whether names are distinct.
 */
#include "net/cookies.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Aborting makes the fuzzer keep the input as a crash; unlike assert, this still works when NDEBUG
// is defined.
void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Always returns at least one part: "a; b" gives "a" and "b", and an empty text gives one empty
// part.
std::vector<std::string> splitAt(std::string_view text, std::string_view separator)
{
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (std::size_t pos = text.find(separator); pos != std::string_view::npos; pos = text.find(separator, begin)) {
        parts.emplace_back(text.substr(begin, pos - begin));
        begin = pos + separator.size();
    }
    parts.emplace_back(text.substr(begin));
    return parts;
}

// The non-empty items of a cookie string once its spaces are gone.
std::vector<std::string> itemsOf(std::string_view cookies)
{
    std::string packed;
    for (char c : cookies) {
        if (c != ' ') {
            packed += c;
        }
    }
    std::vector<std::string> items;
    for (std::string& item : splitAt(packed, ";")) {
        if (!item.empty()) {
            items.push_back(std::move(item));
        }
    }
    return items;
}

bool namesDistinct(const std::vector<std::string>& items)
{
    std::set<std::string> names;
    for (const std::string& item : items) {
        if (!names.insert(zendra::CookieName(item)).second) {
            return false;
        }
    }
    return true;
}

void checkName(std::string_view item)
{
    const std::string name = zendra::CookieName(item);
    check(name.find('=') == std::string::npos, "a name holds no '='");
    // An empty name passes, because find locates an empty string at position 0.
    check(item.find(name) != std::string_view::npos, "a name is part of its item");
    if (!name.empty()) {
        check(name.front() != ' ' && name.front() != '\t' && name.back() != ' ' && name.back() != '\t',
              "a name is trimmed");
    }
}

} // namespace

// Input: current cookie string, a zero byte, new cookie string.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t zero = input.find('\0');
    const std::string_view currentText = input.substr(0, zero);
    const std::string_view fresh = zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);

    checkName(currentText);
    checkName(fresh);

    // A copy, because MergeCookies rewrites its first argument while currentText is still needed
    // for the expected items.
    std::string current(currentText);
    const std::string merged = zendra::MergeCookies(current, fresh);
    check(current == merged, "the result replaces current");

    // An empty result is handled apart, since splitAt would give one empty item and fail the check
    // below.
    const std::vector<std::string> items = merged.empty() ? std::vector<std::string>() : splitAt(merged, "; ");
    const std::vector<std::string> freshItems = itemsOf(fresh);
    const std::vector<std::string> currentItems = itemsOf(currentText);
    const std::set<std::string> inputItems = [&] {
        std::set<std::string> all(freshItems.begin(), freshItems.end());
        all.insert(currentItems.begin(), currentItems.end());
        return all;
    }();
    std::set<std::string> seen;
    for (const std::string& item : items) {
        check(!item.empty(), "no empty item");
        check(item.find(' ') == std::string::npos, "spaces only in separators");
        // Catches a ';' without its following space, which splitting at "; " leaves inside an
        // item.
        check(item.find(';') == std::string::npos, "no ';' inside an item");
        check(!item.ends_with("=deleted"), "no deleted item");
        check(seen.insert(item).second, "no repeated item");
        check(inputItems.count(item) == 1, "every item comes from an input");
        checkName(item);
    }
    for (const std::string& item : freshItems) {
        if (!item.ends_with("=deleted")) {
            // Only the new side is promised to survive; a current item may be replaced, so its
            // absence is no error.
            check(seen.count(item) == 1, "every live new item survives");
        }
    }

    // Two new items may share a name (both were sent); otherwise every name is unique, and the
    // result is a fixed point of merging with nothing.
    if (namesDistinct(freshItems)) {
        check(namesDistinct(items), "no two items share a name");
        // The merge works in place, so it gets its own copy and merged stays for comparison.
        std::string again = merged;
        check(zendra::MergeCookies(again, "") == merged, "merging the result with nothing keeps it");
    }
    return 0;
}
